// Read-only views of the review: the rail order, the places, and the before/after summary.

import { toRaw } from 'vue';
import { groupEdits, keptByAnyGroup, keptForPurge, sizeOf, type ReviewGroup, type SharedPhotos } from './keepSets';
import type { PieceClock } from '../util/pieces';
import type { PhotoFile } from '../api/types';

export type ReviewSort = 'freed' | 'count';

export interface ListedGroup {
  g: ReviewGroup;
  /** The group's position in the list it came from; actions always use this. */
  gi: number;
}

/** The groups of one place (all when `place` is null), stably sorted for the rail. */
export function listGroups(groups: readonly ReviewGroup[], place: string | null, sort: string): ListedGroup[] {
  const listed: ListedGroup[] = [];
  groups.forEach((g, gi) => {
    if (place === null || g.geo_place === place) listed.push({ g, gi });
  });
  if (sort !== 'freed' && sort !== 'count') return listed;
  // Each key is read once: the sort compares far more often than there are groups.
  const keys = listed.map(({ g }) => (sort === 'freed' ? Number(g.reclaimable_bytes) || 0 : g.photos.length));
  const order = listed.map((_, i) => i).sort((a, b) => keys[b]! - keys[a]! || a - b);
  return order.map((i) => listed[i]!);
}

/** What the native side says the groups free (a missing or unreadable value counts 0). */
export function freedOf(groups: readonly { reclaimable_bytes?: unknown }[]): number {
  let total = 0;
  for (const g of groups) total += Number(g.reclaimable_bytes) || 0;
  return total;
}

export interface PlaceCount {
  place: string;
  count: number;
}

/** Groups per non-empty place, most first; equal counts keep the order places first occur in. */
export function placeCounts(groups: readonly ReviewGroup[]): PlaceCount[] {
  const counts = new Map<string, number>();
  for (const g of groups) {
    if (g.geo_place) counts.set(g.geo_place, (counts.get(g.geo_place) ?? 0) + 1);
  }
  return [...counts].map(([place, count]) => ({ place, count })).sort((a, b) => b.count - a.count);
}

export interface FileTotals {
  file_count: number;
  total_bytes: number;
}

export interface KeepSummary {
  before: FileTotals;
  after: FileTotals;
  files_to_delete: number;
  reclaimable_bytes: number;
}

// Photo lists are replaced, never edited, so a list's byte total can be kept beside it.
const PRIME_SLICE = 2000;
const listBytes = new WeakMap<readonly PhotoFile[], number>();
function bytesOf(photos: readonly PhotoFile[]): number {
  let total = listBytes.get(photos);
  if (total === undefined) {
    total = sizeOf(photos);
    listBytes.set(photos, total);
  }
  return total;
}

export function fileTotals(files: readonly PhotoFile[]): FileTotals {
  return { file_count: files.length, total_bytes: bytesOf(files) };
}

interface Part {
  del: number;
  rec: number;
}

/**
 * What one group would move and free; an empty keep set counts as position 0. Photos that more
 * than one group holds are left to `sharedPart`, which counts each once.
 */
function partOf(g: ReviewGroup, shared: SharedPhotos): Part {
  const kept = keptForPurge(g);
  if (shared.size === 0) {
    let keptBytes = 0;
    for (const i of kept) {
      const size = g.photos[i]?.size;
      keptBytes += Number.isFinite(size) ? size! : 0;
    }
    return { del: Math.max(0, g.photos.length - kept.size), rec: Math.max(0, bytesOf(g.photos) - keptBytes) };
  }
  let del = 0;
  let rec = 0;
  g.photos.forEach((p, i) => {
    if (kept.has(i) || shared.has(p.path)) return;
    del++;
    rec += Number.isFinite(p.size) ? p.size : 0;
  });
  return { del, rec };
}

/** The shared photos that would move: held by some group, kept by none. */
function sharedPart(shared: SharedPhotos): Part {
  let del = 0;
  let rec = 0;
  for (const [path, holders] of shared) {
    const photo = holders.map((g) => g.photos.find((p) => p.path === path)).find((p) => p !== undefined);
    if (!photo || keptByAnyGroup(shared, path)) continue;
    del++;
    rec += Number.isFinite(photo.size) ? photo.size : 0;
  }
  return { del, rec };
}

interface Tally {
  list: readonly ReviewGroup[] | null;
  shared: SharedPhotos | null;
  parts: WeakMap<object, Part>;
  del: number;
  rec: number;
}

/**
 * The groups' totals, kept between calls: a new list is summed whole, the same list again only
 * redoes the groups edited since (see `groupEdits`).
 */
const tally: Tally = { list: null, shared: null, parts: new WeakMap(), del: 0, rec: 0 };

const emptyTally = (groups: readonly ReviewGroup[], shared: SharedPhotos): Tally => ({
  list: groups,
  shared,
  parts: new WeakMap(),
  del: 0,
  rec: 0,
});

/** Counts one group of the tally's list into it. */
function addGroup(t: Tally, g: ReviewGroup, shared: SharedPhotos): void {
  const raw = toRaw(g);
  const part = partOf(raw, shared);
  t.parts.set(raw, part);
  t.del += part.del;
  t.rec += part.rec;
}

function groupTotals(groups: readonly ReviewGroup[], shared: SharedPhotos): Part {
  if (groups !== tally.list || shared !== tally.shared) {
    Object.assign(tally, emptyTally(groups, shared));
    for (const g of groups) addGroup(tally, g, shared);
  } else {
    for (const raw of groupEdits.changed) {
      const old = tally.parts.get(raw);
      if (!old) continue;
      const part = partOf(raw as ReviewGroup, shared);
      tally.parts.set(raw, part);
      tally.del += part.del - old.del;
      tally.rec += part.rec - old.rec;
    }
  }
  groupEdits.changed.clear();
  if (shared.size === 0) return { del: tally.del, rec: tally.rec };
  const extra = sharedPart(shared);
  return { del: tally.del + extra.del, rec: tally.rec + extra.rec };
}

/**
 * Sums a result's file sizes and its groups' parts between the page's turns, before the result
 * is installed: the first summary of that file list and group list (with that shared index)
 * then only adds them up. The lists must not change until then.
 */
export async function primeKeepSummary(
  files: readonly PhotoFile[],
  groups: readonly ReviewGroup[],
  shared: SharedPhotos,
  clock: PieceClock,
): Promise<void> {
  let bytes = 0;
  for (let at = 0; at < files.length; at += PRIME_SLICE) {
    bytes += sizeOf(files.slice(at, at + PRIME_SLICE));
    if (clock.due()) await clock.pause();
  }
  listBytes.set(files, bytes);
  const next = emptyTally(groups, shared);
  for (const g of groups) {
    addGroup(next, g, shared);
    if (clock.due()) await clock.pause();
  }
  // Edits noted so far belong to groups of other lists: the new list has none yet.
  Object.assign(tally, next);
}

/**
 * What the keep choices would move and free. Groups must come from `reviewGroup`, whose edits
 * are seen; read inside a computed, it follows every keep change through `groupEdits.epoch`.
 */
export function keepSummary(before: FileTotals, groups: readonly ReviewGroup[], shared: SharedPhotos): KeepSummary {
  void groupEdits.epoch.value;
  const { del, rec } = groupTotals(groups, shared);
  return {
    before,
    after: {
      file_count: before.file_count - del,
      total_bytes: Math.max(0, before.total_bytes - rec),
    },
    files_to_delete: del,
    reclaimable_bytes: rec,
  };
}
