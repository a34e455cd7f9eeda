// The detail pane's three bars. Sharpness and exposure come from the group's pick details,
// which measure one photo, the one the engine keeps (first in its group): only that photo shows
// them, so a photo never reads another's figure (it would change with the group it falls in).
// Where there are none and the keep strategy is itself a sharpness measure, each photo shows
// its own score. The file size is relative to the group's largest.

import { strategyLabel } from '../format/defaults';
import type { BestPickDetails, PhotoFile } from '../api/types';

export interface Bar {
  /** Width of the filled part, in percent. */
  pct: number;
  value: string;
  /** What the figure is, or why there is none. */
  title?: string;
}

/** Keep strategies whose photo score is a sharpness measure. */
const SHARPNESS_STRATEGIES: ReadonlySet<string> = new Set(['sharpness_combined', 'sharpness_laplacian', 'sharpness_tenengrad', 'sharpness_fft']);
/** Why a group shows no sharpness or exposure figure. */
const unmeasured = (strategy: string) =>
  strategy === 'quality_ai' ? 'Not measured for this group' : `Measured when the pick is ${strategyLabel('quality_ai')}`;
const ON_PICK_ONLY = 'Measured on the photo the engine keeps, not on this one';
const OF_PICK = 'Of this photo, the one the engine keeps';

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

/**
 * The sharpness bar of one photo: on the pick (`isPick`), the group's measure when its pick
 * details carry one; else, under a sharpness strategy, the photo's own score (0 to 100) under
 * that strategy.
 */
export function photoSharpnessBar(
  details: BestPickDetails | null | undefined,
  photo: PhotoFile | undefined,
  strategy: string,
  isPick: boolean,
): Bar {
  if (measured(details) && isPick) return { ...sharpnessBar(details), title: OF_PICK };
  const score = photo?.tech_score;
  if (!SHARPNESS_STRATEGIES.has(strategy) || typeof score !== 'number' || !Number.isFinite(score)) {
    return { ...EMPTY, title: measured(details) ? ON_PICK_ONLY : unmeasured(strategy) };
  }
  const s = Math.round(score);
  return { pct: clamp(s, 2, 100), value: String(s), title: `${strategyLabel(strategy)} of this photo, 0 to 100` };
}

/** The exposure bar: only the pick, with details that carry measures, has one. */
export function photoExposureBar(details: BestPickDetails | null | undefined, strategy: string, isPick: boolean): Bar {
  if (!measured(details)) return { ...EMPTY, title: unmeasured(strategy) };
  return isPick ? { ...exposureBar(details), title: OF_PICK } : { ...EMPTY, title: ON_PICK_ONLY };
}

const sizeOrZero = (p: PhotoFile | undefined) => (p && Number.isFinite(p.size) ? p.size : 0);

/** The photo's size against the group's largest (at least 1 byte), unclamped; the value as text. */
export function fileSizeBar(photo: PhotoFile | undefined, photos: readonly PhotoFile[], format: (n: number) => string): Bar {
  if (!photo) return EMPTY;
  const largest = Math.max(1, ...photos.map(sizeOrZero));
  return { pct: Math.round((sizeOrZero(photo) / largest) * 100), value: format(photo.size) };
}
