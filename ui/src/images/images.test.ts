import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, withDirectives, resolveDirective } from 'vue';
import { fullAddress, thumbAddress } from '../api/shell';
import type { FakeShell } from '../testing/shellFake';
import { answer, FakeIntersectionObserver, ImageSpy } from '../testing/testImages';
import { commandsOf, deferred, installTestShell, settle, type Deferred } from '../testing/testSupport';
import {
  attachHoverUpgrade,
  cancelIdleThumbSweep,
  FULL_CACHE_MAX,
  fullCache,
  installImageListeners,
  loadThumbInto,
  observeLazyThumb,
  preloadNeighbours,
  probeThumbProtocol,
  resetImageLoader,
  startIdleThumbSweep,
  THUMB_CACHE_MAX,
  THUMB_WAITING,
  thumbCache,
  thumbDirective,
  type ThumbImage,
} from './images';

let fake: FakeShell;
let images: ImageSpy;

const photo = (i: number) => `/home/me/Pictures/IMG_${i}.jpg`;
const dataUrl = (i: number) => `data:image/webp;base64,AAA${i}`;
const img = () => document.body.appendChild(document.createElement('img')) as ThumbImage;
const thumbCalls = () => fake.calls.filter((c) => c.cmd === 'load_thumbnail').map((c) => c.args.path);

/** load_thumbnail answers held by the test, per path. */
function holdThumbnails(): Map<string, Deferred<string>> {
  const held = new Map<string, Deferred<string>>();
  fake.on('load_thumbnail', (a) => {
    const d = deferred<string>();
    held.set(a.path as string, d);
    return d.promise;
  });
  return held;
}

beforeEach(() => {
  resetImageLoader();
  fake = installTestShell();
  images = new ImageSpy().install();
  FakeIntersectionObserver.install();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('thumbnails and their fallback', () => {
  it('a cached native thumbnail: one request to the address and no command', async () => {
    const el = img();
    loadThumbInto(el, photo(1), 320);
    expect(el.getAttribute('src')).toBe(thumbAddress(photo(1), 320));
    answer(el, 'load');
    await settle();
    expect(thumbCalls()).toEqual([]);
    expect(thumbCache.get(`${photo(1)}|320`)).toBe(thumbAddress(photo(1), 320));
  });

  it('a 404 gives one load_thumbnail, and the next display of that photo is a cache hit', async () => {
    fake.on('load_thumbnail', () => dataUrl(1));
    const first = img();
    loadThumbInto(first, photo(1), 320);
    answer(first, 'error');
    // No broken-image sign while the command runs: the element waits hidden.
    expect(first.classList.contains(THUMB_WAITING)).toBe(true);
    await settle();
    expect(thumbCalls()).toEqual([photo(1)]);
    expect(first.getAttribute('src')).toBe(dataUrl(1));
    answer(first, 'load');
    expect(first.classList.contains(THUMB_WAITING)).toBe(false);

    const second = img();
    loadThumbInto(second, photo(1), 320);
    expect(second.getAttribute('src')).toBe(dataUrl(1));
    answer(second, 'error'); // a data URL has no fallback of its own to run
    await settle();
    expect(thumbCalls()).toEqual([photo(1)]);
  });

  it('20 failing tiles keep at most 6 calls in flight, in the order of the failures', async () => {
    const held = holdThumbnails();
    const els = Array.from({ length: 20 }, (_, i) => {
      const el = img();
      loadThumbInto(el, photo(i), 320);
      return el;
    });
    const order = [...els.keys()].reverse(); // the last tile fails first
    for (const i of order) answer(els[i]!, 'error');
    await settle();
    expect(thumbCalls()).toEqual(order.slice(0, 6).map(photo));
    // Each answer lets exactly one more call start, oldest failure first.
    for (let k = 0; k < 14; k++) {
      held.get(photo(order[k]!))!.resolve(dataUrl(order[k]!));
      await settle();
      expect(thumbCalls()).toHaveLength(7 + k);
    }
    expect(thumbCalls()).toEqual(order.map(photo));
  });

  it.each([
    { name: 'the command fails', reply: () => Promise.reject('cannot decode'), dataFails: false },
    { name: "the command's data URL does not display", reply: () => dataUrl(9), dataFails: true },
  ])('when $name the failure callback runs once and nothing is queued again', async ({ reply, dataFails }) => {
    fake.on('load_thumbnail', reply);
    const el = img();
    const fail = vi.fn();
    loadThumbInto(el, photo(9), 320, fail);
    answer(el, 'error');
    await settle();
    if (dataFails) answer(el, 'error');
    await settle();
    expect(fail).toHaveBeenCalledTimes(1);
    expect(thumbCalls()).toEqual([photo(9)]);
    expect(thumbCache.has(`${photo(9)}|320`)).toBe(false);
  });

  it('an element that asks for an address still loading gets the fallback too', async () => {
    fake.on('load_thumbnail', () => dataUrl(3));
    const a = img();
    const b = img();
    loadThumbInto(a, photo(3), 320);
    loadThumbInto(b, photo(3), 320);
    expect(b.getAttribute('src')).toBe(thumbAddress(photo(3), 320));
    answer(a, 'error');
    answer(b, 'error');
    await settle();
    expect([a.getAttribute('src'), b.getAttribute('src')]).toEqual([dataUrl(3), dataUrl(3)]);
  });

  it('clearing the caches sends every photo to the address again', async () => {
    fake.on('load_thumbnail', () => dataUrl(4));
    const el = img();
    loadThumbInto(el, photo(4), 320);
    answer(el, 'error');
    await settle();
    thumbCache.clear();
    const again = img();
    loadThumbInto(again, photo(4), 320);
    expect(again.getAttribute('src')).toBe(thumbAddress(photo(4), 320));
  });
});

describe('lazy tiles and the directive', () => {
  const Tile = defineComponent({
    props: { path: { type: String, required: true }, lazy: Boolean },
    setup(props) {
      return () => {
        const dir = resolveDirective('thumb')!;
        return h('div', { class: 'tile' }, [withDirectives(h('img'), [[dir, { path: props.path, max: 320 }, props.lazy ? 'lazy' : undefined]])]);
      };
    },
  });
  const mountTile = (path: string, lazy = false) =>
    mount(Tile, { props: { path, lazy }, global: { directives: { thumb: thumbDirective } }, attachTo: document.body });

  it('a lazy tile waits until it comes near the view, with a 200 px margin', () => {
    const w = mountTile(photo(1), true);
    const el = w.get('img').element;
    expect(el.getAttribute('src')).toBeNull();
    expect(el.getAttribute('data-path')).toBe(photo(1));
    const obs = FakeIntersectionObserver.instances[0]!;
    expect(obs.options.rootMargin).toBe('200px');
    obs.reveal(el);
    expect(el.getAttribute('src')).toBe(thumbAddress(photo(1), 320));
    expect(obs.observed.has(el)).toBe(false);
  });

  it('a tile whose fallback fails shows "Preview failed" in its place, removed with the tile', async () => {
    fake.on('load_thumbnail', () => Promise.reject('cannot decode'));
    const w = mountTile(photo(2));
    answer(w.get('img').element, 'error');
    await settle();
    expect(w.find('img').exists()).toBe(false);
    expect(w.get('.tile .thumb-fallback').text()).toBe('Preview failed');
    w.unmount();
    expect(document.querySelector('.thumb-fallback')).toBeNull();
  });
});

describe('hover upgrade', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    { name: 'held 150 ms: the 320 thumbnail replaces the small one', holdMs: 150, upgraded: true },
    { name: 'left before 150 ms: nothing is loaded', holdMs: 149, upgraded: false },
  ])('$name', ({ holdMs, upgraded }) => {
    const el = img();
    loadThumbInto(el, photo(5), 120);
    attachHoverUpgrade(el, photo(5));
    el.dispatchEvent(new Event('pointerenter'));
    vi.advanceTimersByTime(holdMs);
    if (!upgraded) el.dispatchEvent(new Event('pointerleave'));
    vi.advanceTimersByTime(500);
    const big = thumbAddress(photo(5), 320);
    expect(images.sources()).toEqual(upgraded ? [big] : []);
    if (upgraded) {
      images.answer(big, 'load');
      expect(el.getAttribute('src')).toBe(big);
      expect(thumbCache.get(`${photo(5)}|320`)).toBe(big);
    }
  });
});

describe('idle sweep', () => {
  beforeEach(() => vi.useFakeTimers());

  const lazyTiles = (n: number) =>
    Array.from({ length: n }, (_, i) => {
      const el = img();
      observeLazyThumb(el, photo(i), 320);
      return el;
    });
  const loaded = (els: HTMLImageElement[]) => els.filter((e) => e.getAttribute('src')).length;

  it('without an idle callback it loads 8 tiles 120 ms later, then 8 more every 160 ms', () => {
    const els = lazyTiles(20);
    startIdleThumbSweep();
    vi.advanceTimersByTime(119);
    expect(loaded(els)).toBe(0);
    vi.advanceTimersByTime(1);
    expect(loaded(els)).toBe(8);
    vi.advanceTimersByTime(160 + 120);
    expect(loaded(els)).toBe(16);
    vi.advanceTimersByTime(280);
    expect(loaded(els)).toBe(20);
    expect(FakeIntersectionObserver.instances[0]!.observed.size).toBe(0);
  });

  it('stops after 40 rounds', () => {
    const els = lazyTiles(400);
    startIdleThumbSweep();
    vi.advanceTimersByTime(60_000);
    expect(loaded(els)).toBe(320);
  });

  it.each(['scroll', 'pointerdown', 'wheel', 'touchstart'])('a %s between two rounds ends the sweep', (name) => {
    installImageListeners();
    const scroller = document.body.appendChild(document.createElement('div'));
    const els = lazyTiles(30);
    startIdleThumbSweep();
    vi.advanceTimersByTime(120);
    expect(loaded(els)).toBe(8);
    // A scroll inside the content area does not bubble; it still reaches the window's listener.
    scroller.dispatchEvent(new Event(name, { bubbles: name !== 'scroll' }));
    vi.advanceTimersByTime(5000);
    expect(loaded(els)).toBe(8);
    cancelIdleThumbSweep();
  });
});

describe('full previews', () => {
  it.each([
    { index: 0, queued: [0, 1, 2] },
    { index: 10, queued: [8, 9, 10, 11] },
  ])('preloading around $index of 12 photos loads $queued, two at a time', async ({ index, queued }) => {
    const paths = Array.from({ length: 12 }, (_, i) => photo(i));
    preloadNeighbours(paths, index);
    const asked = () => images.sources();
    expect(asked()).toEqual(queued.slice(0, 2).map((i) => fullAddress(photo(i))));
    for (const i of queued) {
      images.answer(fullAddress(photo(i)), 'load');
      await settle();
    }
    expect(asked()).toEqual(queued.map((i) => fullAddress(photo(i))));
    expect(queued.every((i) => fullCache.get(photo(i)) === fullAddress(photo(i)))).toBe(true);
  });

  it('a preload the address cannot serve asks the command, then keeps the address once it loads', async () => {
    fake.on('load_full_image', () => 'data:image/jpeg;base64,BIG');
    preloadNeighbours([photo(1)], 0, 0);
    images.answer(fullAddress(photo(1)), 'error');
    await settle();
    expect(commandsOf(fake)).toEqual(['load_full_image']);
    images.answer(fullAddress(photo(1)), 'load');
    await settle();
    expect(fullCache.get(photo(1))).toBe(fullAddress(photo(1)));
  });

  it('photos already cached are not queued', () => {
    fullCache.set(photo(1), fullAddress(photo(1)));
    preloadNeighbours([photo(0), photo(1), photo(2)], 1, 1);
    expect(images.sources()).toEqual([fullAddress(photo(0)), fullAddress(photo(2))]);
  });
});

describe('cache bounds', () => {
  it.each([
    { name: 'thumbnails', cache: thumbCache, max: THUMB_CACHE_MAX },
    { name: 'full previews', cache: fullCache, max: FULL_CACHE_MAX },
  ])('the $name cache holds its bound and drops the least recently used first', ({ cache, max }) => {
    for (let i = 0; i < max; i++) cache.set(`k${i}`, `v${i}`);
    cache.get('k0'); // a use makes it the newest
    cache.set('extra', 'v');
    expect(cache.size).toBe(max);
    expect(cache.has('k0')).toBe(true);
    expect(cache.has('k1')).toBe(false);
  });
});

describe('probe', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    { name: 'loads', act: (el: HTMLImageElement) => answer(el, 'load'), result: 'ok' },
    { name: 'fails', act: (el: HTMLImageElement) => answer(el, 'error'), result: 'broken' },
    { name: 'has not answered within 3 s', act: () => vi.advanceTimersByTime(3000), result: 'broken' },
  ])('the probe that $name counts as $result', async ({ act, result }) => {
    const outcome = probeThumbProtocol();
    const probe = images.find('zeph-thumb://localhost/thumb/__probe__?max=16')!;
    act(probe);
    await expect(outcome).resolves.toBe(result);
  });
});
