// The review's purges: every group at once behind the generic confirmation, one group behind
// its own dialog, the progress strip between, the outcome applied to the review, and the Undo
// of a one-group purge. The review store's actions of the same names call these.

import { markRaw } from 'vue';
import { DeleteResultContract } from '../api/contract';
import { errorText } from '../api/errorText';
import { countOf, formatBytes } from '../format/formats';
import {
  keptOf,
  movableAcross,
  movablePhotos,
  reviewGroup,
  sizeOf,
  withoutPaths,
  type ReviewGroup,
  type SharedPhotos,
} from '../review/keepSets';
import { forgetPhotoImages } from '../images/images';
import { nativeApi } from '../api/nativeApi';
import { RETRY_DELETE, withRetry } from '../api/retry';
import { shallowList } from '../util/shallow';
import { trackUI, trackUIError } from '../api/track';
import type { PhotoFile } from '../api/types';
import { useAppStore } from './app';

export const REOPEN_AFTER_PURGE_MS = 400;
export const DELETE_BLOCKED_TEXT = 'Delete blocked: no scan folder recorded — re-run the scan.';
export const WAIT_FOR_SCAN_TEXT = 'Wait for the scan to finish';
export const RESULT_CHANGED_TEXT = 'Nothing was moved: the review now shows another result. Purge again to move its photos.';
/** What a delete reply that breaks its contract gives: its outcome is unknown. */
export const UNEXPECTED_REPLY = 'unexpected reply';

/** The review's pending confirmation: the purge of every group sets it, and so may others. */
export interface PendingConfirm {
  message: string;
  action: () => void;
  /** Set for the purge of every group: the files it moves and the groups they come from. */
  purge?: { paths: string[]; groups: number };
}

export interface DeleteProgress {
  done: number;
  total: number;
  visible: boolean;
}

/** The pending one-group purge, and what its Undo puts back. */
export interface DeleteCtx {
  gi: number;
  paths: string[];
  freed: number;
  /** The group as it was, with its own copies of the photo list and the keep set. */
  deletedGroup: ReviewGroup;
  deletedGi: number;
  deletedFiles: PhotoFile[];
  deletedOrigTotal: number;
  /** The group entry the purge shortens, to find it again. */
  entry: ReviewGroup;
  /** Other groups that hold a photo the purge moves (none keeps it): they lose it too. */
  others: { entry: ReviewGroup; before: ReviewGroup }[];
  /** The result the purge belongs to (see the store's `generation`). */
  generation: number;
}

/**
 * The review as its purges see it: the state they read and change, and the store actions they
 * call (the review store is one).
 */
export interface PurgedReview {
  files: PhotoFile[];
  groups: ReviewGroup[];
  origTotals: number[];
  processed: number[];
  readonly roots: string[];
  /** Live groups of a running scan stand in for the result. */
  readonly liveShown: boolean;
  /** A running scan will replace the result on show. */
  readonly replacing: boolean;
  readonly shared: SharedPhotos;
  /** Counts installed results (see the store's own). */
  readonly generation: number;
  pendingConfirm: PendingConfirm | null;
  deleteCtx: DeleteCtx | null;
  deleteProgress: DeleteProgress;
  suppressGroupReset(): void;
  recordRemoved(paths: readonly string[]): void;
  forgetRemoved(paths: readonly string[]): void;
  openCompare(gi: number): void;
}

/** Positions of a list after some entries are dropped: kept ones move down, dropped ones go. */
function shiftPositions(positions: readonly number[], dropped: ReadonlySet<number>): number[] {
  const gone = [...dropped].sort((a, b) => a - b);
  const out: number[] = [];
  for (const p of positions) {
    if (dropped.has(p)) continue;
    out.push(p - gone.filter((d) => d < p).length);
  }
  return out;
}

/** A copy of a group as it is now, with its own photo list and keep set. */
function snapshot(group: ReviewGroup): ReviewGroup {
  return { ...group, photos: [...group.photos], keepIdxs: new Set(keptOf(group)) };
}

/** Refuses a purge (or an engine trial) while live groups stand in for the result. */
export function refuseWhileLive(review: PurgedReview): boolean {
  if (!review.liveShown) return false;
  useAppStore().setStatus(WAIT_FOR_SCAN_TEXT);
  return true;
}

/**
 * Refuses a purge while a scan runs: its result replaces the one on show, whose photos the
 * user may no longer be looking at.
 */
function refuseWhileReplaced(review: PurgedReview): boolean {
  if (!review.replacing) return false;
  useAppStore().setStatus(WAIT_FOR_SCAN_TEXT);
  return true;
}

/** Asks to move every photo outside the keep sets. */
export function deleteAllNonKept(review: PurgedReview): void {
  if (refuseWhileReplaced(review)) return;
  const doomed = movableAcross(review.groups, review.shared);
  if (doomed.length === 0) {
    useAppStore().setStatus('Nothing to delete');
    return;
  }
  const paths = doomed.map((p) => p.path);
  const moving = new Set(paths);
  const groups = review.groups.filter((g) => g.photos.some((p) => moving.has(p.path))).length;
  const generation = review.generation;
  review.pendingConfirm = {
    message: `Move ${countOf(paths.length, 'file')} of ${countOf(groups, 'group')} to the Trash (frees ~${formatBytes(sizeOf(doomed))}).`,
    purge: { paths, groups },
    action: () => void deleteBatch(review, paths, generation),
  };
}

/**
 * One delete call with the progress strip and the busy status bar around it. Resolves with
 * the moved paths, or rejects with the text to show after "Delete failed: ".
 */
async function moveToTrash(review: PurgedReview, paths: string[]): Promise<{ moved: string[]; failed: string[] }> {
  const app = useAppStore();
  app.setSbState(`Deleting ${paths.length}…`, 'busy');
  review.deleteProgress = { done: 0, total: 0, visible: true };
  try {
    const reply = await withRetry(() => nativeApi.deleteToTrash(paths, true, review.roots), RETRY_DELETE);
    // The bridge has reported a reply that breaks its contract; what it moved is unknown.
    if (!DeleteResultContract.safeParse(reply).success) throw UNEXPECTED_REPLY;
    const failed = new Set(reply.failed);
    return { moved: paths.filter((p) => !failed.has(p)), failed: reply.failed };
  } catch (err) {
    throw errorText(err);
  } finally {
    review.deleteProgress = { done: 0, total: 0, visible: false };
    app.setSbState('');
  }
}

/** The moved photos leave `files`. */
function dropFiles(review: PurgedReview, moved: readonly string[]): void {
  const gone = new Set(moved);
  review.files = shallowList(review.files.filter((f) => !gone.has(f.path)));
}

/** Removes the groups at these positions with their totals; later positions move down. */
function dropGroups(review: PurgedReview, positions: ReadonlySet<number>): void {
  if (positions.size === 0) return;
  review.groups = shallowList(review.groups.filter((_, i) => !positions.has(i)));
  review.origTotals = review.origTotals.filter((_, i) => !positions.has(i));
  review.processed = shiftPositions(review.processed, positions);
}

function reportOutcome(moved: number, failed: readonly string[], requested: number): void {
  const app = useAppStore();
  if (failed.length > 0) {
    app.setStatus(`Moved to Trash: ${moved}, ${failed.length} failed: ${failed.slice(0, 8).join(' · ')}`, true);
    void trackUIError('delete_partial', `${failed.length} of ${requested} failed`);
  } else {
    app.setStatus(`Moved to Trash: ${moved}`);
  }
}

/** Moves the given non-kept photos of every group of the result they were listed from; no Undo. */
async function deleteBatch(review: PurgedReview, paths: string[], generation: number): Promise<void> {
  const app = useAppStore();
  // Confirmed after another result was installed: the list named the photos of the one before.
  if (generation !== review.generation) {
    app.setStatus(RESULT_CHANGED_TEXT, true);
    return;
  }
  if (review.roots.length === 0) {
    app.setStatus(DELETE_BLOCKED_TEXT, true);
    return;
  }
  if (refuseWhileReplaced(review)) return;
  let outcome;
  try {
    outcome = await moveToTrash(review, paths);
  } catch (text) {
    app.setStatus(`Delete failed: ${text}`, true);
    return;
  }
  const { moved, failed } = outcome;
  let freed = 0;
  // A result installed while the call ran keeps its own state.
  if (moved.length > 0 && generation === review.generation) {
    const gone = new Set(moved);
    freed = sizeOf(review.files.filter((f) => gone.has(f.path)));
    const emptied = new Set<number>();
    review.groups.forEach((g, i) => {
      const left = withoutPaths(g, gone);
      if (left) {
        g.photos = left.photos;
        g.keepIdxs = left.keepIdxs;
      }
      g.reclaimable_bytes = 0;
      if (g.photos.length === 0) emptied.add(i);
    });
    dropGroups(review, emptied);
    dropFiles(review, moved);
    review.suppressGroupReset();
    review.recordRemoved(moved);
  }
  reportOutcome(moved.length, failed, paths.length);
  if (failed.length === 0) app.showToast(`Deleted ${moved.length} · freed ${formatBytes(freed)}`);
  void trackUI('delete_all', { n: paths.length, failed: failed.length });
}

/** Opens the purge dialog of one result group (position in `groups`). */
export function openDeleteConfirm(review: PurgedReview, gi: number): void {
  if (refuseWhileReplaced(review)) return;
  const group = review.groups[gi];
  if (!group) return;
  const doomed = movablePhotos(group, review.shared);
  if (doomed.length === 0) {
    useAppStore().setStatus('Nothing to delete in this group');
    return;
  }
  const paths = doomed.map((p) => p.path);
  const pathSet = new Set(paths);
  const others = new Set<ReviewGroup>();
  for (const path of paths) for (const g of review.shared.get(path) ?? []) if (g !== group) others.add(g);
  review.deleteCtx = markRaw({
    gi,
    paths,
    freed: sizeOf(doomed),
    deletedGroup: snapshot(group),
    deletedGi: gi,
    deletedFiles: review.files.filter((f) => pathSet.has(f.path)),
    deletedOrigTotal: review.origTotals[gi] ?? group.photos.length,
    entry: group,
    others: [...others].map((g) => ({ entry: g, before: snapshot(g) })),
    generation: review.generation,
  });
  useAppStore().openModal('deleteConfirm');
}

export function closeDeleteConfirm(review: PurgedReview): void {
  review.deleteCtx = null;
  const app = useAppStore();
  if (app.modal === 'deleteConfirm') app.closeModal();
}

/** Moves the photos of the pending one-group purge; offers Undo when all moved. */
export async function confirmDelete(review: PurgedReview): Promise<void> {
  const ctx = review.deleteCtx;
  if (!ctx || !review.groups[ctx.gi] || ctx.paths.length === 0) return;
  const app = useAppStore();
  closeDeleteConfirm(review);
  if (review.roots.length === 0) {
    app.setStatus(DELETE_BLOCKED_TEXT, true);
    return;
  }
  if (refuseWhileReplaced(review)) return;
  let outcome;
  try {
    outcome = await moveToTrash(review, ctx.paths);
  } catch (text) {
    app.setStatus(`Delete failed: ${text}`, true);
    return;
  }
  const { moved, failed } = outcome;
  const gone = new Set(moved);
  const sameResult = ctx.generation === review.generation;
  const freed = sizeOf((sameResult ? review.files : ctx.deletedFiles).filter((f) => gone.has(f.path)));
  const f = sameResult ? review.groups.indexOf(ctx.entry) : -1;
  if (f >= 0) {
    // A purge that moved nothing leaves the group as it was, unmarked.
    if (moved.length > 0 && !review.processed.includes(f)) review.processed = [...review.processed, f];
    const group = review.groups[f]!;
    const left = withoutPaths(group, gone);
    if (left) {
      group.photos = left.photos;
      group.keepIdxs = left.keepIdxs;
    }
    const emptied = new Set<number>();
    if (group.photos.length === 0) emptied.add(f);
    for (const { entry } of ctx.others) {
      const at = review.groups.indexOf(entry);
      const rest = at >= 0 ? withoutPaths(entry, gone) : null;
      if (!rest) continue;
      entry.photos = rest.photos;
      entry.keepIdxs = rest.keepIdxs;
      if (entry.photos.length === 0) emptied.add(at);
    }
    dropGroups(review, emptied);
  }
  if (sameResult) {
    dropFiles(review, moved);
    review.recordRemoved(moved);
  }
  const toast = `Deleted ${moved.length} · freed ${formatBytes(freed)}`;
  const done = () => void trackUI('delete_confirm', { to_trash: 'true', failed: failed.length });

  if (f < 0) {
    app.setStatus(`Moved to Trash: ${moved.length}`);
    app.showToast(toast);
    done();
    return;
  }
  reportOutcome(moved.length, failed, ctx.paths.length);
  if (failed.length > 0) {
    app.showToast(toast);
  } else {
    app.showToast(toast, () => void undoDelete(review, ctx));
    void trackUI('undo_offered', { paths: moved.length });
  }
  done();
  if (review.groups.length > 0) {
    const next = Math.min(f, review.groups.length - 1);
    setTimeout(() => review.openCompare(next), REOPEN_AFTER_PURGE_MS);
  } else {
    app.setPage('review');
    app.setStatus('All groups processed');
  }
}

/**
 * Restores a one-group purge, path by path. What was restored before a failure comes back into
 * the review; after another result was installed only the files are restored.
 */
export async function undoDelete(review: PurgedReview, ctx: DeleteCtx): Promise<void> {
  const app = useAppStore();
  const restored: string[] = [];
  let failure: string | null = null;
  for (const path of ctx.paths) {
    try {
      await nativeApi.trashRestore(path);
      restored.push(path);
    } catch (err) {
      failure = errorText(err);
      break;
    }
  }
  // Whatever the page held for their pictures before they left no longer answers.
  forgetPhotoImages(restored);
  if (restored.length > 0 && ctx.generation === review.generation) putBack(review, ctx, restored);
  if (failure !== null) app.setStatus(`Undo failed: ${failure}`, true);
  else app.setStatus('Delete undone');
}

/**
 * A group as it was before the purge, holding the photos it still holds and the restored ones;
 * its keep set follows them (the first photo when none of its kept ones is back).
 */
function restoredGroup(before: ReviewGroup, now: ReviewGroup | undefined, back: ReadonlySet<string>): ReviewGroup {
  const present = new Set((now?.photos ?? []).map((p) => p.path));
  const photos = before.photos.filter((p) => present.has(p.path) || back.has(p.path));
  const at = new Map(photos.map((p, i) => [p.path, i]));
  const keepIdxs = new Set<number>();
  for (const i of keptOf(before)) {
    const j = at.get(before.photos[i]?.path ?? '');
    if (j !== undefined) keepIdxs.add(j);
  }
  if (keepIdxs.size === 0) keepIdxs.add(0);
  return reviewGroup({ ...before, photos }, keepIdxs);
}

/** The restored photos rejoin their groups (as they were before the purge) and `files`. */
function putBack(review: PurgedReview, ctx: DeleteCtx, restored: readonly string[]): void {
  const back = new Set(restored);
  const idx = review.groups.indexOf(ctx.entry);
  const group = restoredGroup(ctx.deletedGroup, idx >= 0 ? ctx.entry : undefined, back);

  const groups = [...review.groups];
  const totals = [...review.origTotals];
  // Other groups that lost a moved photo get it back where they still stand.
  for (const { entry, before } of ctx.others) {
    const at = groups.indexOf(entry);
    if (at >= 0) groups[at] = restoredGroup(before, entry, back);
  }
  let pos = idx;
  if (idx >= 0) {
    groups[idx] = group;
    totals[idx] = ctx.deletedOrigTotal;
  } else {
    pos = Math.min(ctx.deletedGi, groups.length);
    groups.splice(pos, 0, group);
    totals.splice(pos, 0, ctx.deletedOrigTotal);
    review.processed = review.processed.map((p) => (p >= pos ? p + 1 : p));
  }
  review.groups = shallowList(groups);
  review.origTotals = totals;
  if (restored.length === ctx.paths.length) review.processed = review.processed.filter((p) => p !== pos);

  const known = new Set(review.files.map((f) => f.path));
  const files = ctx.deletedFiles.filter((f) => back.has(f.path) && !known.has(f.path));
  if (files.length > 0) review.files = shallowList([...review.files, ...files]);
  review.forgetRemoved(restored);
}

export function onDeleteProgress(review: PurgedReview, done: number, total: number): void {
  if (total !== 0 && review.deleteProgress.visible) review.deleteProgress = { done, total, visible: true };
}
