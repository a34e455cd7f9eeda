// The result under review. The shell reads the groups (sidebar badge), the selection and the
// pending confirmation, and its keys call the selection and keep actions. Installing results,
// keep policy and memory, saving, and the delete and export flows are not built yet; their
// actions keep their final signatures here.

import { defineStore } from 'pinia';
import { shallowList } from '../lib/shallow';
import type { PhotoFile, SimilarityGroup } from '../lib/types';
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
  }),
  getters: {
    /** The live groups while a scan shows them, else the result's groups. */
    effectiveGroups: (s): ReviewGroup[] =>
      s.previewActive && s.previewGroups.length > 0 ? s.previewGroups : s.groups,
  },
  actions: {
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
