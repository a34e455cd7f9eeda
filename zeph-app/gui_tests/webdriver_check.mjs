// Drives the real program through WebKitWebDriver, as the end-to-end tests will: starts the
// driver on a free loopback port, opens a session that starts the program with --automation,
// waits for the page to reach its ready state (the window frame is drawn only then), finds an
// element, runs a script and a command through the page's bridge, saves a screenshot of the
// display, and ends the session. Prints one line per check; exit 0 when all passed.
//
//   node webdriver_check.mjs PROGRAM SCREENSHOT     (on a display: run_gui_tests.sh)
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';

const [program, screenshot] = process.argv.slice(2);
if (!program || !screenshot) {
  console.error('usage: node webdriver_check.mjs PROGRAM SCREENSHOT');
  process.exit(2);
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
  stdio: ['ignore', 'inherit', 'inherit'],
});
let failures = 0;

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

function check(what, ok, detail) {
  console.log(`webdriver: ${ok ? 'ok  ' : 'FAIL'} ${what}${detail === undefined ? '' : `: ${detail}`}`);
  if (!ok) failures += 1;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDriver() {
  for (let i = 0; i < 100; ++i) {
    try {
      const status = await call('GET', '/status', undefined, 1000);
      if (status.ready) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error('the driver did not start');
}

let session;
try {
  await waitForDriver();
  const created = await call(
    'POST',
    '/session',
    {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
      },
    },
    60000,
  );
  session = created.sessionId;
  check('session started', typeof session === 'string', created.capabilities?.browserName);
  const s = `/session/${session}`;

  const url = await call('GET', `${s}/url`);
  check('the view shows the page', url.startsWith('zeph://localhost/'), url);

  await call('POST', `${s}/timeouts`, { implicit: 30000 });
  const found = await call('POST', `${s}/element`, {
    using: 'css selector',
    value: '.window .topbar-title',
  });
  const element = Object.values(found)[0];
  const heading = await call('GET', `${s}/element/${element}/text`);
  check('the page is ready and shows its heading', heading.length > 0, JSON.stringify(heading));

  const title = await call('POST', `${s}/execute/sync`, { script: 'return document.title;', args: [] });
  check('a script runs in the page', typeof title === 'string', JSON.stringify(title));

  const version = await call('POST', `${s}/execute/async`, {
    script:
      'const done = arguments[arguments.length - 1];' +
      "window.__zeph.invoke('get_app_version', {}).then(done, (e) => done('rejected: ' + e));",
    args: [],
  });
  check('a command answers through the bridge', version === '1.1.2', JSON.stringify(version));

  await sleep(1000); // let the page paint
  execFileSync('import', ['-window', 'root', screenshot]);
  check('screenshot saved', true, screenshot);
} catch (e) {
  check('the session ran', false, e.message);
} finally {
  if (session) {
    try {
      await call('DELETE', `/session/${session}`, undefined, 20000);
    } catch (e) {
      check('the session ended', false, e.message);
    }
  }
  driver.kill('SIGTERM');
}
console.log(failures === 0 ? 'webdriver: passed' : `webdriver: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
