// Live groups of a running scan. Each "scan_groups" event carries the engine's current view
// of some groups; it either supersedes the live list (it covers every earlier photo with at
// least as many groups) or is merged into it group by group. Lookups go through maps keyed by
// cluster id and path, so an event costs time in proportion to its photos.

import { inheritGroupKey } from './groupKeys';
import { reviewGroup, type ReviewGroup } from './keepSets';
import type { PhotoFile, SimilarityGroup } from '../api/types';

export const PREVIEW_CAP = 200;

const hasCluster = (g: SimilarityGroup) => g.cluster_id !== null && g.cluster_id !== undefined;

/** "cid:{id}" for a group with a cluster id, else its sorted paths joined by a line feed. */
function identityKey(g: SimilarityGroup): string {
  if (hasCluster(g)) return `cid:${g.cluster_id}`;
  return g.photos
    .map((p) => p.path)
    .sort()
    .join('\n');
}

function dedupe(groups: readonly SimilarityGroup[]): SimilarityGroup[] {
  const seen = new Set<string>();
  return groups.filter((g) => {
    const key = identityKey(g);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const fresh = (g: SimilarityGroup) => reviewGroup(g, new Set());

/** Every earlier photo is among the incoming ones, and there are at least as many groups. */
function supersedes(earlier: readonly ReviewGroup[], incoming: readonly SimilarityGroup[]): boolean {
  if (earlier.length === 0 || incoming.length < earlier.length) return false;
  const paths = new Set<string>();
  for (const g of incoming) for (const p of g.photos) paths.add(p.path);
  return earlier.every((g) => g.photos.every((p) => paths.has(p.path)));
}

/** The keep ticks of `earlier` on the same photos in `photos` (a set the group does not have stays absent). */
function ticksOn(earlier: ReviewGroup, photos: readonly PhotoFile[]): ReadonlySet<number> | undefined {
  if (!earlier.keepIdxs) return undefined;
  const kept = new Set<string>();
  for (const i of earlier.keepIdxs) {
    const p = earlier.photos[i];
    if (p) kept.add(p.path);
  }
  const out = new Set<number>();
  photos.forEach((p, i) => {
    if (kept.has(p.path)) out.add(i);
  });
  return out;
}

/**
 * The live list after one event: replaced whole or merged, cut to `cap`. An incoming group is
 * the engine's current view of its photos, so it takes the place of the first earlier group it
 * matches, keeping that group's ticks on the photos still in it; another incoming group that
 * matches the same earlier group comes as a new one, as do unmatched ones (empty keep sets).
 * Unmatched earlier groups follow in their order, without the photos an incoming group now
 * holds (dropped when fewer than two are left): a live group is never larger than the engine
 * makes it.
 */
export function mergePreviewGroups(
  earlier: readonly ReviewGroup[],
  incomingRaw: readonly SimilarityGroup[],
  cap = PREVIEW_CAP,
): ReviewGroup[] {
  const incoming = dedupe(incomingRaw);
  if (supersedes(earlier, incoming)) return incoming.slice(0, cap).map(fresh);

  // The first earlier group of each cluster id and of each path.
  const byCluster = new Map<string, number>();
  const byPath = new Map<string, number>();
  earlier.forEach((g, i) => {
    if (hasCluster(g) && !byCluster.has(String(g.cluster_id))) byCluster.set(String(g.cluster_id), i);
    for (const p of g.photos) if (!byPath.has(p.path)) byPath.set(p.path, i);
  });

  const out: ReviewGroup[] = [];
  const taken = new Set<number>();
  const held = new Set<string>();
  for (const g of incoming) {
    for (const p of g.photos) held.add(p.path);
    // The first earlier group that passes either test.
    let match = hasCluster(g) ? (byCluster.get(String(g.cluster_id)) ?? Infinity) : Infinity;
    for (const p of g.photos) match = Math.min(match, byPath.get(p.path) ?? Infinity);
    if (match === Infinity || taken.has(match)) {
      out.push(fresh(g));
      continue;
    }
    taken.add(match);
    const merged = reviewGroup(g, ticksOn(earlier[match]!, g.photos));
    inheritGroupKey(merged, earlier[match]!);
    out.push(merged);
  }
  earlier.forEach((g, i) => {
    if (taken.has(i)) return;
    const photos = g.photos.filter((p) => !held.has(p.path));
    if (photos.length === g.photos.length) out.push(g);
    else if (photos.length >= 2) {
      const rest = reviewGroup({ ...g, photos }, ticksOn(g, photos));
      inheritGroupKey(rest, g);
      out.push(rest);
    }
  });
  return out.slice(0, cap);
}
