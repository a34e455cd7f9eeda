// A small WebDriver client for the real program: WebKitWebDriver on a free loopback port, a
// session that starts the program (with --automation) and drives the window's own view, and
// the few commands the window tests use. Every wait has a deadline; nothing sleeps blindly.
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

/** Polls `probe` until it returns a value other than undefined/false; throws after `ms`. */
export async function waitFor(what, probe, ms = 30000, every = 50) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined && v !== false && v !== null) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`);
    }
    await sleep(every);
  }
}

/** Starts WebKitWebDriver on a free loopback port; resolves once it answers /status. */
export async function startDriver() {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  async function call(method, path, body, timeoutMs = 30000) {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }
  await waitFor('the driver', async () => (await call('GET', '/status', undefined, 1000)).ready, 10000, 100);
  return { call, stop: () => child.kill('SIGTERM') };
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** One session: the program started by the driver, its window's view as browsing context. */
export class Session {
  static async open(driver, binary, args = []) {
    const created = await driver.call(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      },
      60000,
    );
    return new Session(driver, created.sessionId, created.capabilities);
  }

  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
    this.ended = false;
  }

  call(method, path, body, timeoutMs) {
    return this.driver.call(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  url() {
    return this.call('GET', '/url');
  }
  navigate(url) {
    return this.call('POST', '/url', { url });
  }

  /** The elements matching a CSS selector (or an XPath when it starts with "/"), now. */
  async findAll(selector) {
    const using = selector.startsWith('/') ? 'xpath' : 'css selector';
    const found = await this.call('POST', '/elements', { using, value: selector });
    return found.map((e) => e[ELEMENT] ?? Object.values(e)[0]);
  }
  /** The first element matching the selector, waiting up to `ms` for it. */
  find(selector, ms = 20000) {
    return waitFor(selector, async () => (await this.findAll(selector))[0], ms);
  }
  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }
  /** Clicks the first match, retrying while it is missing or not yet clickable (moving). */
  clickOn(selector, ms = 20000) {
    return waitFor(
      `${selector} to take a click`,
      async () => {
        const [element] = await this.findAll(selector);
        if (element === undefined) return undefined;
        await this.click(element);
        return true;
      },
      ms,
    );
  }
  /** Empties a text field and types `text` into it. */
  async type(element, text) {
    await this.call('POST', `/element/${element}/clear`, {});
    await this.call('POST', `/element/${element}/value`, { text });
  }
  text(element) {
    return this.call('GET', `/element/${element}/text`);
  }
  async textOf(selector, ms) {
    return this.text(await this.find(selector, ms));
  }

  /** Presses and releases one key (a WebDriver key code such as "\uE00C" for Escape) on
   *  whatever element holds the keyboard focus, as the keyboard would. */
  pressKey(key) {
    return this.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  }

  exec(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  /** Runs an async script; it finishes by calling its last argument. */
  execAsync(script, args = [], timeoutMs = 30000) {
    return this.call('POST', '/execute/async', { script, args }, timeoutMs + 5000);
  }

  /** A command through the page's bridge: {ok: true, value} or {ok: false, error}. */
  invoke(cmd, args = {}, timeoutMs = 30000) {
    return this.execAsync(
      'const [cmd, args, done] = arguments;' +
        'window.__zeph.invoke(cmd, args).then((value) => done({ ok: true, value }),' +
        ' (error) => done({ ok: false, error: String(error) }));',
      [cmd, args],
      timeoutMs,
    );
  }

  /** Ends the session (the driver closes the window); a session already gone is fine. */
  async end() {
    if (this.ended) return;
    this.ended = true;
    await this.call('DELETE', '', undefined, 20000);
  }
}

/**
 * A picture of the display (the driver's own screenshot answers empty under Xvfb). Returns
 * the path.
 */
export function screenshot(path) {
  execFileSync('import', ['-window', 'root', path]);
  return path;
}
