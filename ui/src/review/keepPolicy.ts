// The keep policy: which photos of a group start out kept. A keep count (from the photos the
// engine flagged `recommended`, a fixed number, or the group size) and optional photo rules
// that keep or drop photos by type, size, pixels, ISO, score or year. The policy lives only in
// the page's local storage; the record read from there is cleaned here.

import type { PhotoFile, SimilarityGroup } from '../api/types';

/** "ignore": the photo is left where it is, never moved, and the count looks past it. */
export type KeepAction = 'keep' | 'drop' | 'ignore';

export interface KeepRule {
  id: string;
  field: string;
  op: string;
  value: string;
  action: KeepAction;
}

export interface DynamicRule {
  maxSize: number;
  keep?: number;
}

export interface KeepPolicy {
  /** "one", "fixed" or "dynamic"; any other value counts as "one". */
  mode: string;
  fixedN: number;
  dynamicRules: DynamicRule[];
  /** Group key → keep count; wins over everything else. */
  overrides: Record<string, number | null>;
  rules: KeepRule[];
}

export interface KeepPreset {
  id: string;
  name: string;
  rules: KeepRule[];
}

export const MAX_RULES = 24;
export const MAX_CUSTOM_PRESETS = 20;

export function defaultKeepPolicy(): KeepPolicy {
  return {
    mode: 'one',
    fixedN: 1,
    dynamicRules: [
      { maxSize: 3, keep: 1 },
      { maxSize: 8, keep: 2 },
      { maxSize: 1_000_000_000, keep: 3 },
    ],
    overrides: {},
    rules: [],
  };
}

export const RAW_EXTENSIONS =
  '3fr,arw,cr2,cr3,dng,erf,kdc,mef,mos,mrw,nef,nrw,orf,pef,raf,raw,rw2,rwl,sr2,srf,srw,x3f';
export const PLAIN_IMAGE_EXTENSIONS = 'jpg,jpeg,png,heic,heif,webp,tif,tiff,bmp';

export const BUILT_IN_PRESETS: readonly KeepPreset[] = [
  {
    id: 'raw-over-jpeg',
    name: 'Keep RAW, drop the JPEGs',
    rules: [
      { id: 'raw-keep', field: 'extension', op: 'in', value: RAW_EXTENSIONS, action: 'keep' },
      { id: 'raw-drop', field: 'extension', op: 'in', value: PLAIN_IMAGE_EXTENSIONS, action: 'drop' },
    ],
  },
  {
    id: 'skip-previews',
    name: 'Ignore files under 200 KB',
    rules: [{ id: 'tiny-ignore', field: 'size', op: 'lte', value: '200', action: 'ignore' }],
  },
  {
    id: 'strong-shots',
    name: 'Keep strong shots, drop weak ones',
    rules: [
      { id: 'strong-keep', field: 'score', op: 'gte', value: '70', action: 'keep' },
      { id: 'weak-drop', field: 'score', op: 'lte', value: '40', action: 'drop' },
    ],
  },
];

// Reading the stored record.

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The valid rules of a stored list, at most 24; anything that is not a list gives none. */
export function cleanRules(list: unknown): KeepRule[] {
  if (!Array.isArray(list)) return [];
  const out: KeepRule[] = [];
  for (const r of list) {
    if (out.length === MAX_RULES) break;
    if (!isObject(r)) continue;
    if (typeof r.id !== 'string' || typeof r.field !== 'string' || typeof r.value !== 'string') continue;
    if (r.action !== 'keep' && r.action !== 'drop' && r.action !== 'ignore') continue;
    // field and op stay as stored: a rule with an unknown one simply never matches
    out.push({ ...r } as unknown as KeepRule);
  }
  return out;
}

/** The stored custom presets that have an id, a name and at least one valid rule; at most 20. */
export function cleanPresets(list: unknown): KeepPreset[] {
  if (!Array.isArray(list)) return [];
  const out: KeepPreset[] = [];
  for (const p of list) {
    if (out.length === MAX_CUSTOM_PRESETS) break;
    if (!isObject(p) || typeof p.id !== 'string' || typeof p.name !== 'string') continue;
    const rules = cleanRules(p.rules);
    if (rules.length > 0) out.push({ id: p.id, name: p.name, rules });
  }
  return out;
}

export interface StoredKeepPolicy {
  policy: KeepPolicy;
  presetId: string;
  customPresets: KeepPreset[];
  /** Keys of the stored record the page does not know, written back as they came. */
  extra: Record<string, unknown>;
}

const KNOWN_KEYS = new Set(['mode', 'fixedN', 'dynamicRules', 'overrides', 'rules', 'presetId', 'customPresets']);

/** The policy from the stored text; missing, unparsable or non-object text gives the defaults. */
export function parseStoredPolicy(text: string | null): StoredKeepPolicy {
  const fallback: StoredKeepPolicy = { policy: defaultKeepPolicy(), presetId: '', customPresets: [], extra: {} };
  if (text === null) return fallback;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (!isObject(stored)) return fallback;
  const policy = fallback.policy;
  if ('mode' in stored) policy.mode = stored.mode as string;
  if ('fixedN' in stored) policy.fixedN = stored.fixedN as number;
  if (Array.isArray(stored.dynamicRules) && stored.dynamicRules.length > 0) {
    policy.dynamicRules = stored.dynamicRules as DynamicRule[];
  }
  policy.overrides = isObject(stored.overrides) ? (stored.overrides as KeepPolicy['overrides']) : {};
  policy.rules = cleanRules(stored.rules);
  const presetId = typeof stored.presetId === 'string' ? stored.presetId : '';
  // The small-files preset once set those files aside as keepers but still moved them.
  const ignoreSmall = BUILT_IN_PRESETS.find((p) => p.id === presetId && p.id === 'skip-previews');
  if (ignoreSmall && sameRules(policy.rules, [{ ...ignoreSmall.rules[0]!, action: 'drop' }])) {
    policy.rules = ignoreSmall.rules.map((r) => ({ ...r }));
  }
  const extra: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(stored)) if (!KNOWN_KEYS.has(k)) extra[k] = v;
  return {
    policy,
    presetId,
    customPresets: cleanPresets(stored.customPresets),
    extra,
  };
}

/** Same rules: pair by pair the same field, operator and action, values equal once trimmed. */
export function sameRules(a: readonly KeepRule[], b: readonly KeepRule[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((r, i) => {
    const s = b[i]!;
    return r.field === s.field && r.op === s.op && r.action === s.action && String(r.value).trim() === String(s.value).trim();
  });
}

// Marking a group.

/** "cluster:{id}" for a group with a cluster id, else "gi:{position}". */
export function groupKey(group: SimilarityGroup, position: number): string {
  return group.cluster_id !== null && group.cluster_id !== undefined ? `cluster:${group.cluster_id}` : `gi:${position}`;
}

/** Nearest integer (halves upward), at least 1 and at most the photo count. */
function clampCount(value: unknown, count: number): number {
  const n = Math.round(Number(value));
  const atLeastOne = Number.isFinite(n) && n >= 1 ? n : 1;
  return Math.min(atLeastOne, count);
}

function overrideOf(policy: KeepPolicy, key: string): unknown {
  const o = policy.overrides;
  const v = isObject(o) && Object.hasOwn(o, key) ? o[key] : undefined;
  return v === null ? undefined : v;
}

/** How many photos to keep of a list of `count` photos, `recommended` of them flagged. */
function keepCount(policy: KeepPolicy, count: number, key: string, recommended: number): number {
  const override = overrideOf(policy, key);
  if (override !== undefined) return clampCount(override, count);
  if (policy.mode === 'fixed') return clampCount(policy.fixedN, count);
  if (policy.mode === 'dynamic') {
    const rules = Array.isArray(policy.dynamicRules) ? [...policy.dynamicRules] : [];
    rules.sort((a, b) => Number(a?.maxSize) - Number(b?.maxSize));
    const rule = rules.find((r) => count <= Number(r?.maxSize)) ?? rules[rules.length - 1];
    return clampCount(rule?.keep ?? 1, count);
  }
  return clampCount(recommended === 0 ? 1 : recommended, count);
}

/** The first n positions to keep: the first n flagged photos when there are enough, else 0..n-1. */
function firstKeepPositions(photos: readonly PhotoFile[], positions: readonly number[], n: number): Set<number> {
  const take = clampCount(n, positions.length);
  const flagged = positions.filter((p) => photos[p]?.recommended === true);
  return new Set(flagged.length >= take ? flagged.slice(0, take) : positions.slice(0, take));
}

/** The photo's extension, lower-cased: its field, else the text after the last dot of its name. */
export function photoExtension(photo: PhotoFile): string {
  const ext = typeof photo.extension === 'string' ? photo.extension.toLowerCase() : '';
  if (ext !== '') return ext;
  const name = photo.path.slice(Math.max(photo.path.lastIndexOf('/'), photo.path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** The photo's value for a numeric rule field; undefined when it has none. */
export function numericValue(photo: PhotoFile, field: string): number | undefined {
  switch (field) {
    case 'size': {
      const size = finite(photo.size);
      return size === undefined ? undefined : size / 1024;
    }
    case 'pixels': {
      const w = finite(photo.width) ?? 0;
      const h = finite(photo.height) ?? 0;
      return w > 0 && h > 0 ? (w * h) / 1_000_000 : undefined;
    }
    case 'iso':
      return finite(photo.iso);
    case 'score':
      // a composite score of 0 is a score
      return finite(photo.composite_score ?? photo.tech_score);
    case 'year': {
      const year = Number(String(photo.captured_at ?? '').slice(0, 4));
      if (Number.isFinite(year) && year > 1900) return year;
      const secs = finite(photo.modified_secs) ?? 0;
      return secs > 0 ? new Date(secs * 1000).getFullYear() : undefined;
    }
    default:
      return undefined;
  }
}

type Matcher = (photo: PhotoFile) => boolean;
const never: Matcher = () => false;

/** One rule as a test of a photo; a rule that cannot apply never matches. */
export function ruleMatcher(rule: KeepRule): Matcher {
  const value = String(rule.value ?? '');
  if (rule.field === 'extension') {
    const list = new Set(
      value
        .split(',')
        .map((s) => s.trim().toLowerCase().replace(/^\./, ''))
        .filter((s) => s !== ''),
    );
    if (list.size === 0) return never;
    if (rule.op === 'in') return (p) => list.has(photoExtension(p));
    if (rule.op === 'not_in') return (p) => !list.has(photoExtension(p));
    return never;
  }
  const trimmed = value.trim();
  const threshold = trimmed === '' ? 0 : Number(trimmed);
  if (!Number.isFinite(threshold)) return never;
  const field = rule.field;
  const compare =
    rule.op === 'gte' ? (v: number) => v >= threshold : rule.op === 'lte' ? (v: number) => v <= threshold : null;
  if (!compare) return never;
  return (p) => {
    const v = numericValue(p, field);
    return v !== undefined && compare(v);
  };
}

/**
 * The positions to keep in a group at `position` of the list being marked. Never empty for a
 * group with photos.
 */
export function computeKeepSet(group: SimilarityGroup, position: number, policy: KeepPolicy): Set<number> {
  const photos = group.photos;
  const all = photos.map((_, i) => i);
  const key = groupKey(group, position);
  const flaggedIn = (positions: readonly number[]) => positions.filter((p) => photos[p]?.recommended === true).length;
  const rules = Array.isArray(policy.rules) ? policy.rules : [];

  if (rules.length === 0 || overrideOf(policy, key) !== undefined) {
    let flagged = 0;
    for (const p of photos) if (p.recommended === true) flagged++;
    return firstKeepPositions(photos, all, keepCount(policy, photos.length, key, flagged));
  }
  const matchers = rules.map((r) => ({ action: r.action, test: ruleMatcher(r) }));
  const actions = photos.map((p) => matchers.find((m) => m.test(p))?.action);
  // Ignored photos stay whatever else is kept; the rest of the rules work on the others.
  const ignored = all.filter((i) => actions[i] === 'ignore');
  const rest = all.filter((i) => actions[i] !== 'ignore');
  const withIgnored = (kept: Iterable<number>) => new Set([...kept, ...ignored].sort((a, b) => a - b));
  if (rest.length === 0) return new Set(all);
  const kept = rest.filter((i) => actions[i] === 'keep');
  // A rule every photo takes tells none apart (copies score alike): then the count decides,
  // as when every photo takes "drop".
  if (kept.length > 0 && kept.length < rest.length) return withIgnored(kept);
  const notDropped = rest.filter((i) => actions[i] !== 'drop');
  const candidates = notDropped.length > 0 ? notDropped : rest;
  return withIgnored(firstKeepPositions(photos, candidates, keepCount(policy, candidates.length, key, flaggedIn(candidates))));
}
