// Review groups and their keep sets. A group's keep set is replaced on every change, never
// edited, and its order is the order the photos were added in. A group without a set reads
// three ways: position 0 alone for every reader of the review, nothing for the saved session
// keeps and the keep memory, and [0] in exports.

import { markRaw, ref, shallowReactive, toRaw } from 'vue';
import type { PieceClock } from '../util/pieces';
import type { PhotoFile, SimilarityGroup } from '../api/types';

/** A group as the review holds it: the native record plus the page-only fields. */
export interface ReviewGroup extends SimilarityGroup {
  /** Kept photo positions; a group without one reads as position 0 alone. Replaced, never edited. */
  keepIdxs?: ReadonlySet<number>;
  /** The keep strategy the engine menu last applied to this group. */
  pickedEngine?: string;
}

const FIRST_ONLY: ReadonlySet<number> = Object.freeze(new Set([0]));

/**
 * Every replacement of a review group's keep set or photo list bumps `epoch` and leaves the
 * group (its raw object) in `changed`, so a summary over thousands of groups can redo only the
 * groups that changed.
 */
export const groupEdits = { epoch: ref(0), changed: new Set<object>() };

/** Sees the replacements of a group's keep set and photo list as they happen. */
const editWatch: ProxyHandler<ReviewGroup> = {
  set(target, key, value) {
    const edit = key === 'keepIdxs' || key === 'photos';
    const ok = Reflect.set(target, key, key === 'photos' ? markRaw(value ?? []) : value);
    if (edit) noteEdit(target);
    return ok;
  },
  deleteProperty(target, key) {
    const ok = Reflect.deleteProperty(target, key);
    if (key === 'keepIdxs') noteEdit(target);
    return ok;
  },
};

function noteEdit(group: ReviewGroup): void {
  groupEdits.changed.add(toRaw(group));
  groupEdits.epoch.value++;
}

/**
 * A review group from a native group. The group's fields are tracked one by one (a keep
 * change redraws what reads the keep set, not what sorts the groups); its photo list is not
 * tracked at all and is replaced whole.
 */
export function reviewGroup(group: SimilarityGroup, keepIdxs?: ReadonlySet<number>): ReviewGroup {
  const g: ReviewGroup = { ...group, photos: markRaw(group.photos ?? []) };
  if (keepIdxs) g.keepIdxs = keepIdxs;
  else delete g.keepIdxs;
  return new Proxy(shallowReactive(g), editWatch);
}

/** The kept positions as the review reads them: position 0 alone without a set. */
export function keptOf(group: ReviewGroup): ReadonlySet<number> {
  return group.keepIdxs ?? FIRST_ONLY;
}

/** What a purge and the summary keep: the set when it holds something, else position 0. */
export function keptForPurge(group: ReviewGroup): ReadonlySet<number> {
  return group.keepIdxs && group.keepIdxs.size > 0 ? group.keepIdxs : FIRST_ONLY;
}

const ascending = (set: ReadonlySet<number>) => [...set].sort((a, b) => a - b);

/** Saved session keeps: per group its kept positions ascending, [] for a group without a set. */
export function sessionKeeps(groups: readonly ReviewGroup[]): number[][] {
  return groups.map((g) => (g.keepIdxs ? ascending(g.keepIdxs) : []));
}

/** Export keep sets: per group its kept positions ascending, [0] for a group without a set. */
export function exportKeepSets(groups: readonly ReviewGroup[]): number[][] {
  return groups.map((g) => (g.keepIdxs ? ascending(g.keepIdxs) : [0]));
}

/** The groups as the native side knows them, without the page-only fields. */
export function exportGroups(groups: readonly ReviewGroup[]): SimilarityGroup[] {
  return groups.map(({ keepIdxs: _k, pickedEngine: _p, ...rest }) => rest);
}

/** The photos of a group that its keep set does not hold, in photo order. */
export function nonKeptPhotos(group: ReviewGroup): PhotoFile[] {
  const kept = keptForPurge(group);
  return group.photos.filter((_, i) => !kept.has(i));
}

/**
 * A group's photos without the given paths, and its keep set following them: a remaining
 * photo is kept exactly when it was kept before, in the set's own order. Null when no photo
 * of the group is among the paths.
 */
export function withoutPaths(
  group: ReviewGroup,
  paths: ReadonlySet<string>,
): { photos: PhotoFile[]; keepIdxs: Set<number> } | null {
  const newPos = new Array<number>(group.photos.length);
  const photos: PhotoFile[] = [];
  group.photos.forEach((p, i) => {
    if (paths.has(p.path)) newPos[i] = -1;
    else newPos[i] = photos.push(p) - 1;
  });
  if (photos.length === group.photos.length) return null;
  const keepIdxs = new Set<number>();
  for (const i of keptOf(group)) {
    const j = newPos[i];
    if (j !== undefined && j >= 0) keepIdxs.add(j);
  }
  return { photos: markRaw(photos), keepIdxs };
}

/** Sum of the sizes of photos (a missing size counts 0). */
export function sizeOf(photos: readonly PhotoFile[]): number {
  let total = 0;
  for (const p of photos) total += Number.isFinite(p.size) ? p.size : 0;
  return total;
}

/**
 * The photos that more than one group holds (the first member of an exact group also takes part
 * in a similar group), each with the groups that hold it. A purge never moves a photo that any
 * group keeps. Built when a group list is installed; photo lists only shrink in place after, so
 * the index stays true for every path it does not list.
 */
export type SharedPhotos = ReadonlyMap<string, readonly ReviewGroup[]>;

/** Builds the shared-photo index a group at a time. */
class SharedIndex {
  private readonly first = new Map<string, ReviewGroup>();
  private readonly shared = new Map<string, ReviewGroup[]>();

  add(g: ReviewGroup): void {
    for (const p of g.photos) {
      const holder = this.first.get(p.path);
      if (holder === undefined) this.first.set(p.path, g);
      else if (holder !== g) {
        const list = this.shared.get(p.path);
        if (!list) this.shared.set(p.path, [holder, g]);
        else if (!list.includes(g)) list.push(g);
      }
    }
  }

  done(): SharedPhotos {
    return markRaw(this.shared);
  }
}

/** Indexes made in pieces for a group list before it is installed; each is used once. */
const indexedAhead = new WeakMap<readonly ReviewGroup[], SharedPhotos>();

export function sharedPhotos(groups: readonly ReviewGroup[]): SharedPhotos {
  const ahead = indexedAhead.get(groups);
  if (ahead) {
    indexedAhead.delete(groups);
    return ahead;
  }
  const index = new SharedIndex();
  for (const g of groups) index.add(g);
  return index.done();
}

/**
 * `sharedPhotos` of a group list not yet installed, built between the page's turns; the first
 * `sharedPhotos` of that same list answers it. The list must not change until then.
 */
export async function sharedPhotosInPieces(groups: readonly ReviewGroup[], clock: PieceClock): Promise<SharedPhotos> {
  const index = new SharedIndex();
  for (const g of groups) {
    index.add(g);
    if (clock.due()) await clock.pause();
  }
  const shared = index.done();
  indexedAhead.set(groups, shared);
  return shared;
}

/** Whether the group keeps a photo at this path. */
function keepsPath(group: ReviewGroup, path: string): boolean {
  const kept = keptForPurge(group);
  return group.photos.some((p, i) => p.path === path && kept.has(i));
}

/** Whether some group keeps this photo (only shared photos can be kept by another group). */
export function keptByAnyGroup(shared: SharedPhotos, path: string): boolean {
  return shared.get(path)?.some((g) => keepsPath(g, path)) ?? false;
}

/** What a purge of this group moves: its photos outside the keep set that no group keeps. */
export function movablePhotos(group: ReviewGroup, shared: SharedPhotos): PhotoFile[] {
  const photos = nonKeptPhotos(group);
  return shared.size === 0 ? photos : photos.filter((p) => !keptByAnyGroup(shared, p.path));
}

/** What a purge of every group moves, each photo once, in group and photo order. */
export function movableAcross(groups: readonly ReviewGroup[], shared: SharedPhotos): PhotoFile[] {
  const out: PhotoFile[] = [];
  const seen = new Set<string>();
  for (const g of groups) {
    for (const p of movablePhotos(g, shared)) {
      if (shared.has(p.path)) {
        if (seen.has(p.path)) continue;
        seen.add(p.path);
      }
      out.push(p);
    }
  }
  return out;
}
