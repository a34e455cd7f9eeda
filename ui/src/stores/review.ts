// The result under review: its photos and groups with the keep set of each, the live groups
// of a running scan, the selection, and what makes keep choices last. Every keep change by
// hand goes to the native side at once as a user override; the saved scan and the folder's
// keep memory follow after a quiet spell. The delete, undo and export flows act on the same
// state.

import { defineStore } from 'pinia';
import { markRaw, toRaw } from 'vue';
import { DeleteResultContract } from '../lib/contract';
import { errorText } from '../lib/errorText';
import { formatBytes } from '../lib/formats';
import { cancelIdleThumbSweep } from '../lib/images';
import { computeKeepSet, type KeepPolicy } from '../lib/keepPolicy';
import {
  exportGroups,
  exportKeepSets,
  keptOf,
  nonKeptPhotos,
  reviewGroup,
  sessionKeeps,
  sizeOf,
  withoutPaths,
  type ReviewGroup,
} from '../lib/keepSets';
import { nativeApi } from '../lib/nativeApi';
import { mergePreviewGroups } from '../lib/previewMerge';
import { RETRY_DELETE, withRetry } from '../lib/retry';
import {
  fileTotals,
  freedOf,
  keepSummary,
  listGroups,
  placeCounts,
  type FileTotals,
  type KeepSummary,
  type ListedGroup,
  type PlaceCount,
  type ReviewSort,
} from '../lib/reviewSummary';
import { shallowList } from '../lib/shallow';
import { trackUI, trackUIError } from '../lib/track';
import type { PhotoFile, ScanSessionData, SimilarityGroup } from '../lib/types';
import { useAppStore } from './app';
import { useKeepPolicyStore } from './keepPolicy';

export type { ReviewGroup } from '../lib/keepSets';
export type { ReviewSort } from '../lib/reviewSummary';

export interface PendingConfirm {
  message: string;
  action: () => void;
}

export interface LastScan {
  fileCount: number;
  groupCount: number;
  freed: number;
  folder: string;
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
  /** The result the purge belongs to (see `generation`). */
  generation: number;
}

export interface GroupLoad {
  loaded: number;
  total: number;
}

export const STATE_SAVE_DELAY_MS = 1200;
export const GROUP_LOAD_TIMEOUT_MS = 15_000;
export const SUPPRESS_GROUP_RESET_MS = 2000;
export const REOPEN_AFTER_PURGE_MS = 400;

export const KEEP_ONE_TEXT = 'Keep at least one — tick another photo first to change the keep';
export const DELETE_BLOCKED_TEXT = 'Delete blocked: no scan folder recorded — re-run the scan.';
export const WAIT_FOR_SCAN_TEXT = 'Wait for the scan to finish';
/** What a delete reply that breaks its contract gives: its outcome is unknown. */
export const UNEXPECTED_REPLY = 'unexpected reply';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// One delayed save and one tile-count timer per group position, for the whole page.
let saveTimer: ReturnType<typeof setTimeout> | null = null;
const loadTimers = new Map<number, ReturnType<typeof setTimeout>>();

function cancelSave(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
}

function cancelLoadTimer(gi: number): void {
  const t = loadTimers.get(gi);
  if (t !== undefined) clearTimeout(t);
  loadTimers.delete(gi);
}

function cancelLoadTimers(): void {
  for (const t of loadTimers.values()) clearTimeout(t);
  loadTimers.clear();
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

export const useReviewStore = defineStore('review', {
  state: () => ({
    /** Every photo of the result not moved to the trash; replaced whole. */
    files: shallowList<PhotoFile>([]),
    groups: shallowList<ReviewGroup>([]),
    roots: [] as string[],
    previewGroups: shallowList<ReviewGroup>([]),
    previewActive: false,
    /** Per group, its photo count when the result was installed. */
    origTotals: [] as number[],
    /** Positions of groups purged one group at a time. */
    processed: [] as number[],
    sessionId: '',
    removedPaths: [] as string[],
    geoFilter: null as string | null,
    sort: 'freed' as ReviewSort,
    lastScan: null as LastScan | null,
    /** Paths whose keep state changed by hand since the keep memory was last saved; replaced. */
    touchedPaths: markRaw(new Set<string>()) as ReadonlySet<string>,
    memoryRestored: 0,
    memoryFolder: '',
    /** Selected group (position in the effective groups) and photo. */
    cmpGi: null as number | null,
    cmpPi: 0,
    detailOpen: false,
    deleteCtx: null as DeleteCtx | null,
    deleteProgress: { done: 0, total: 0, visible: false },
    pendingConfirm: null as PendingConfirm | null,
    groupLoads: new Map<number, GroupLoad>(),
    suppressGroupResetUntil: 0,
    /** Counts installed results, so a late answer or an Undo can tell the result changed. */
    generation: 0,
  }),

  getters: {
    /** The live groups while a scan shows them, else the result's groups. */
    effectiveGroups: (s): ReviewGroup[] =>
      s.previewActive && s.previewGroups.length > 0 ? s.previewGroups : s.groups,
    /** Live groups of a running scan are shown in place of the result. */
    liveShown: (s): boolean => s.previewActive && s.previewGroups.length > 0,
    freedTotal: (s): number => freedOf(s.groups),
    geoPlaces: (s): PlaceCount[] => placeCounts(s.groups),
    visibleGroups(): ListedGroup[] {
      return listGroups(this.effectiveGroups, this.geoFilter, this.sort);
    },
    fileTotals: (s): FileTotals => fileTotals(s.files),
    sim(): KeepSummary {
      return keepSummary(this.fileTotals, this.groups);
    },
  },

  actions: {
    // Installing results.

    /**
     * Installs a scan result, marks it by the keep policy, then applies the keep memory.
     * `marked` may hold the groups already made into review groups and marked (one per group,
     * as `reviewGroupsInPieces` makes them).
     */
    setScanResult(
      files: PhotoFile[],
      groups: SimilarityGroup[],
      folder: string,
      roots: string[] = [],
      sessionId?: string | null,
      marked?: ReviewGroup[],
    ) {
      const policy = toRaw(useKeepPolicyStore().policy) as KeepPolicy;
      const source = groups ?? [];
      this.generation++;
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.files = shallowList(files ?? []);
      this.groups = shallowList(
        marked && marked.length === source.length ? marked : source.map((g, i) => reviewGroup(g, computeKeepSet(g, i, policy))),
      );
      this.processed = [];
      // From the groups as given: the review groups' own fields answer the same, more slowly.
      this.origTotals = source.map((g) => (g.photos ?? []).length);
      this.roots = (roots && roots.length > 0 ? roots : [folder]).filter((r) => typeof r === 'string' && r !== '');
      this.sessionId = sessionId ?? '';
      this.removedPaths = [];
      this.touchedPaths = markRaw(new Set());
      this.memoryRestored = 0;
      this.memoryFolder = '';
      this.lastScan = { fileCount: this.files.length, groupCount: source.length, freed: freedOf(source), folder };
      void this.applyKeepMemory(folder);
    },

    /** Installs a saved scan: without its removed photos, with its keeps when they fit. */
    applySession(data: ScanSessionData) {
      const policy = toRaw(useKeepPolicyStore().policy) as KeepPolicy;
      const removed = new Set(data.removed ?? []);
      this.generation++;
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.closeCompare();
      this.files = shallowList((data.output?.files ?? []).filter((f) => !removed.has(f.path)));
      const groups: ReviewGroup[] = [];
      for (const g of data.output?.groups ?? []) {
        const photos = g.photos.filter((p) => !removed.has(p.path));
        if (photos.length === 0) continue;
        const i = groups.length;
        const rebuilt = { ...g, photos };
        groups.push(reviewGroup(rebuilt, computeKeepSet(rebuilt, i, policy)));
      }
      const keeps = data.keeps ?? [];
      if (keeps.length > 0 && keeps.length === groups.length) {
        groups.forEach((g, i) => {
          const inside = (keeps[i] ?? []).filter((p) => Number.isInteger(p) && p >= 0 && p < g.photos.length);
          if (inside.length > 0) g.keepIdxs = new Set(inside);
        });
      }
      this.groups = shallowList(groups);
      this.processed = [];
      this.origTotals = groups.map((g) => g.photos.length);
      const folder = data.meta?.folder ?? '';
      this.roots = folder === '' ? [] : [folder];
      this.sessionId = data.meta?.id ?? '';
      this.removedPaths = [...(data.removed ?? [])];
      this.touchedPaths = markRaw(new Set());
      this.memoryRestored = 0;
      this.memoryFolder = '';
      this.lastScan = { fileCount: this.files.length, groupCount: groups.length, freed: this.freedTotal, folder };
    },

    /** Merges one list of live groups of the running scan. */
    showPreview(groups: SimilarityGroup[]) {
      this.previewGroups = shallowList(mergePreviewGroups(this.previewGroups, groups ?? []));
      this.previewActive = this.previewGroups.length > 0;
      if (this.cmpGi !== null && this.cmpGi >= this.previewGroups.length) this.cmpGi = null;
    },

    /** Empties the result; the selection, sort, delete progress and confirmation stay. */
    resetResults() {
      cancelSave();
      cancelLoadTimers();
      this.generation++;
      this.files = shallowList([]);
      this.groups = shallowList([]);
      this.roots = [];
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      this.origTotals = [];
      this.processed = [];
      this.removedPaths = [];
      this.touchedPaths = markRaw(new Set());
      this.lastScan = null;
      this.deleteCtx = null;
      this.groupLoads = new Map();
      this.sessionId = '';
      this.memoryFolder = '';
      this.memoryRestored = 0;
    },

    // Keep choices.

    /** Adds or removes one photo of an effective group; never empties the keep set. */
    toggleKeep(gi: number, pi: number) {
      const group = this.effectiveGroups[gi];
      const photo = group?.photos[pi];
      if (!group || !photo) return;
      const app = useAppStore();
      const kept = keptOf(group);
      if (kept.has(pi) && kept.size === 1) {
        app.setStatus(KEEP_ONE_TEXT);
        return;
      }
      const next = new Set(kept);
      if (kept.has(pi)) next.delete(pi);
      else next.add(pi);
      group.keepIdxs = next;
      app.setStatus(`Group ${gi + 1}: ${kept.has(pi) ? 'unkept' : 'kept'} photo ${pi + 1}`);
      this._persistKeep(group);
      this.touchedPaths = markRaw(new Set([...this.touchedPaths, photo.path]));
      this.scheduleStateSave();
    },

    isKept(gi: number, pi: number): boolean {
      const group = this.effectiveGroups[gi];
      return !!group && keptOf(group).has(pi);
    },

    /** Sends a group's keep flags as user overrides; waits for nothing, ignores failures. */
    _persistKeep(group: ReviewGroup) {
      const kept = keptOf(group);
      const overrides = group.photos.map((p, i): [string, boolean] => [p.path, kept.has(i)]);
      nativeApi.setUserOverrides(overrides).catch(() => {});
      nativeApi.trackKeepChanged().catch(() => {});
    },

    /** A keep change made elsewhere (an engine trial) is saved like a toggle. */
    markTouched(group: ReviewGroup) {
      this.touchedPaths = markRaw(new Set([...this.touchedPaths, ...group.photos.map((p) => p.path)]));
      this.scheduleStateSave();
    },

    // Saving.

    /** (Re)starts the page's one delayed save; only a result with a saved session has one. */
    scheduleStateSave() {
      if (!this.sessionId) return;
      cancelSave();
      saveTimer = setTimeout(() => {
        saveTimer = null;
        void this.flushState();
      }, STATE_SAVE_DELAY_MS);
    },

    /** Saves the session state (when there is a session), then the keep memory. */
    async flushState() {
      cancelSave();
      if (this.groups.length === 0) return;
      if (this.sessionId) {
        try {
          await nativeApi.saveScanSessionState(this.sessionId, sessionKeeps(this.groups), [...this.removedPaths]);
        } catch (err) {
          console.warn('[sessions] state save failed:', err);
        }
      }
      await this.persistKeepMemory();
    },

    /** Saves the decisions of every group holding a touched path; on failure they wait. */
    async persistKeepMemory() {
      const folder = this.lastScan?.folder;
      const touched = this.touchedPaths;
      if (!folder || touched.size === 0 || this.groups.length === 0) return;
      const decisions: [string, number, boolean][] = [];
      for (const g of this.groups) {
        if (!g.photos.some((p) => touched.has(p.path))) continue;
        g.photos.forEach((p, i) => decisions.push([p.path, p.size, g.keepIdxs?.has(i) ?? false]));
      }
      if (decisions.length === 0) {
        this.touchedPaths = markRaw(new Set());
        return;
      }
      try {
        await nativeApi.saveKeepDecisions(folder, decisions);
        // Paths touched while the save ran stay for the next one.
        if (this.touchedPaths === touched) this.touchedPaths = markRaw(new Set());
      } catch (err) {
        console.warn('[keep-memory] save failed:', err);
      }
    },

    recordRemoved(paths: readonly string[]) {
      if (paths.length === 0) return;
      this.removedPaths = [...this.removedPaths, ...paths];
      this.scheduleStateSave();
    },

    forgetRemoved(paths: readonly string[]) {
      if (paths.length === 0 || this.removedPaths.length === 0) return;
      const gone = new Set(paths);
      this.removedPaths = this.removedPaths.filter((p) => !gone.has(p));
      this.scheduleStateSave();
    },

    // Keep memory and policy.

    /** Applies the remembered decisions of the folder to the result just installed. */
    async applyKeepMemory(folder: string) {
      if (this.groups.length === 0) return;
      const photos: [string, number][] = [];
      for (const g of this.groups) for (const p of g.photos) photos.push([p.path, p.size]);
      if (photos.length === 0) return;
      const generation = this.generation;
      let hits;
      try {
        hits = await nativeApi.loadKeepDecisions(folder, photos);
      } catch (err) {
        console.warn('[keep-memory] load failed:', err);
        return;
      }
      // A late answer never lands on a newer result.
      if (this.generation !== generation || this.lastScan?.folder !== folder) return;
      if (!Array.isArray(hits) || hits.length === 0) return;
      const keep = new Map<string, boolean>();
      for (const h of hits) if (h && typeof h.path === 'string') keep.set(h.path, h.keep === true);
      let restored = 0;
      for (const g of this.groups) {
        let remembered = false;
        const next = new Set<number>();
        g.photos.forEach((p, i) => {
          const k = keep.get(p.path);
          if (k === undefined) return;
          remembered = true;
          if (k) next.add(i);
        });
        if (!remembered || next.size === 0) continue;
        g.keepIdxs = next;
        restored++;
      }
      if (restored === 0) return;
      this.memoryRestored = restored;
      this.memoryFolder = folder;
      void trackUI('keep_memory_restored', { groups: restored, total: this.groups.length });
      useAppStore().setStatus(
        `Restored your choices for ${restored} ${plural(restored, 'group', 'groups')} from the last review`,
      );
    },

    /** Drops the folder's remembered decisions and re-marks the groups by the policy. */
    async forgetKeepMemory() {
      const folder = this.memoryFolder || this.lastScan?.folder;
      if (!folder) return;
      const app = useAppStore();
      let removed: number;
      try {
        removed = Number(await nativeApi.forgetKeepDecisions(folder)) || 0;
      } catch (err) {
        app.setStatus('Could not clear the saved choices — see the log for details');
        console.warn('[keep-memory] forget failed:', err);
        return;
      }
      this.memoryRestored = 0;
      this.memoryFolder = '';
      this.touchedPaths = markRaw(new Set());
      this.reapplyPolicy();
      app.setStatus(`Forgot ${removed} saved ${plural(removed, 'choice', 'choices')} for this folder`);
    },

    /** Re-marks every group by the keep policy alone. */
    reapplyPolicy() {
      const app = useAppStore();
      if (this.groups.length === 0) {
        app.setStatus('No groups loaded — run a scan first');
        return;
      }
      const keepPolicy = useKeepPolicyStore();
      const policy = toRaw(keepPolicy.policy) as KeepPolicy;
      this.groups.forEach((g, i) => {
        g.keepIdxs = computeKeepSet(g, i, policy);
      });
      this.scheduleStateSave();
      const mode = policy.mode === 'fixed' || policy.mode === 'dynamic' ? policy.mode : 'one';
      const label = policy.rules.length > 0 ? keepPolicy.ruleLabel : mode;
      app.setStatus(`Keep rule applied (${label}) — re-marked ${this.groups.length} groups`);
      void trackUI('keep_policy_applied', { mode, preset: keepPolicy.presetId || 'custom' });
    },

    /** Selects a keep-rule preset ("" for none), then re-marks. */
    applyKeepRule(presetId: string) {
      useKeepPolicyStore().applyPreset(presetId);
      this.reapplyPolicy();
    },

    // Selection.

    selectGroup(gi: number) {
      this.cmpGi = gi;
      this.cmpPi = 0;
      cancelIdleThumbSweep();
    },
    openCompare(gi: number) {
      this.selectGroup(gi);
      this.detailOpen = true;
    },
    /** Moves the selection to another photo of the selected group. */
    selectPhoto(pi: number) {
      this.cmpPi = pi;
    },
    openDetail(gi: number, pi?: number) {
      if (this.cmpGi !== gi) {
        this.cmpGi = gi;
        this.cmpPi = 0;
        cancelIdleThumbSweep();
      }
      if (pi !== undefined) this.cmpPi = pi;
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

    // Tile loading of the rail's groups.

    resetGroupLoad(gi: number, count: number) {
      const total = count || 1;
      cancelLoadTimer(gi);
      if (Date.now() < this.suppressGroupResetUntil) {
        this.groupLoads.set(gi, { loaded: total, total });
        return;
      }
      this.groupLoads.set(gi, { loaded: 0, total });
      loadTimers.set(
        gi,
        setTimeout(() => {
          loadTimers.delete(gi);
          const entry = this.groupLoads.get(gi);
          if (entry && entry.loaded < entry.total) this.groupLoads.set(gi, { loaded: entry.total, total: entry.total });
        }, GROUP_LOAD_TIMEOUT_MS),
      );
    },
    markGroupTileLoaded(gi: number) {
      const entry = this.groupLoads.get(gi);
      if (!entry || entry.loaded >= entry.total) return;
      this.groupLoads.set(gi, { loaded: entry.loaded + 1, total: entry.total });
      if (entry.loaded + 1 >= entry.total) cancelLoadTimer(gi);
    },
    groupLoadDone(gi: number): boolean {
      const entry = this.groupLoads.get(gi);
      return !!entry && entry.loaded >= entry.total;
    },

    // Deleting.

    /** Refuses a purge (or an engine trial) while live groups stand in for the result. */
    refuseWhileLive(): boolean {
      if (!this.liveShown) return false;
      useAppStore().setStatus(WAIT_FOR_SCAN_TEXT);
      return true;
    },

    /** Asks to move every photo outside the keep sets. */
    deleteAllNonKept() {
      if (this.refuseWhileLive()) return;
      const paths = this.groups.flatMap((g) => nonKeptPhotos(g).map((p) => p.path));
      if (paths.length === 0) {
        useAppStore().setStatus('Nothing to delete');
        return;
      }
      this.pendingConfirm = {
        message: `Move ${paths.length} files to the Recycle Bin (restorable).\n\nContinue?`,
        action: () => void this._deleteBatch(paths),
      };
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

    /**
     * One delete call with the progress strip and the busy status bar around it. Resolves
     * with the moved paths, or rejects with the text to show after "Delete failed: ".
     */
    async _moveToTrash(paths: string[]): Promise<{ moved: string[]; failed: string[] }> {
      const app = useAppStore();
      app.setSbState(`Deleting ${paths.length}…`, 'busy');
      this.deleteProgress = { done: 0, total: 0, visible: true };
      try {
        const reply = await withRetry(() => nativeApi.deleteToTrash(paths, true, this.roots), RETRY_DELETE);
        // The bridge has reported a reply that breaks its contract; what it moved is unknown.
        if (!DeleteResultContract.safeParse(reply).success) throw UNEXPECTED_REPLY;
        const failed = new Set(reply.failed);
        return { moved: paths.filter((p) => !failed.has(p)), failed: reply.failed };
      } catch (err) {
        throw errorText(err);
      } finally {
        this.deleteProgress = { done: 0, total: 0, visible: false };
        app.setSbState('');
      }
    },

    /** The moved photos leave `files`; returns the bytes they held. */
    _dropFiles(moved: readonly string[]): number {
      const gone = new Set(moved);
      const left: PhotoFile[] = [];
      let freed = 0;
      for (const f of this.files) {
        if (gone.has(f.path)) freed += Number.isFinite(f.size) ? f.size : 0;
        else left.push(f);
      }
      this.files = shallowList(left);
      return freed;
    },

    /** Removes the groups at these positions with their totals; later positions move down. */
    _dropGroups(positions: ReadonlySet<number>) {
      if (positions.size === 0) return;
      this.groups = shallowList(this.groups.filter((_, i) => !positions.has(i)));
      this.origTotals = this.origTotals.filter((_, i) => !positions.has(i));
      this.processed = shiftPositions(this.processed, positions);
    },

    _reportOutcome(moved: number, failed: readonly string[], requested: number) {
      const app = useAppStore();
      if (failed.length > 0) {
        app.setStatus(`Moved to Recycle Bin: ${moved}, ${failed.length} failed: ${failed.slice(0, 8).join(' · ')}`, true);
        void trackUIError('delete_partial', `${failed.length} of ${requested} failed`);
      } else {
        app.setStatus(`Moved to Recycle Bin: ${moved}`);
      }
    },

    /** Moves the given non-kept photos of every group; no Undo. */
    async _deleteBatch(paths: string[]) {
      const app = useAppStore();
      if (this.roots.length === 0) {
        app.setStatus(DELETE_BLOCKED_TEXT, true);
        return;
      }
      if (this.refuseWhileLive()) return;
      const generation = this.generation;
      let outcome;
      try {
        outcome = await this._moveToTrash(paths);
      } catch (text) {
        app.setStatus(`Delete failed: ${text}`, true);
        return;
      }
      const { moved, failed } = outcome;
      let freed = 0;
      // A result installed while the call ran keeps its own state.
      if (moved.length > 0 && generation === this.generation) {
        const gone = new Set(moved);
        freed = sizeOf(this.files.filter((f) => gone.has(f.path)));
        const emptied = new Set<number>();
        this.groups.forEach((g, i) => {
          const left = withoutPaths(g, gone);
          if (left) {
            g.photos = left.photos;
            g.keepIdxs = left.keepIdxs;
          }
          g.reclaimable_bytes = 0;
          if (g.photos.length === 0) emptied.add(i);
        });
        this._dropGroups(emptied);
        this._dropFiles(moved);
        this.suppressGroupResetUntil = Date.now() + SUPPRESS_GROUP_RESET_MS;
        this.groupLoads = new Map();
        cancelLoadTimers();
        this.recordRemoved(moved);
      }
      this._reportOutcome(moved.length, failed, paths.length);
      if (failed.length === 0) app.showToast(`Deleted ${moved.length} · freed ${formatBytes(freed)}`);
      void trackUI('delete_all', { n: paths.length, failed: failed.length });
    },

    /** Opens the purge dialog of one result group (position in `groups`). */
    openDeleteConfirm(gi: number) {
      if (this.refuseWhileLive()) return;
      const group = this.groups[gi];
      if (!group) return;
      const doomed = nonKeptPhotos(group);
      if (doomed.length === 0) {
        useAppStore().setStatus('Nothing to delete in this group');
        return;
      }
      const paths = doomed.map((p) => p.path);
      const pathSet = new Set(paths);
      this.deleteCtx = markRaw({
        gi,
        paths,
        freed: sizeOf(doomed),
        deletedGroup: { ...group, photos: [...group.photos], keepIdxs: new Set(keptOf(group)) },
        deletedGi: gi,
        deletedFiles: this.files.filter((f) => pathSet.has(f.path)),
        deletedOrigTotal: this.origTotals[gi] ?? group.photos.length,
        entry: group,
        generation: this.generation,
      });
      useAppStore().openModal('deleteConfirm');
    },

    closeDeleteConfirm() {
      this.deleteCtx = null;
      const app = useAppStore();
      if (app.modal === 'deleteConfirm') app.closeModal();
    },

    /** Moves the photos of the pending one-group purge; offers Undo when all moved. */
    async confirmDelete() {
      const ctx = this.deleteCtx;
      if (!ctx || !this.groups[ctx.gi] || ctx.paths.length === 0) return;
      const app = useAppStore();
      this.closeDeleteConfirm();
      if (this.roots.length === 0) {
        app.setStatus(DELETE_BLOCKED_TEXT, true);
        return;
      }
      if (this.refuseWhileLive()) return;
      let outcome;
      try {
        outcome = await this._moveToTrash(ctx.paths);
      } catch (text) {
        app.setStatus(`Delete failed: ${text}`, true);
        return;
      }
      const { moved, failed } = outcome;
      const gone = new Set(moved);
      const sameResult = ctx.generation === this.generation;
      const freed = sizeOf((sameResult ? this.files : ctx.deletedFiles).filter((f) => gone.has(f.path)));
      const f = sameResult ? this.groups.indexOf(ctx.entry) : -1;
      if (f >= 0) {
        // A purge that moved nothing leaves the group as it was, unmarked.
        if (moved.length > 0 && !this.processed.includes(f)) this.processed = [...this.processed, f];
        const group = this.groups[f]!;
        const left = withoutPaths(group, gone);
        if (left) {
          group.photos = left.photos;
          group.keepIdxs = left.keepIdxs;
        }
        if (group.photos.length === 0) this._dropGroups(new Set([f]));
      }
      if (sameResult) {
        this._dropFiles(moved);
        this.recordRemoved(moved);
      }
      const toast = `Deleted ${moved.length} · freed ${formatBytes(freed)}`;
      const done = () => void trackUI('delete_confirm', { to_trash: 'true', failed: failed.length });

      if (f < 0) {
        app.setStatus(`Moved to Recycle Bin: ${moved.length}`);
        app.showToast(toast);
        done();
        return;
      }
      this._reportOutcome(moved.length, failed, ctx.paths.length);
      if (failed.length > 0) {
        app.showToast(toast);
      } else {
        app.showToast(toast, () => void this.undoDelete(ctx));
        void trackUI('undo_offered', { paths: moved.length });
      }
      done();
      if (this.groups.length > 0) {
        const next = Math.min(f, this.groups.length - 1);
        setTimeout(() => this.openCompare(next), REOPEN_AFTER_PURGE_MS);
      } else {
        app.setPage('review');
        app.setStatus('All groups processed');
      }
    },

    /**
     * Restores a one-group purge, path by path. What was restored before a failure comes back
     * into the review; after another result was installed only the files are restored.
     */
    async undoDelete(ctx: DeleteCtx) {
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
      if (restored.length > 0 && ctx.generation === this.generation) this._putBack(ctx, restored);
      if (failure !== null) app.setStatus(`Undo failed: ${failure}`, true);
      else app.setStatus('Delete undone');
    },

    /** The restored photos rejoin their group (as it was before the purge) and `files`. */
    _putBack(ctx: DeleteCtx, restored: readonly string[]) {
      const back = new Set(restored);
      const idx = this.groups.indexOf(ctx.entry);
      const present = new Set((idx >= 0 ? this.groups[idx]!.photos : []).map((p) => p.path));
      const before = ctx.deletedGroup;
      const photos = before.photos.filter((p) => present.has(p.path) || back.has(p.path));
      const at = new Map(photos.map((p, i) => [p.path, i]));
      const keepIdxs = new Set<number>();
      for (const i of keptOf(before)) {
        const j = at.get(before.photos[i]?.path ?? '');
        if (j !== undefined) keepIdxs.add(j);
      }
      if (keepIdxs.size === 0) keepIdxs.add(0);
      const group = reviewGroup({ ...before, photos }, keepIdxs);

      const groups = [...this.groups];
      const totals = [...this.origTotals];
      let pos = idx;
      if (idx >= 0) {
        groups[idx] = group;
        totals[idx] = ctx.deletedOrigTotal;
      } else {
        pos = Math.min(ctx.deletedGi, groups.length);
        groups.splice(pos, 0, group);
        totals.splice(pos, 0, ctx.deletedOrigTotal);
        this.processed = this.processed.map((p) => (p >= pos ? p + 1 : p));
      }
      this.groups = shallowList(groups);
      this.origTotals = totals;
      if (restored.length === ctx.paths.length) this.processed = this.processed.filter((p) => p !== pos);

      const known = new Set(this.files.map((f) => f.path));
      const files = ctx.deletedFiles.filter((f) => back.has(f.path) && !known.has(f.path));
      if (files.length > 0) this.files = shallowList([...this.files, ...files]);
      this.forgetRemoved(restored);
    },

    onDeleteProgress(done: number, total: number) {
      if (total !== 0 && this.deleteProgress.visible) this.deleteProgress = { done, total, visible: true };
    },

    // Exports.

    async exportCsv(includeGps: boolean) {
      const app = useAppStore();
      if (this.groups.length === 0) {
        app.setStatus('Nothing to export');
        return;
      }
      app.setSbState('Exporting…', 'busy');
      try {
        const path = await nativeApi.exportCsv(exportGroups(this.groups), exportKeepSets(this.groups), includeGps);
        app.setStatus('CSV exported to Downloads');
        app.showToast(`CSV exported: ${path}`);
        void trackUI('export_csv', { include_gps: includeGps });
      } catch (err) {
        app.setStatus(`Export failed: ${errorText(err)}`, true);
      } finally {
        app.setSbState('');
      }
    },

    async exportReport() {
      const app = useAppStore();
      if (this.groups.length === 0) {
        app.setStatus('Nothing to export');
        return;
      }
      const folder = this.lastScan?.folder || this.roots[0] || '';
      app.setSbState('Building report…', 'busy');
      try {
        const path = await nativeApi.exportScanReport(folder, exportGroups(this.groups), exportKeepSets(this.groups));
        app.setStatus('Report saved to Downloads');
        app.showToast(`Report saved: ${path}`);
        void trackUI('export_report', { groups: this.groups.length });
      } catch (err) {
        app.setStatus(`Report failed: ${errorText(err)}`, true);
      } finally {
        app.setSbState('');
      }
    },
  },
});
