// Read-only views of the review: the rail order, the places, and the before/after summary.

import { keptForPurge, sizeOf, type ReviewGroup } from './keepSets';
import type { PhotoFile } from './types';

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
  if (sort === 'freed') listed.sort((a, b) => (b.g.reclaimable_bytes || 0) - (a.g.reclaimable_bytes || 0));
  else if (sort === 'count') listed.sort((a, b) => b.g.photos.length - a.g.photos.length);
  return listed;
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

/** What the keep choices would move and free; an empty keep set counts as position 0. */
export function keepSummary(before: FileTotals, groups: readonly ReviewGroup[]): KeepSummary {
  let filesToDelete = 0;
  let reclaimable = 0;
  for (const g of groups) {
    const kept = keptForPurge(g);
    filesToDelete += Math.max(0, g.photos.length - kept.size);
    let keptBytes = 0;
    for (const i of kept) {
      const size = g.photos[i]?.size;
      keptBytes += Number.isFinite(size) ? size! : 0;
    }
    reclaimable += Math.max(0, bytesOf(g.photos) - keptBytes);
  }
  return {
    before,
    after: {
      file_count: before.file_count - filesToDelete,
      total_bytes: Math.max(0, before.total_bytes - reclaimable),
    },
    files_to_delete: filesToDelete,
    reclaimable_bytes: reclaimable,
  };
}
