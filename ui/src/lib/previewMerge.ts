// Live groups of a running scan. Each "scan_groups" event carries the engine's current view
// of some groups; it either supersedes the live list (it covers every earlier photo with at
// least as many groups) or is merged into it group by group. Lookups go through maps keyed by
// cluster id and path, so an event costs time in proportion to its photos.

import { markRaw } from 'vue';
import { reviewGroup, type ReviewGroup } from './keepSets';
import type { PhotoFile, SimilarityGroup } from './types';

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

/** An output entry built on an earlier group, growing as incoming groups add photos to it. */
class Grown {
  readonly photos: PhotoFile[];
  readonly paths: Set<string>;
  constructor(readonly base: ReviewGroup) {
    this.photos = [...base.photos];
    this.paths = new Set(base.photos.map((p) => p.path));
  }
}

/**
 * The live list after one event: replaced whole or merged (matched earlier groups grow, new
 * groups get an empty keep set, unmatched earlier groups follow in their order), cut to `cap`.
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

  const out: (Grown | ReviewGroup)[] = [];
  const grownOf = new Map<number, Grown>();
  for (const g of incoming) {
    // The first earlier group that passes either test.
    let match = hasCluster(g) ? (byCluster.get(String(g.cluster_id)) ?? Infinity) : Infinity;
    for (const p of g.photos) match = Math.min(match, byPath.get(p.path) ?? Infinity);
    if (match === Infinity) {
      out.push(fresh(g));
      continue;
    }
    let grown = grownOf.get(match);
    if (!grown) {
      grown = new Grown(earlier[match]!);
      grownOf.set(match, grown);
      out.push(grown);
    }
    for (const p of g.photos) {
      if (grown.paths.has(p.path)) continue;
      grown.paths.add(p.path);
      grown.photos.push(p);
    }
  }
  earlier.forEach((g, i) => {
    if (!grownOf.has(i)) out.push(g);
  });

  return out.slice(0, cap).map((entry) => {
    if (!(entry instanceof Grown)) return entry;
    const copy = reviewGroup(entry.base, entry.base.keepIdxs);
    copy.photos = markRaw(entry.photos);
    return copy;
  });
}
