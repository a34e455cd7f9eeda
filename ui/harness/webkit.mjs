// The checks that need the engine of the real window (WebKitGTK): the built page is served with
// `vite preview` on loopback and opened in WebKitGTK's MiniBrowser through WebKitWebDriver, both
// on loopback; the page runs with the fake shell. Needs a display: scripts/test_page runs it
// under zeph-app/gui_tests/run_gui_tests.sh. Prints "webkit: N passed, N failed" and writes the
// counts to webkit-results.json in the output folder.
//
//   node harness/webkit.mjs [--out DIR]      (the page must be built: harness/run.mjs builds it)

import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { preview } from 'vite';
import { LAST_ROWS, lastRowsFaults, lastRowsInPage } from './lastRows.mjs';

const uiRoot = resolve(fileURLToPath(new URL('..', import.meta.url)));
const args = process.argv.slice(2);
const outDir = resolve(args.includes('--out') ? args[args.indexOf('--out') + 1] : join(uiRoot, '../build/artifacts/page'));
const DRIVER = process.env.ZEPH_WEBKIT_DRIVER ?? 'WebKitWebDriver';
const CHECK_TIMEOUT_MS = 120_000;
const TOTAL_TIMEOUT_MS = 300_000;

/** WebKitGTK's own small browser, shipped with the library. */
function miniBrowser() {
  if (process.env.ZEPH_MINIBROWSER) return process.env.ZEPH_MINIBROWSER;
  for (const dir of ['/usr/lib', '/usr/libexec']) {
    for (const sub of existsSync(dir) ? readdirSync(dir) : []) {
      const candidate = join(dir, sub, 'webkit2gtk-4.1', 'MiniBrowser');
      if (existsSync(candidate)) return candidate;
    }
  }
  return null;
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A WebDriver client over plain HTTP on loopback. */
function driverClient(port) {
  const call = async (method, path, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(CHECK_TIMEOUT_MS + 10_000),
    });
    const json = await res.json();
    if (json.value?.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  return call;
}

async function waitForDriver(call) {
  for (let i = 0; i < 100; i++) {
    try {
      await call('GET', '/status');
      return;
    } catch {
      await sleep(100);
    }
  }
  throw new Error('WebKitWebDriver did not start');
}

/** Runs an async page function with one argument and answers its result. */
function runInPage(call, session, fn, arg) {
  const script = `const done = arguments[arguments.length - 1];
(${fn.toString()})(arguments[0]).then(done, (e) => done({ pageError: String(e) + ' ' + String(e && e.stack) }));`;
  return call('POST', `/session/${session}/execute/async`, { script, args: [arg] });
}

async function main() {
  await mkdir(outDir, { recursive: true });
  const results = [];
  const record = (name, error) => {
    results.push({ name, ok: !error, error: error ? String(error?.message ?? error) : undefined });
    console.log(`${error ? 'FAIL' : 'ok  '} webkit: ${name}${error ? `: ${error?.message ?? error}` : ''}`);
  };
  const browser = miniBrowser();
  if (!browser) {
    record('MiniBrowser of WebKitGTK 4.1', new Error('not found (Debian package libwebkit2gtk-4.1-0)'));
    return results;
  }
  if (!existsSync(join(uiRoot, 'dist', 'index.html'))) {
    record('built page', new Error('ui/dist is missing: run harness/run.mjs first'));
    return results;
  }

  const pagePort = await freePort();
  const server = await preview({ root: uiRoot, logLevel: 'warn', preview: { host: '127.0.0.1', port: pagePort, strictPort: true } });
  const driverPort = await freePort();
  const driver = spawn(DRIVER, [`--port=${driverPort}`, '--host=127.0.0.1'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const call = driverClient(driverPort);
  let session = null;
  try {
    await waitForDriver(call);
    const created = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] } } },
    });
    session = created.sessionId;
    await call('POST', `/session/${session}/timeouts`, { script: CHECK_TIMEOUT_MS });
    await call('POST', `/session/${session}/window/rect`, { width: 1100, height: 720 });
    for (const kind of ['rail', 'grid']) {
      const name = `the ${kind} stays at its last row (${LAST_ROWS.toLocaleString('en')} rows)`;
      try {
        await call('POST', `/session/${session}/url`, { url: `http://127.0.0.1:${pagePort}/?fake-shell` });
        const seen = await runInPage(call, session, lastRowsInPage, { kind, rows: LAST_ROWS });
        if (seen?.pageError) throw new Error(seen.pageError);
        const faults = lastRowsFaults(seen);
        record(name, faults.length ? new Error(faults.join('; ')) : undefined);
      } catch (err) {
        record(name, err);
      }
    }
  } catch (err) {
    record('WebKitWebDriver session', err);
  } finally {
    if (session) await call('DELETE', `/session/${session}`).catch(() => {});
    driver.kill();
    await server.close();
  }
  return results;
}

const timer = setTimeout(() => {
  console.log('webkit: 0 passed, 1 failed');
  console.error(`webkit: gave up after ${TOTAL_TIMEOUT_MS} ms`);
  process.exit(1);
}, TOTAL_TIMEOUT_MS);

const results = await main().catch((err) => [{ name: 'webkit', ok: false, error: String(err?.stack ?? err) }]);
clearTimeout(timer);
const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
await writeFile(join(outDir, 'webkit-results.json'), JSON.stringify({ passed, failed, results }, null, 2));
console.log(`webkit: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
