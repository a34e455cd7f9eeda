// The result under review. The shell reads the groups (sidebar badge), the selection and the
// pending confirmation, and its keys call the selection and keep actions. Installing results,
// keep policy and memory, saving, and the delete and export flows are not built yet; their
// actions keep their final signatures here.

import { defineStore } from 'pinia';
import { shallowList } from '../lib/shallow';
import type { PhotoFile, ScanSessionData, SimilarityGroup } from '../lib/types';
import { useAppStore } from './app';

/** A group as the review holds it: the native record plus the page-only keep set. */
export interface ReviewGroup extends SimilarityGroup {
  /** Kept photo positions; a group without one reads as position 0 alone. Replaced, never edited. */
  keepIdxs?: ReadonlySet<number>;
  /** The keep strategy the engine menu last applied to this group. */
  pickedEngine?: string;
}

export interface PendingConfirm {
  message: string;
  action: () => void;
}

export type ReviewSort = 'freed' | 'count';

/** Summary of the installed result. */
export interface LastScan {
  fileCount: number;
  groupCount: number;
  freed: number;
  folder: string;
}

const PREVIEW_CAP = 200;
const reclaimable = (groups: readonly SimilarityGroup[]) => groups.reduce((sum, g) => sum + (g.reclaimable_bytes || 0), 0);

export const useReviewStore = defineStore('review', {
  state: () => ({
    files: shallowList<PhotoFile>([]),
    groups: shallowList<ReviewGroup>([]),
    roots: [] as string[],
    previewGroups: shallowList<ReviewGroup>([]),
    previewActive: false,
    sessionId: '',
    sort: 'freed' as ReviewSort,
    /** Selected group (position in the effective groups) and photo. */
    cmpGi: null as number | null,
    cmpPi: 0,
    detailOpen: false,
    deleteCtx: null as unknown,
    deleteProgress: { done: 0, total: 0, visible: false },
    pendingConfirm: null as PendingConfirm | null,
    lastScan: null as LastScan | null,
  }),
  getters: {
    /** The live groups while a scan shows them, else the result's groups. */
    effectiveGroups: (s): ReviewGroup[] =>
      s.previewActive && s.previewGroups.length > 0 ? s.previewGroups : s.groups,
    /** Bytes the result's groups can free, as the native side computed them. */
    freedTotal: (s): number => reclaimable(s.groups),
  },
  actions: {
    // Installing and saving results. Stand-ins with their final signatures: they install the
    // lists as received (no keep policy, keep memory or saved state yet).
    setScanResult(files: PhotoFile[], groups: SimilarityGroup[], folder: string, roots: string[], sessionId?: string) {
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.files = shallowList(files);
      this.groups = shallowList(groups.map((g) => ({ ...g })));
      this.roots = (roots.length > 0 ? roots : [folder]).filter((r) => r !== '');
      this.sessionId = sessionId ?? '';
      this.lastScan = { fileCount: files.length, groupCount: groups.length, freed: reclaimable(groups), folder };
    },
    applySession(data: ScanSessionData) {
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.closeCompare();
      const removed = new Set(data.removed);
      const files = data.output.files.filter((f) => !removed.has(f.path));
      const groups = data.output.groups
        .map((g) => ({ ...g, photos: g.photos.filter((p) => !removed.has(p.path)) }))
        .filter((g) => g.photos.length > 0);
      this.files = shallowList(files);
      this.groups = shallowList(groups);
      this.roots = data.meta.folder ? [data.meta.folder] : [];
      this.sessionId = data.meta.id;
      this.lastScan = { fileCount: files.length, groupCount: groups.length, freed: reclaimable(groups), folder: data.meta.folder };
    },
    /** Shows the live groups of a running scan (replacing the earlier ones, at most 200). */
    showPreview(groups: SimilarityGroup[]) {
      this.previewGroups = shallowList(groups.slice(0, PREVIEW_CAP).map((g) => ({ ...g, keepIdxs: new Set<number>() })));
      this.previewActive = this.previewGroups.length > 0;
      if (this.cmpGi !== null && this.cmpGi >= this.previewGroups.length) this.cmpGi = null;
    },
    resetResults() {
      this.files = shallowList([]);
      this.groups = shallowList([]);
      this.roots = [];
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.sessionId = '';
      this.lastScan = null;
      this.deleteCtx = null;
    },
    /** Saves the review state of the open result now. */
    async flushState(): Promise<void> {},

    selectGroup(gi: number) {
      this.cmpGi = gi;
      this.cmpPi = 0;
    },
    openCompare(gi: number) {
      this.selectGroup(gi);
    },
    /** Moves the selection to another photo of the selected group. */
    selectPhoto(pi: number) {
      this.cmpPi = pi;
    },
    openDetail(gi: number, pi = 0) {
      this.cmpGi = gi;
      this.cmpPi = pi;
      this.detailOpen = true;
    },
    closeDetail() {
      this.detailOpen = false;
    },
    closeCompare() {
      this.cmpGi = null;
      this.cmpPi = 0;
      this.detailOpen = false;
    },
    /** Adds or removes one photo from a group's keep set. Placeholder. */
    toggleKeep(_gi: number, _pi: number) {},
    /** Opens the one-group delete confirmation. Placeholder. */
    openDeleteConfirm(_gi: number) {},
    closeDeleteConfirm() {
      this.deleteCtx = null;
      const app = useAppStore();
      if (app.modal === 'deleteConfirm') app.closeModal();
    },
    onDeleteProgress(done: number, total: number) {
      if (total !== 0 && this.deleteProgress.visible) this.deleteProgress = { done, total, visible: true };
    },
    /** Clears the pending confirmation, then runs its action. */
    confirmPending() {
      const pending = this.pendingConfirm;
      this.pendingConfirm = null;
      pending?.action();
    },
    cancelPending() {
      this.pendingConfirm = null;
    },
  },
});
