// What the settings view offers and how its entries become values of the settings record.

export interface Choice<T> {
  value: T;
  label: string;
}

/** Interface font sizes offered, in pixels. */
export const FONT_SIZE_CHOICES: readonly Choice<number>[] = [12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24].map(
  (px) => ({ value: px, label: `${px}px` }),
);

/** Keep strategies offered by the settings view (the other two are chosen elsewhere). */
export const STRATEGY_CHOICES: readonly Choice<string>[] = [
  { value: 'largest_file', label: 'Largest file (legacy behavior)' },
  { value: 'sharpness_laplacian', label: 'Sharpest (Laplacian edge variance)' },
  { value: 'sharpness_tenengrad', label: 'Sharpest (Tenengrad gradient energy)' },
  { value: 'sharpness_fft', label: 'Sharpest (FFT high-frequency energy)' },
  { value: 'sharpness_combined', label: 'Combined sharpness (3 metrics weighted)' },
  { value: 'group_medoid', label: 'Group medoid (closest to the rest)' },
];

export const KEEP_COUNT_CHOICES: readonly Choice<number>[] = [1, 2, 3, 4, 5].map((n) => ({
  value: n,
  label: n === 1 ? '1 best photo only' : `${n} best photos`,
}));

/** Per cents of a group; the record holds the fraction. */
export const KEEP_PERCENT_CHOICES: readonly Choice<number>[] = Array.from({ length: 11 }, (_, i) => i * 5).map(
  (pct) => ({ value: pct, label: pct === 0 ? 'Off (use Top-N)' : `${pct}% of group` }),
);

/** The per-cent entry that shows a stored fraction (0.2 → 20). */
export function ratioToPercent(fraction: number): number {
  return Math.round(fraction * 100);
}

/** The fraction stored for a per-cent entry (20 → 0.2). */
export function percentToRatio(percent: number): number {
  return percent / 100;
}

export const WORKERS_MIN = 1;
export const WORKERS_MAX = 32;

/**
 * The worker count stored for the text of the number box: empty means automatic (null);
 * anything else is rounded and held within 1..32, since the native record takes whole numbers
 * only and one refused value would fail every later save.
 */
export function parseWorkers(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return Math.min(WORKERS_MAX, Math.max(WORKERS_MIN, Math.round(n)));
}

export type ExclusionResult = { kind: 'empty' } | { kind: 'duplicate' } | { kind: 'added'; folder: string };

/** What adding a typed folder to the exclusion list does; paths compare case-sensitively. */
export function exclusionToAdd(list: readonly string[], typed: string): ExclusionResult {
  const folder = typed.trim();
  if (folder === '') return { kind: 'empty' };
  if (list.includes(folder)) return { kind: 'duplicate' };
  return { kind: 'added', folder };
}

export type ClearScope = 'hash' | 'thumbs' | 'all';

export interface ScopeChoice {
  value: ClearScope;
  label: string;
  /** How the confirmation names what is cleared. */
  words: string;
}

export const CLEAR_SCOPES: readonly ScopeChoice[] = [
  { value: 'hash', label: 'Hash + metadata', words: 'hash + metadata cache' },
  { value: 'thumbs', label: 'Thumbnails', words: 'thumbnails' },
  { value: 'all', label: 'All', words: 'all caches' },
];

export function clearConfirmText(scope: ClearScope): string {
  const words = CLEAR_SCOPES.find((s) => s.value === scope)?.words ?? scope;
  return `Confirm: this clears ${words}. Next scan will re-build it (cold, slower). Photos are untouched.`;
}
