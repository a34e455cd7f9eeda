// Image loading: the page caches of image addresses, the probe of the fast image path and the
// `thumb` directive. Addresses come from the shell module only. The fallback queue, lazy
// loading, hover upgrade, sweeps and preloading are not built yet.

import type { Directive } from 'vue';
import { probeAddress, thumbAddress } from '../shell';

/** "path|size" → the address or data URL an element was given. */
export const thumbCache = new Map<string, string>();
/** path → the address or data URL of a loaded full preview. */
export const fullCache = new Map<string, string>();

/** Empties both page caches (after the native caches were cleared). */
export function clearImageCaches(): void {
  thumbCache.clear();
  fullCache.clear();
}

export const PROBE_TIMEOUT_MS = 3000;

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

/** Installs the page-wide scroll and pointer listeners of image loading. Placeholder. */
export function installImageListeners(): void {}

/** Cancels the waiting round of the idle thumbnail sweep. Placeholder. */
export function cancelIdleThumbSweep(): void {}

export interface ThumbBinding {
  path: string;
  max: number;
}

/** v-thumb="{ path, max }": points the image at the photo's thumbnail once, when mounted. */
export const thumbDirective: Directive<HTMLImageElement, ThumbBinding> = {
  mounted(el, binding) {
    const { path, max } = binding.value;
    el.dataset.path = path;
    el.dataset.max = String(max);
    el.src = thumbAddress(path, max);
  },
};
