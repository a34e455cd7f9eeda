// The full-preview loader of the detail pane and the photo viewer. Each change of the shown
// photo is a new numbered request; an answer for a photo no longer shown only fills the cache.

import { getCurrentScope, onScopeDispose, ref, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue';
import { fetchFullPreview, fullCache, HOVER_SIZE, loadThumbInto, thumbCache } from '../images/images';
import { nativeApi } from '../api/nativeApi';
import { RETRY_FULL_IMAGE, withRetry } from '../api/retry';

export type PreloadMode = 'after' | 'immediate' | 'off';

export interface FullImageOptions {
  /** Wait before the full preview is requested, in ms. */
  deferMs?: number;
  preload?: PreloadMode;
  /** Show the 320 thumbnail while the preview loads. */
  thumbFirst?: boolean;
  /** The photos to preload once this one is shown (empty texts are skipped). */
  neighbours?: () => readonly string[];
}

export interface FullImage {
  /** What to show; empty when there is nothing. */
  src: Ref<string>;
  loading: Ref<boolean>;
  /** Warms the cache with one photo's full preview. */
  preloadPath: (path: string) => void;
}

export const PRELOAD_POLL_MS = 100;
export const PRELOAD_WAIT_MAX_MS = 12_000;
export const PRELOAD_STEP_MS = 400;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function useFullImage(path: MaybeRefOrGetter<string | null | undefined>, options: FullImageOptions = {}): FullImage {
  const { deferMs = 1200, preload = 'after', thumbFirst = true, neighbours } = options;
  const src = ref('');
  const loading = ref(false);
  let request = 0;
  let lastPath: string | null = null;
  /** Ends the pending delay at once; the request waiting on it then finds itself outdated. */
  let releaseDelay: (() => void) | null = null;

  const delay = (ms: number) =>
    new Promise<void>((resolve) => {
      const end = () => {
        clearTimeout(timer);
        if (releaseDelay === end) releaseDelay = null;
        resolve();
      };
      const timer = setTimeout(end, ms);
      releaseDelay = end;
    });

  function preloadPath(p: string): void {
    if (!p || fullCache.has(p)) return;
    void fetchFullPreview(p);
  }

  async function preloadNeighboursOf(mine: number): Promise<void> {
    const current = () => mine === request;
    if (preload === 'immediate') {
      for (const p of neighbours?.() ?? []) preloadPath(p);
      return;
    }
    const started = Date.now();
    while (loading.value && Date.now() - started < PRELOAD_WAIT_MAX_MS) {
      await sleep(PRELOAD_POLL_MS);
      if (!current()) return;
    }
    const list = neighbours?.() ?? [];
    for (let i = 0; i < list.length; i++) {
      if (i > 0) await sleep(PRELOAD_STEP_MS);
      if (!current()) return;
      preloadPath(list[i] ?? '');
    }
  }

  async function show(p: string | null | undefined): Promise<void> {
    releaseDelay?.();
    // An empty path also outdates the request under way, so it never fills `src` later.
    const mine = ++request;
    const current = () => mine === request;
    if (!p) {
      lastPath = null;
      src.value = '';
      loading.value = false;
      return;
    }
    if (p !== lastPath) src.value = '';
    lastPath = p;
    const cached = fullCache.get(p);
    if (cached !== undefined) {
      src.value = cached;
      loading.value = false;
      return;
    }
    if (thumbFirst) {
      const thumb = thumbCache.get(`${p}|${HOVER_SIZE}`);
      if (thumb !== undefined) src.value = thumb;
      else {
        const img = new Image();
        img.addEventListener('load', () => {
          if (current() && src.value === '') src.value = img.getAttribute('src') ?? '';
        });
        loadThumbInto(img, p, HOVER_SIZE);
      }
    }
    loading.value = true;
    if (deferMs > 0) {
      await delay(deferMs);
      if (!current()) return;
    }
    void fetchFullPreview(p, () => withRetry(() => nativeApi.loadFullImage(p), RETRY_FULL_IMAGE)).then((shown) => {
      if (!current()) return;
      loading.value = false;
      if (shown !== null) src.value = shown;
    });
    if (preload !== 'off') void preloadNeighboursOf(mine);
  }

  watch(() => toValue(path), (p) => void show(p), { immediate: true });

  if (getCurrentScope()) {
    onScopeDispose(() => {
      request++;
      releaseDelay?.();
      loading.value = false;
    });
  }

  return { src, loading, preloadPath };
}
