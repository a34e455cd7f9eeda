import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick, ref } from 'vue';
import { fullAddress, thumbAddress } from '../api/shell';
import type { FakeShell } from '../testing/shellFake';
import { ImageSpy } from '../testing/testImages';
import { installTestShell, settle } from '../testing/testSupport';
import { fullCache, resetImageLoader, thumbCache } from '../images/images';
import { useFullImage, type FullImageOptions } from './useFullImage';

const A = '/p/A.jpg';
const B = '/p/B.jpg';
let fake: FakeShell;
let images: ImageSpy;

function loader(start: string | null, options: FullImageOptions = {}) {
  const path = ref<string | null>(start);
  const scope = effectScope();
  const full = scope.run(() => useFullImage(path, options))!;
  return { path, full, stop: () => scope.stop() };
}
const fullAsked = (p: string) => images.sources().includes(fullAddress(p));

beforeEach(() => {
  resetImageLoader();
  fake = installTestShell();
  images = new ImageSpy().install();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('useFullImage', () => {
  it('stepping from A to B within 1200 ms never asks for A; B shows its cached 320 thumbnail at once', async () => {
    thumbCache.set(`${B}|320`, thumbAddress(B, 320));
    const { path, full } = loader(A);
    expect(full.loading.value).toBe(true);
    vi.advanceTimersByTime(600);
    path.value = B;
    await nextTick();
    expect(full.src.value).toBe(thumbAddress(B, 320));
    vi.advanceTimersByTime(1199);
    await settle();
    expect(fullAsked(A)).toBe(false);
    expect(fullAsked(B)).toBe(false);
    vi.advanceTimersByTime(1);
    await settle();
    expect(fullAsked(A)).toBe(false);
    expect(fullAsked(B)).toBe(true);
    images.answer(fullAddress(B), 'load');
    await settle();
    expect([full.src.value, full.loading.value, fullCache.get(B)]).toEqual([fullAddress(B), false, fullAddress(B)]);
  });

  it('a photo in the full-preview cache shows at once, without a request', () => {
    fullCache.set(A, fullAddress(A));
    const { full } = loader(A);
    expect([full.src.value, full.loading.value]).toEqual([fullAddress(A), false]);
    expect(images.sources()).toEqual([]);
  });

  it('an address that fails falls back to two attempts 400 ms apart; after both the thumbnail stays', async () => {
    thumbCache.set(`${A}|320`, 'data:image/webp;base64,T');
    fake.on('load_full_image', () => Promise.reject('cannot decode'));
    const { full } = loader(A, { deferMs: 0, preload: 'off' });
    images.answer(fullAddress(A), 'error');
    await settle();
    const attempts = () => fake.calls.filter((c) => c.cmd === 'load_full_image').length;
    expect(attempts()).toBe(1);
    vi.advanceTimersByTime(400);
    await settle();
    expect(attempts()).toBe(2);
    vi.advanceTimersByTime(5000);
    await settle();
    expect(attempts()).toBe(2);
    expect([full.src.value, full.loading.value]).toEqual(['data:image/webp;base64,T', false]);
  });

  it('an empty path clears the picture, and a request under way for the old photo is dropped', async () => {
    const { path, full } = loader(A, { deferMs: 0, preload: 'off' });
    path.value = null;
    await nextTick();
    images.answer(fullAddress(A), 'load');
    await settle();
    expect([full.src.value, full.loading.value]).toEqual(['', false]);
    expect(fullCache.get(A)).toBe(fullAddress(A)); // the late answer still fills the cache
  });

  it('when its owner goes away the request is abandoned and loading ends', async () => {
    const { full, stop } = loader(A);
    stop();
    vi.advanceTimersByTime(5000);
    await settle();
    expect(fullAsked(A)).toBe(false);
    expect(full.loading.value).toBe(false);
  });

  it.each([
    { preload: 'immediate' as const, atOnce: true },
    { preload: 'after' as const, atOnce: false },
  ])('preload $preload of the neighbours', async ({ preload, atOnce }) => {
    const { full } = loader(A, { deferMs: 0, preload, thumbFirst: false, neighbours: () => [B, '', '/p/C.jpg'] });
    await settle();
    expect(fullAsked(B)).toBe(atOnce);
    images.answer(fullAddress(A), 'load');
    await settle();
    expect(full.loading.value).toBe(false);
    vi.advanceTimersByTime(100);
    await settle();
    expect(fullAsked(B)).toBe(true);
    expect(fullAsked('/p/C.jpg')).toBe(atOnce);
    await vi.advanceTimersByTimeAsync(800);
    expect(fullAsked('/p/C.jpg')).toBe(true);
  });
});
