// The detail pane's three bars. Sharpness and exposure come from the group's pick details
// (every photo of a group shows the same two); the file size is relative to the group's largest.

import type { BestPickDetails, PhotoFile } from './types';

export interface Bar {
  /** Width of the filled part, in percent. */
  pct: number;
  value: string;
}

const EMPTY: Bar = { pct: 0, value: '—' };
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * Whether the details carry measures: only a strategy's pick (quality_ai) measures the kept
 * photo; details that give a reason alone (the original kept as the earliest copy) name none.
 */
const measured = (details: BestPickDetails | null | undefined): details is BestPickDetails => !!details && details.strategy !== '';

export function sharpnessBar(details: BestPickDetails | null | undefined): Bar {
  if (!measured(details)) return EMPTY;
  const s = Math.round(details.sharpness * 20);
  return { pct: clamp(s, 2, 100), value: details.sharpness.toFixed(2) };
}

export function exposureBar(details: BestPickDetails | null | undefined): Bar {
  if (!measured(details)) return EMPTY;
  const e = Math.round(details.exposure * 100);
  return { pct: clamp(e, 2, 100), value: `${e}%` };
}

const sizeOrZero = (p: PhotoFile | undefined) => (p && Number.isFinite(p.size) ? p.size : 0);

/** The photo's size against the group's largest (at least 1 byte), unclamped; the value as text. */
export function fileSizeBar(photo: PhotoFile | undefined, photos: readonly PhotoFile[], format: (n: number) => string): Bar {
  if (!photo) return EMPTY;
  const largest = Math.max(1, ...photos.map(sizeOrZero));
  return { pct: Math.round((sizeOrZero(photo) / largest) * 100), value: format(photo.size) };
}
