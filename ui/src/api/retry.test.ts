import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandFailure } from './failure';
import { RETRY_DELETE, RETRY_ENGINE_TRIAL, RETRY_FULL_IMAGE, RETRY_SCAN, withRetry, type RetryOptions } from './retry';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Runs withRetry on an operation that fails `failures` times; records when each attempt ran. */
async function run(options: RetryOptions | undefined, failures: number, error: (n: number) => unknown = (n) => `fail ${n}`) {
  const start = Date.now();
  const attemptsAt: number[] = [];
  const op = () => {
    attemptsAt.push(Date.now() - start);
    const n = attemptsAt.length;
    return n <= failures ? Promise.reject(error(n)) : Promise.resolve(`ok ${n}`);
  };
  const outcome = withRetry(op, options).then(
    (v) => ({ ok: true, v }),
    (e: unknown) => ({ ok: false, v: e }),
  );
  await vi.runAllTimersAsync();
  return { ...(await outcome), attemptsAt };
}

describe('withRetry', () => {
  it.each([
    { name: 'defaults, always failing: 3 attempts, waits 500 then 1000, last error', opts: undefined, failures: 9, attemptsAt: [0, 500, 1500], result: { ok: false, v: 'fail 3' } },
    { name: 'defaults, second attempt succeeds', opts: undefined, failures: 1, attemptsAt: [0, 500], result: { ok: true, v: 'ok 2' } },
    { name: 'shouldRetry false: one attempt', opts: { shouldRetry: () => false }, failures: 9, attemptsAt: [0], result: { ok: false, v: 'fail 1' } },
    { name: 'own attempts and delay', opts: { maxRetries: 4, baseDelay: 100 }, failures: 9, attemptsAt: [0, 100, 300, 700], result: { ok: false, v: 'fail 4' } },
    { name: 'scan preset retries once after 800 ms', opts: RETRY_SCAN, failures: 9, attemptsAt: [0, 800], result: { ok: false, v: 'fail 2' } },
    { name: 'delete preset runs once', opts: RETRY_DELETE, failures: 9, attemptsAt: [0], result: { ok: false, v: 'fail 1' } },
    { name: 'engine trial preset retries after 500 ms', opts: RETRY_ENGINE_TRIAL, failures: 9, attemptsAt: [0, 500], result: { ok: false, v: 'fail 2' } },
    { name: 'full image preset retries after 400 ms', opts: RETRY_FULL_IMAGE, failures: 1, attemptsAt: [0, 400], result: { ok: true, v: 'ok 2' } },
  ])('$name', async ({ opts, failures, attemptsAt, result }) => {
    const out = await run(opts, failures);
    expect(out.attemptsAt).toEqual(attemptsAt);
    expect({ ok: out.ok, v: out.v }).toEqual(result);
  });

  // The kind decides, never the words of the text.
  it.each([
    ['a cancel', 1, new CommandFailure('scan cancelled', 'cancelled')],
    ['a cancel in other words', 1, new CommandFailure('掃描已中止', 'cancelled')],
    ['a busy engine', 1, new CommandFailure('A scan is already running. Please wait for it to finish.', 'busy')],
    ['a text that speaks of a cancel', 2, 'folder not found: /home/me/cancelled'],
    ['the cancel text without its kind', 2, 'scan cancelled'],
    ['the busy text without its kind', 2, 'A scan is already running. Please wait for it to finish.'],
    ['an Error', 2, new Error('cancelled')],
    ['a plain failure', 2, 'disk busy'],
  ])('a scan error (%s) runs %i attempt(s)', async (_name, attempts, error) => {
    const out = await run(RETRY_SCAN, 9, () => error);
    expect(out.attemptsAt).toHaveLength(attempts);
    expect(out.v).toBe(error);
  });
});
