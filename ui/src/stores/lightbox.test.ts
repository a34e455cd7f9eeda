import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FLICKER_MS, useLightboxStore } from './lightbox';
import { group, install, setup } from '../testing/reviewFixtures';

async function viewer(names: string, keep?: number[]) {
  const s = setup();
  await install(s, [group(names)]);
  if (keep) s.review.groups[0]!.keepIdxs = new Set(keep);
  const lightbox = useLightboxStore();
  return { ...s, lightbox };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('photo viewer state', () => {
  it.each([
    ['"›" on the fifth photo shows the first', 4, 1, 0],
    ['"‹" on the first photo shows the fifth', 0, -1, 4],
    ['a step larger than the group wraps', 1, 7, 3],
  ])('%s', async (_, from, d, to) => {
    const { lightbox } = await viewer('a b c d e');
    lightbox.openLightbox(0, from);
    lightbox.step(d);
    expect(lightbox.pi).toBe(to);
  });

  it('a group that vanished: stepping and the comparison do nothing', async () => {
    const { lightbox } = await viewer('a b c');
    lightbox.openLightbox(5, 1);
    lightbox.step(1);
    lightbox.startFlicker();
    expect([lightbox.pi, lightbox.flicker, lightbox.flickerPair()]).toEqual([1, null, [0, 0]]);
  });

  it.each([
    ['keep {2}, shown 0: 0 against the kept photo', 'a b c d e', [2], 0, [0, 2]],
    ['keep {2}, the kept one shown: against the next', 'a b c d e', [2], 2, [2, 3]],
    ['keep {4} of 5, shown 4: the next wraps to 0', 'a b c d e', [4], 4, [4, 0]],
    ['the set order decides, not the positions', 'a b c d e', [3, 1], 0, [0, 3]],
    ['no keep set reads as photo 0', 'a b c', undefined, 2, [2, 0]],
    ['one photo', 'a', [0], 0, [0, 0]],
  ])('flickerPair: %s', async (_, names, keep, pi, pair) => {
    const { lightbox, review } = await viewer(names);
    const g = review.groups[0]!;
    if (keep) g.keepIdxs = new Set(keep);
    else delete g.keepIdxs;
    lightbox.openLightbox(0, pi);
    expect(lightbox.flickerPair()).toEqual(pair);
  });

  it('a comparison switches every 350 ms, the first switch to the second photo; a step stops it', async () => {
    const { lightbox } = await viewer('a b c d e', [2]);
    lightbox.openLightbox(0, 0);
    lightbox.toggleFlicker();
    expect(lightbox.flicker).toEqual({ a: 0, b: 2, on: true });
    const seen: number[] = [];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(FLICKER_MS);
      seen.push(lightbox.pi);
    }
    expect(seen).toEqual([2, 0, 2]);
    lightbox.stepTo(4);
    vi.advanceTimersByTime(FLICKER_MS * 3);
    expect([lightbox.pi, lightbox.flicker]).toEqual([4, null]);
  });

  it('starting a comparison again leaves one timer; closing ends it', async () => {
    const { lightbox } = await viewer('a b c', [1]);
    lightbox.openLightbox(0, 0);
    const before = vi.getTimerCount();
    lightbox.startFlicker();
    lightbox.startFlicker();
    expect(vi.getTimerCount()).toBe(before + 1);
    lightbox.closeLightbox();
    expect(vi.getTimerCount()).toBe(before);
    vi.advanceTimersByTime(FLICKER_MS);
    expect([lightbox.open, lightbox.flicker, lightbox.pi]).toEqual([false, null, 0]);
  });
});
