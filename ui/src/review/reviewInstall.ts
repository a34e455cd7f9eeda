// The review groups of a big result made a slice at a time before the result is installed, so
// the install itself is one short step.

import { computeKeepSet, type KeepPolicy } from './keepPolicy';
import { reviewGroup, sharedPhotosInPieces, type ReviewGroup } from './keepSets';
import { pieceClock, type PieceClock } from '../util/pieces';
import { primeKeepSummary } from './reviewSummary';
import type { PhotoFile, SimilarityGroup } from '../api/types';

/** Groups made between two looks at the piece clock. */
const SLICE = 200;

/**
 * Each group as the review holds it, marked by the keep policy at its position: what
 * `setScanResult` makes of the groups, in pieces. The policy is the one given, for every group.
 */
export async function reviewGroupsInPieces(
  groups: readonly SimilarityGroup[],
  policy: KeepPolicy,
  clock: PieceClock = pieceClock(),
): Promise<ReviewGroup[]> {
  const out: ReviewGroup[] = [];
  for (let at = 0; at < groups.length; at += SLICE) {
    const end = Math.min(groups.length, at + SLICE);
    for (let i = at; i < end; i++) out.push(reviewGroup(groups[i]!, computeKeepSet(groups[i]!, i, policy)));
    if (clock.due()) await clock.pause();
  }
  return out;
}

/**
 * The review groups of a result as `reviewGroupsInPieces` makes them, with what the review's
 * first drawing reads of them worked out in pieces too: the photos more than one group holds
 * and the keep summary's totals (see `sharedPhotosInPieces` and `primeKeepSummary`).
 */
export async function reviewResultInPieces(
  files: readonly PhotoFile[],
  groups: readonly SimilarityGroup[],
  policy: KeepPolicy,
  clock: PieceClock = pieceClock(),
): Promise<ReviewGroup[]> {
  const marked = await reviewGroupsInPieces(groups, policy, clock);
  const shared = await sharedPhotosInPieces(marked, clock);
  await primeKeepSummary(files, marked, shared, clock);
  return marked;
}
