// Image loading. Every image first points at its address on the native image schemes, which
// answer from the preview cache; a miss (404) falls back to a command that decodes the photo
// and answers a data URL. Here: the two page caches, the thumbnail loader with its fallback
// queue, lazy loading, the hover upgrade, the idle sweep after a scan, the preloading of full
// previews and the probe of the fast path. Addresses come from the shell module only.

import type { Directive } from 'vue';
import { fullAddress, probeAddress, thumbAddress } from '../api/shell';
import { LruMap } from './lru';
import { nativeApi } from '../api/nativeApi';

// Both caches are bounded: a long review would otherwise keep every preview it ever showed.
export const THUMB_CACHE_MAX = 2000;
export const FULL_CACHE_MAX = 48;

/** "path|size" → the address or data URL an element was given. */
export const thumbCache = new LruMap<string, string>(THUMB_CACHE_MAX);
/** path → the address or data URL of a loaded full preview. */
export const fullCache = new LruMap<string, string>(FULL_CACHE_MAX);

export const THUMB_FALLBACK_MAX = 6;
export const PRELOAD_MAX = 2;
export const HOVER_SIZE = 320;
export const HOVER_DELAY_MS = 150;
export const LAZY_MARGIN = '200px';
export const SWEEP_BATCH = 8;
export const SWEEP_MAX_ROUNDS = 40;
export const SWEEP_GAP_MS = 160;
/** The first sweep round where the browser has no idle callback (WebKitGTK has none). */
export const SWEEP_IDLE_FALLBACK_MS = 120;
export const PROBE_TIMEOUT_MS = 3000;
export const FALLBACK_TEXT = 'Preview failed';

/** An image element as the loader marks it. */
export interface ThumbImage extends HTMLImageElement {
  /** Called when both the address and the command failed. */
  _zephFail?: () => void;
  /** The placeholder that replaced the element after a failure. */
  _zephFallback?: HTMLElement;
  /** Undoes the hover upgrade's listeners and timer. */
  _zephHoverOff?: () => void;
}

const thumbKey = (path: string, size: number) => `${path}|${size}`;
const isDataUrl = (src: string) => src.startsWith('data:');

/** Empties both page caches (after the native caches were cleared). */
export function clearImageCaches(): void {
  thumbCache.clear();
  fullCache.clear();
}

/**
 * Forgets what the page holds for these photos' pictures: addresses and pictures that no longer
 * answer once a file has left and come back (back from the Trash its change time is new, so
 * the native preview cache misses), so the next load asks afresh, with the command fallback.
 */
export function forgetPhotoImages(paths: readonly string[]): void {
  if (paths.length === 0) return;
  const gone = new Set(paths);
  for (const key of thumbCache.keys()) if (gone.has(key.slice(0, key.lastIndexOf('|')))) thumbCache.delete(key);
  for (const path of gone) fullCache.delete(path);
}

// Queued work belongs to one generation; a reset starts a new one, so answers still under way
// from before it change no counter.
let generation = 0;

interface ThumbJob {
  path: string;
  maxPx: number;
  el: ThumbImage;
  key: string;
  fail?: () => void;
}
let fallbackQueue: ThumbJob[] = [];
let fallbackInFlight = 0;
let preloadQueue: string[] = [];
let preloadInFlight = 0;

/** The class of an element whose address failed while its command fallback runs. */
export const THUMB_WAITING = 'thumb-waiting';

function runFailure(job: ThumbJob): void {
  job.el.classList.remove(THUMB_WAITING);
  const own = job.el._zephFail;
  if (typeof own === 'function') own();
  else job.fail?.();
}

function pumpFallback(): void {
  while (fallbackInFlight < THUMB_FALLBACK_MAX && fallbackQueue.length > 0) {
    const job = fallbackQueue.shift()!;
    const gen = generation;
    fallbackInFlight++;
    nativeApi
      .loadThumbnail(job.path, job.maxPx)
      .then(
        (url) => {
          if (typeof url !== 'string' || url === '') return runFailure(job);
          thumbCache.set(job.key, url);
          // The fallback runs once: a data URL that does not display either is a failure.
          job.el.addEventListener(
            'error',
            () => {
              if (thumbCache.get(job.key) === url) thumbCache.delete(job.key);
              runFailure(job);
            },
            { once: true },
          );
          job.el.addEventListener('load', () => job.el.classList.remove(THUMB_WAITING), { once: true });
          job.el.src = url;
        },
        () => runFailure(job),
      )
      .finally(() => {
        if (gen !== generation) return;
        fallbackInFlight--;
        pumpFallback();
      });
  }
}

/** On the element's first error: forget the address and queue the command fallback. */
function fallBackOnError(el: ThumbImage, path: string, size: number, key: string, fail?: () => void): void {
  const onError = () => {
    el.removeEventListener('load', onLoad);
    // Until the command's answer, the element shows nothing (no broken-image sign over the
    // tile's placeholder).
    el.classList.add(THUMB_WAITING);
    if (thumbCache.get(key) === thumbAddress(path, size)) thumbCache.delete(key);
    fallbackQueue.push(fail ? { path, maxPx: size, el, key, fail } : { path, maxPx: size, el, key });
    pumpFallback();
  };
  const onLoad = () => el.removeEventListener('error', onError);
  el.addEventListener('error', onError, { once: true });
  el.addEventListener('load', onLoad, { once: true });
}

/**
 * Loads a thumbnail into an element: a cached address or data URL at once, else the address,
 * with the command as the one fallback. `fail` runs when both failed (unless the element
 * carries its own `_zephFail`).
 */
export function loadThumbInto(el: ThumbImage, path: string, size: number, fail?: () => void): void {
  const key = thumbKey(path, size);
  const hit = thumbCache.get(key);
  if (hit !== undefined) {
    // A cached address may not have loaded yet (it is stored before it loads), or may have
    // left the native cache since: it keeps its fallback. A data URL cannot miss.
    if (!isDataUrl(hit)) fallBackOnError(el, path, size, key, fail);
    el.src = hit;
    return;
  }
  const address = thumbAddress(path, size);
  thumbCache.set(key, address);
  fallBackOnError(el, path, size, key, fail);
  el.src = address;
}

// Lazy loading: one observer for the page, made at its first use.
let lazyObserver: IntersectionObserver | null = null;

function loadObserved(el: ThumbImage): void {
  loadThumbInto(el, el.dataset.path ?? '', Number(el.dataset.max) || 0, () => el._zephFail?.());
}

function observer(): IntersectionObserver | null {
  if (lazyObserver) return lazyObserver;
  if (typeof IntersectionObserver === 'undefined') return null;
  lazyObserver = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        lazyObserver?.unobserve(entry.target);
        loadObserved(entry.target as ThumbImage);
      }
    },
    { rootMargin: LAZY_MARGIN },
  );
  return lazyObserver;
}

/** Marks the element with its photo and loads it once it comes within 200 px of the view. */
export function observeLazyThumb(el: ThumbImage, path: string, size: number, fail?: () => void): void {
  el.dataset.path = path;
  el.dataset.max = String(size);
  if (fail) el._zephFail = fail;
  const obs = observer();
  // Without an observer there is no way to tell what is near the view: load now.
  if (obs) obs.observe(el);
  else loadObserved(el);
}

/** After a 150 ms hover, shows the 320 thumbnail in an element loaded at another size. */
export function attachHoverUpgrade(el: ThumbImage, path: string): void {
  const key = thumbKey(path, HOVER_SIZE);
  let hovered = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const show = (src: string) => {
    if (el.getAttribute('src') !== src) el.src = src;
  };
  const restore = () => {
    const cached = thumbCache.get(key);
    if (cached !== undefined) show(cached);
  };
  const upgrade = () => {
    timer = null;
    if (!hovered) return;
    const cached = thumbCache.get(key);
    if (cached !== undefined) return show(cached);
    const address = thumbAddress(path, HOVER_SIZE);
    const probe = new Image();
    probe.onload = () => {
      if (!hovered || !el.isConnected) return;
      thumbCache.set(key, address);
      show(address);
    };
    probe.onerror = () => {
      thumbCache.delete(key);
      restore();
    };
    probe.src = address;
  };
  const enter = () => {
    hovered = true;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(upgrade, HOVER_DELAY_MS);
  };
  const leave = () => {
    hovered = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    restore();
  };
  el.addEventListener('pointerenter', enter);
  el.addEventListener('pointerleave', leave);
  el._zephHoverOff = () => {
    el.removeEventListener('pointerenter', enter);
    el.removeEventListener('pointerleave', leave);
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

// The idle sweep: after a scan, loads off-screen tiles in small rounds at idle moments.
type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void) => number;
  cancelIdleCallback?: (id: number) => void;
};
let sweepRounds = 0;
/** The round handed to the idle callback (or its timer stand-in). */
let sweepIdle: { cancel: () => void } | null = null;
/** The pause before the next round. */
let sweepGap: ReturnType<typeof setTimeout> | null = null;

function atIdle(run: () => void): { cancel: () => void } {
  const w = window as IdleWindow;
  if (typeof w.requestIdleCallback === 'function') {
    const id = w.requestIdleCallback(run);
    return { cancel: () => w.cancelIdleCallback?.(id) };
  }
  const id = setTimeout(run, SWEEP_IDLE_FALLBACK_MS);
  return { cancel: () => clearTimeout(id) };
}

function sweepRound(): void {
  sweepIdle = null;
  if (sweepRounds >= SWEEP_MAX_ROUNDS) return;
  const waiting = [...document.querySelectorAll<ThumbImage>('img[data-path]')].filter((img) => !img.getAttribute('src'));
  if (waiting.length === 0) return;
  for (const img of waiting.slice(0, SWEEP_BATCH)) {
    lazyObserver?.unobserve(img);
    loadObserved(img);
  }
  sweepRounds++;
  if (waiting.length > SWEEP_BATCH) {
    sweepGap = setTimeout(() => {
      sweepGap = null;
      sweepIdle = atIdle(sweepRound);
    }, SWEEP_GAP_MS);
  }
}

/** Starts the sweep afresh: at most 40 rounds of 8 images that have not loaded yet. */
export function startIdleThumbSweep(): void {
  sweepIdle?.cancel();
  sweepIdle = null;
  cancelIdleThumbSweep();
  sweepRounds = 0;
  sweepIdle = atIdle(sweepRound);
}

/** Stops the sweep between two rounds (a round already waiting for an idle moment still runs). */
export function cancelIdleThumbSweep(): void {
  if (sweepGap !== null) clearTimeout(sweepGap);
  sweepGap = null;
}

const SWEEP_STOPPERS = ['scroll', 'pointerdown', 'wheel', 'touchstart'] as const;
let listenersInstalled = false;

/**
 * Installs, once, the window listeners that stop the sweep on user input. Scroll events do
 * not bubble and the page scrolls inside its content area, so they are caught on the way down.
 */
export function installImageListeners(): void {
  if (listenersInstalled) return;
  listenersInstalled = true;
  for (const name of SWEEP_STOPPERS) window.addEventListener(name, cancelIdleThumbSweep, { passive: true, capture: true });
}

// Full previews.

/** Loads an address into a detached image; true when it displays. */
export function loadsAt(src: string): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = src;
  });
}

/**
 * Fetches a full preview into the cache: the address; on a miss the command, which also stores
 * the preview natively, then the address again. The cache keeps the short address where it
 * loads and a data URL only when the fast path is broken. Resolves with what it stored, or
 * null when every path failed.
 */
export async function fetchFullPreview(path: string, command: () => Promise<string> = () => nativeApi.loadFullImage(path)): Promise<string | null> {
  const address = fullAddress(path);
  if (await loadsAt(address)) {
    fullCache.set(path, address);
    return address;
  }
  let url: string;
  try {
    url = await command();
  } catch {
    return null;
  }
  if (typeof url !== 'string' || url === '') return null;
  const kept = (await loadsAt(address)) ? address : url;
  fullCache.set(path, kept);
  return kept;
}

function pumpPreload(): void {
  while (preloadInFlight < PRELOAD_MAX && preloadQueue.length > 0) {
    const path = preloadQueue.shift()!;
    if (fullCache.has(path)) continue;
    const gen = generation;
    preloadInFlight++;
    void fetchFullPreview(path).finally(() => {
      if (gen !== generation) return;
      preloadInFlight--;
      pumpPreload();
    });
  }
}

/** Queues the full previews within `radius` of `index` (the photo itself included). */
export function preloadNeighbours(paths: readonly string[], index: number, radius = 2): void {
  const last = Math.min(paths.length - 1, index + radius);
  for (let i = Math.max(0, index - radius); i <= last; i++) {
    const path = paths[i];
    if (path && !fullCache.has(path)) preloadQueue.push(path);
  }
  pumpPreload();
}

/** Whether the fast image path answers: the probe image loads ("ok"), fails or times out. */
export function probeThumbProtocol(): Promise<'ok' | 'broken'> {
  return new Promise((resolve) => {
    const img = new Image();
    let settled = false;
    const done = (result: 'ok' | 'broken') => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      img.onload = img.onerror = null;
      resolve(result);
    };
    const timer = setTimeout(() => done('broken'), PROBE_TIMEOUT_MS);
    img.onload = () => done('ok');
    img.onerror = () => done('broken');
    img.src = probeAddress();
  });
}

export interface ThumbBinding {
  path: string;
  max: number;
}

/** Puts the "Preview failed" placeholder where the element stood. */
function showFallback(el: ThumbImage): void {
  if (!el.parentNode || el._zephFallback) return;
  const box = document.createElement('div');
  box.className = 'thumb-fallback';
  box.textContent = FALLBACK_TEXT;
  el._zephFallback = box;
  el.replaceWith(box);
}

/**
 * v-thumb="{ path, max }" (v-thumb:lazy to load near the view): loads the photo's thumbnail
 * once, when the element is mounted; a later change of the value is not followed.
 */
export const thumbDirective: Directive<ThumbImage, ThumbBinding> = {
  mounted(el, binding) {
    const { path, max } = binding.value;
    const fail = () => showFallback(el);
    if (binding.arg === 'lazy') observeLazyThumb(el, path, max, fail);
    else loadThumbInto(el, path, max, fail);
    attachHoverUpgrade(el, path);
  },
  unmounted(el) {
    lazyObserver?.unobserve(el);
    el._zephHoverOff?.();
    // The framework removes the element it made, not the placeholder put in its place.
    el._zephFallback?.remove();
  },
};

/** Drops every queue, cache and sweep of the loader (tests start from nothing). */
export function resetImageLoader(): void {
  generation++;
  fallbackQueue = [];
  fallbackInFlight = 0;
  preloadQueue = [];
  preloadInFlight = 0;
  clearImageCaches();
  lazyObserver?.disconnect();
  lazyObserver = null;
  sweepIdle?.cancel();
  sweepIdle = null;
  cancelIdleThumbSweep();
  sweepRounds = 0;
}
