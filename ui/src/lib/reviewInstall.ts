// The review groups of a big result made a slice at a time before the result is installed, so
// the install itself is one short step.

import { computeKeepSet, type KeepPolicy } from './keepPolicy';
import { reviewGroup, type ReviewGroup } from './keepSets';
import { pieceClock } from './pieces';
import type { SimilarityGroup } from './types';

/** Groups made between two looks at the piece clock. */
const SLICE = 200;

/**
 * Each group as the review holds it, marked by the keep policy at its position: what
 * `setScanResult` makes of the groups, in pieces. The policy is the one given, for every group.
 */
export async function reviewGroupsInPieces(groups: readonly SimilarityGroup[], policy: KeepPolicy): Promise<ReviewGroup[]> {
  const clock = pieceClock();
  const out: ReviewGroup[] = [];
  for (let at = 0; at < groups.length; at += SLICE) {
    const end = Math.min(groups.length, at + SLICE);
    for (let i = at; i < end; i++) out.push(reviewGroup(groups[i]!, computeKeepSet(groups[i]!, i, policy)));
    if (clock.due()) await clock.pause();
  }
  return out;
}
