// Retries of an asynchronous operation with doubling waits, and the presets of its callers.

import { failureKind } from './failure';

export interface RetryOptions {
  /** Number of attempts (not extra tries). */
  maxRetries?: number;
  /** Wait after the first failed attempt, in ms; doubled after each further one. */
  baseDelay?: number;
  /** Whether an error is worth another attempt. */
  shouldRetry?: (err: unknown) => boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs op until it succeeds or the attempts run out; rejects with the last error. */
export async function withRetry<T>(op: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const { maxRetries = 3, baseDelay = 500, shouldRetry = () => true } = options;
  const attempts = Math.max(1, maxRetries);
  let lastError: unknown;
  for (let r = 0; r < attempts; r++) {
    try {
      return await op();
    } catch (err) {
      lastError = err;
      if (r === attempts - 1 || !shouldRetry(err)) break;
      await wait(baseDelay * 2 ** r);
    }
  }
  throw lastError;
}

/** A cancelled scan, or one refused because a scan runs, is never retried. */
export const RETRY_SCAN: RetryOptions = {
  maxRetries: 2,
  baseDelay: 800,
  shouldRetry: (err) => failureKind(err) === undefined,
};
/** A delete runs once: a second attempt could move files the first already reported. */
export const RETRY_DELETE: RetryOptions = { maxRetries: 2, baseDelay: 600, shouldRetry: () => false };
export const RETRY_ENGINE_TRIAL: RetryOptions = { maxRetries: 2, baseDelay: 500, shouldRetry: () => true };
export const RETRY_FULL_IMAGE: RetryOptions = { maxRetries: 2, baseDelay: 400, shouldRetry: () => true };
