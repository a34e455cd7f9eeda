import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { group } from '../testing/reviewFixtures';
import { ImageSpy } from '../testing/testImages';
import { thumbAddress } from '../api/shell';
import { resetImageLoader, thumbCache } from './images';
import { PREFETCH_DELAY_MS, PREFETCH_IDLE_FALLBACK_MS, prefetchThumbs, prefetchTimer } from './prefetch';

beforeEach(() => resetImageLoader());
afterEach(() => vi.useRealTimers());

const names = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`).join(' ');

describe('thumbnail prefetch of the first groups', () => {
  it('asks for at most 3 groups × 12 photos, none already cached, and caches an address once it loads', () => {
    const spy = new ImageSpy().install();
    const groups = [group(names('a', 20)), group(names('b', 2)), group(names('c', 15)), group(names('d', 5))];
    const cached = groups[0]!.photos[0]!.path;
    thumbCache.set(`${cached}|320`, 'data:cached');
    expect(prefetchThumbs(groups)).toBe(11 + 2 + 12);
    expect(spy.sources()).not.toContain(thumbAddress(cached, 320));
    const first = groups[0]!.photos[1]!.path;
    const second = groups[0]!.photos[2]!.path;
    spy.answer(thumbAddress(first, 320), 'load');
    spy.answer(thumbAddress(second, 320), 'error');
    expect([thumbCache.get(`${first}|320`), thumbCache.has(`${second}|320`)]).toEqual([thumbAddress(first, 320), false]);
  });

  it('without an idle callback it runs 800 ms and then 300 ms later; scheduling again replaces it', () => {
    vi.useFakeTimers();
    const timer = prefetchTimer();
    const run = vi.fn();
    timer.schedule(run);
    vi.advanceTimersByTime(PREFETCH_DELAY_MS);
    timer.schedule(run);
    vi.advanceTimersByTime(PREFETCH_DELAY_MS + PREFETCH_IDLE_FALLBACK_MS - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('with an idle callback it waits for the idle moment; cancel drops it', () => {
    vi.useFakeTimers();
    const idle = vi.fn((cb: () => void) => setTimeout(cb, 50) as unknown as number);
    const cancelIdle = vi.fn((id: number) => clearTimeout(id));
    vi.stubGlobal('requestIdleCallback', idle);
    vi.stubGlobal('cancelIdleCallback', cancelIdle);
    const timer = prefetchTimer();
    const run = vi.fn();
    timer.schedule(run);
    vi.advanceTimersByTime(PREFETCH_DELAY_MS);
    expect(idle).toHaveBeenCalledTimes(1);
    timer.cancel();
    vi.advanceTimersByTime(1000);
    expect([run.mock.calls.length, cancelIdle.mock.calls.length]).toEqual([0, 1]);
    vi.unstubAllGlobals();
  });
});
