// What the harness programs share: a free loopback port, and the run under an overall deadline
// that writes the results and prints the "<label>: N passed, N failed" line the test script reads.
import { writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/**
 * Runs `main` (which resolves to [{name, ok, error}]) and exits with its verdict; gives up with
 * one failure after `timeoutMs`.
 */
export async function runChecks({ label, main, timeoutMs, resultsPath, beforeCounts = () => {} }) {
  const timer = setTimeout(() => {
    console.log(`${label}: 0 passed, 1 failed`);
    console.error(`${label}: gave up after ${timeoutMs} ms`);
    process.exit(1);
  }, timeoutMs);
  const results = await main().catch((err) => [{ name: label, ok: false, error: String(err?.stack ?? err) }]);
  clearTimeout(timer);
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  await writeFile(resultsPath, JSON.stringify({ passed, failed, results }, null, 2));
  beforeCounts();
  console.log(`${label}: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
