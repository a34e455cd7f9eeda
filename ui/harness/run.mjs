// The page-only browser harness: builds the page, serves it with `vite preview` on loopback,
// drives Debian's headless Chromium through playwright-core with the fake shell, and saves
// screenshots of each flow. Every request that would leave 127.0.0.1 is refused. Prints
// "harness: N passed, N failed" and writes the counts to results.json beside the screenshots.
//
//   node harness/run.mjs [--no-build] [--out DIR] [--only TEXT]   (--only: flows whose name holds TEXT)

import { mkdir, readdir, rm } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { flows } from './flows.mjs';
import { viewFlows } from './viewFlows.mjs';
import { freePort, runChecks } from './runner.mjs';

const uiRoot = resolve(fileURLToPath(new URL('..', import.meta.url)));
const args = process.argv.slice(2);
const outDir = resolve(args.includes('--out') ? args[args.indexOf('--out') + 1] : join(uiRoot, '../build/artifacts/page'));
const CHROMIUM = process.env.ZEPH_CHROMIUM ?? '/usr/bin/chromium';
const FLOW_TIMEOUT_MS = 30_000;
const STEP_TIMEOUT_MS = 10_000;
const TOTAL_TIMEOUT_MS = 420_000;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const withTimeout = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, rej) => setTimeout(() => rej(new Error(`${what} timed out after ${ms} ms`)), ms))]);

async function main() {
  await mkdir(outDir, { recursive: true });
  // Screenshots of an earlier run would pass for this run's.
  for (const f of await readdir(outDir)) if (f.endsWith('.png')) await rm(join(outDir, f));
  const results = [];
  const record = (name, error) => {
    results.push({ name, ok: !error, error: error ? String(error?.message ?? error) : undefined });
    console.log(`${error ? 'FAIL' : 'ok  '} ${name}${error ? `: ${error?.message ?? error}` : ''}`);
  };

  if (!args.includes('--no-build')) {
    try {
      await build({ root: uiRoot, logLevel: 'warn' });
      record('build');
    } catch (err) {
      record('build', err);
      return results;
    }
  }

  const port = await freePort();
  const server = await preview({ root: uiRoot, logLevel: 'warn', preview: { host: '127.0.0.1', port, strictPort: true } });
  const base = `http://127.0.0.1:${port}`;
  let browser;
  try {
    // launch() starts the browser on a new, empty profile of its own.
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      chromiumSandbox: false,
      args: CHROMIUM_ARGS,
      timeout: FLOW_TIMEOUT_MS,
    });
    const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;
    for (const flow of [...flows, ...viewFlows].filter((f) => only === null || f.name.includes(only))) {
      // A fresh context per flow: its own local storage, so no flow sees another's preferences.
      const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
      // Only the preview server may be reached; everything else is refused in the browser.
      await context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        return url.hostname === '127.0.0.1' && url.port === String(port) ? route.continue() : route.abort('blockedbyclient');
      });
      const page = await context.newPage();
      // Steps fail well inside the flow's own limit, so the report names the step.
      page.setDefaultTimeout(STEP_TIMEOUT_MS);
      const pageErrors = [];
      page.on('pageerror', (err) => pageErrors.push(err));
      try {
        await withTimeout(
          flow.run({ page, base, shot: (name) => page.screenshot({ path: join(outDir, `${name}.png`) }) }),
          FLOW_TIMEOUT_MS,
          flow.name,
        );
        if (pageErrors.length) throw new Error(`script error in the page: ${pageErrors[0].message}`);
        record(flow.name);
      } catch (err) {
        await page.screenshot({ path: join(outDir, `failed-${flow.name.replace(/\W+/g, '-')}.png`) }).catch(() => {});
        record(flow.name, err);
      } finally {
        await context.close().catch(() => {});
      }
    }
  } catch (err) {
    record('browser', err);
  } finally {
    await browser?.close().catch(() => {});
    await server.close();
  }
  return results;
}

await runChecks({
  label: 'harness',
  main,
  timeoutMs: TOTAL_TIMEOUT_MS,
  resultsPath: join(outDir, 'results.json'),
  beforeCounts: () => console.log(`screenshots: ${outDir}`),
});
