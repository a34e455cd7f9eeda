// Warms the thumbnail cache for the groups a user opens first, once a result arrives: the
// first photos of the first groups at the grid's size, at an idle moment.

import { thumbAddress } from '../api/shell';
import { HOVER_SIZE, thumbCache } from './images';
import type { PhotoFile } from '../api/types';

export const PREFETCH_DELAY_MS = 800;
/** Where the browser has no idle callback (WebKitGTK): the wait after the delay. */
export const PREFETCH_IDLE_FALLBACK_MS = 300;
export const PREFETCH_GROUPS = 3;
export const PREFETCH_PHOTOS = 12;

type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void) => number;
  cancelIdleCallback?: (id: number) => void;
};

/** Loads the missing thumbnails of the first groups into detached images; returns how many. */
export function prefetchThumbs(groups: readonly { photos: readonly PhotoFile[] }[]): number {
  let asked = 0;
  for (const g of groups.slice(0, PREFETCH_GROUPS)) {
    for (const p of g.photos.slice(0, PREFETCH_PHOTOS)) {
      const key = `${p.path}|${HOVER_SIZE}`;
      if (thumbCache.has(key)) continue;
      const address = thumbAddress(p.path, HOVER_SIZE);
      const img = new Image();
      img.onload = () => thumbCache.set(key, address);
      img.src = address;
      asked++;
    }
  }
  return asked;
}

export interface PrefetchTimer {
  /** Cancels any pending prefetch and schedules a new one. */
  schedule(run: () => void): void;
  cancel(): void;
}

/** One pending prefetch at a time: 800 ms, then the next idle moment (or 300 ms more). */
export function prefetchTimer(): PrefetchTimer {
  let delay: ReturnType<typeof setTimeout> | null = null;
  let idle: (() => void) | null = null;
  const cancel = () => {
    if (delay !== null) clearTimeout(delay);
    delay = null;
    idle?.();
    idle = null;
  };
  return {
    schedule(run) {
      cancel();
      delay = setTimeout(() => {
        delay = null;
        const w = window as IdleWindow;
        const go = () => {
          idle = null;
          run();
        };
        if (typeof w.requestIdleCallback === 'function') {
          const id = w.requestIdleCallback(go);
          idle = () => w.cancelIdleCallback?.(id);
        } else {
          const id = setTimeout(go, PREFETCH_IDLE_FALLBACK_MS);
          idle = () => clearTimeout(id);
        }
      }, PREFETCH_DELAY_MS);
    },
    cancel,
  };
}
