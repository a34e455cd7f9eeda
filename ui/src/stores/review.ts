// The result under review: its photos and groups with the keep set of each, the live groups
// of a running scan, the selection, and what makes keep choices last. Every keep change by
// hand goes to the native side at once as a user override; the saved scan and the folder's
// keep memory follow after a quiet spell, or at once after a move to the trash or its undo.
// The delete, undo and export flows (reviewDelete.ts, reviewExport.ts) act on the same state.

import { defineStore } from 'pinia';
import { markRaw, toRaw } from 'vue';
import { countOf } from '../format/formats';
import { cancelIdleThumbSweep } from '../images/images';
import { computeKeepSet, type KeepPolicy } from '../review/keepPolicy';
import { keptOf, reviewGroup, sessionKeeps, sharedPhotos, type ReviewGroup, type SharedPhotos } from '../review/keepSets';
import { nativeApi } from '../api/nativeApi';
import { afterNextFrame } from '../util/pieces';
import { mergePreviewGroups } from '../review/previewMerge';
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
} from '../review/reviewSummary';
import { shallowList } from '../util/shallow';
import { trackUI } from '../api/track';
import type { PhotoFile, ScanSessionData, SimilarityGroup } from '../api/types';
import { useAppStore } from './app';
import { useKeepPolicyStore } from './keepPolicy';
import {
  closeDeleteConfirm,
  confirmDelete,
  deleteAllNonKept,
  onDeleteProgress,
  openDeleteConfirm,
  refuseWhileLive,
  undoDelete,
  type DeleteCtx,
  type DeleteProgress,
  type PendingConfirm,
} from './reviewDelete';
import { exportCsv, exportReport } from './reviewExport';

export type { ReviewGroup } from '../review/keepSets';
export type { ReviewSort } from '../review/reviewSummary';
export type { DeleteCtx } from './reviewDelete';

/** Above this many photos, the keep memory's request waits until the result is drawn. */
export const KEEP_MEMORY_SAME_TURN_PHOTOS = 5000;

const photoCount = (groups: readonly ReviewGroup[]) => groups.reduce((n, g) => n + g.photos.length, 0);

export interface LastScan {
  fileCount: number;
  groupCount: number;
  freed: number;
  folder: string;
}

export interface GroupLoad {
  loaded: number;
  total: number;
}

export const STATE_SAVE_DELAY_MS = 1200;
export const GROUP_LOAD_TIMEOUT_MS = 15_000;
export const SUPPRESS_GROUP_RESET_MS = 2000;

export const KEEP_ONE_TEXT = 'Keep at least one — tick another photo first to change the keep';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

function sameKeeps(a: ReadonlySet<number> | undefined, b: ReadonlySet<number>): boolean {
  if (!a || a.size !== b.size) return false;
  for (const i of a) if (!b.has(i)) return false;
  return true;
}

// One delayed save and one tile-count timer per group position, for the whole page.
let saveTimer: ReturnType<typeof setTimeout> | null = null;
/**
 * The session state the store holds, as `stateKey` writes it. A save of the same state is
 * skipped: the session row also holds the whole result, so every save rewrites all of it.
 */
let storedState = '';
const loadTimers = new Map<number, ReturnType<typeof setTimeout>>();

function stateKey(sessionId: string, keeps: number[][], removed: readonly string[]): string {
  return `${sessionId}\n${JSON.stringify(keeps)}\n${JSON.stringify(removed)}`;
}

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

export const useReviewStore = defineStore('review', {
  state: () => ({
    /** A scan runs (set by the scan store), so the result on show is being replaced. */
    scanRunning: false,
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
    deleteProgress: { done: 0, total: 0, visible: false } as DeleteProgress,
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
    /** A scan runs whose result will replace the one on show (whether or not its groups show). */
    replacing: (s): boolean => (s.previewActive && s.previewGroups.length > 0) || s.scanRunning,
    freedTotal: (s): number => freedOf(s.groups),
    geoPlaces: (s): PlaceCount[] => placeCounts(s.groups),
    visibleGroups(): ListedGroup[] {
      return listGroups(this.effectiveGroups, this.geoFilter, this.sort);
    },
    fileTotals: (s): FileTotals => fileTotals(s.files),
    /** The result's photos that more than one group holds. */
    shared: (s): SharedPhotos => sharedPhotos(s.groups),
    sim(): KeepSummary {
      return keepSummary(this.fileTotals, this.groups, this.shared);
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
      this._newResult();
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
      this.lastScan = { fileCount: this.files.length, groupCount: source.length, freed: this.sim.reclaimable_bytes, folder };
      // A new session holds no choices yet: loaded again, it is marked by the policy as now.
      storedState = stateKey(this.sessionId, sessionKeeps(this.groups), []);
      void this.applyKeepMemory(folder);
    },

    /** Installs a saved scan: without its removed photos, with its keeps when they fit. */
    applySession(data: ScanSessionData) {
      const policy = toRaw(useKeepPolicyStore().policy) as KeepPolicy;
      const removed = new Set(data.removed ?? []);
      this._newResult();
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
      this.lastScan = { fileCount: this.files.length, groupCount: groups.length, freed: this.sim.reclaimable_bytes, folder };
      storedState = stateKey(this.sessionId, sessionKeeps(this.groups), this.removedPaths);
    },

    /**
     * What names a group by its position, or belongs to the result on show, goes with it: tile
     * counts and their timers, and a one-group purge still waiting for its confirmation.
     */
    _newResult() {
      this.generation++;
      cancelLoadTimers();
      this.groupLoads = new Map();
      if (this.deleteCtx) this.closeDeleteConfirm();
    },

    /** Merges one list of live groups of the running scan. */
    showPreview(groups: SimilarityGroup[]) {
      this.previewGroups = shallowList(mergePreviewGroups(this.previewGroups, groups ?? []));
      this.previewActive = this.previewGroups.length > 0;
      if (this.cmpGi !== null && this.cmpGi >= this.previewGroups.length) this.cmpGi = null;
    },

    /** A scan ended without a result: its live groups go and the result shows again. */
    clearPreview() {
      const wasLive = this.liveShown;
      this.previewGroups = shallowList([]);
      this.previewActive = false;
      // The selection pointed into the live groups.
      if (wasLive) this.closeCompare();
    },

    /** Empties the result; the selection, sort, delete progress and confirmation stay. */
    resetResults() {
      cancelSave();
      storedState = '';
      this._newResult();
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
      const keeps = sessionKeeps(this.groups);
      const removed = [...this.removedPaths];
      const key = stateKey(this.sessionId, keeps, removed);
      if (this.sessionId && key !== storedState) {
        storedState = key;
        try {
          await nativeApi.saveScanSessionState(this.sessionId, keeps, removed);
        } catch (err) {
          if (storedState === key) storedState = '';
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

    // A move to the trash and its undo are saved at once (with any keep change still waiting):
    // the saved scan must not list moved photos, or miss restored ones, when the window closes
    // before a delayed save would have run.
    recordRemoved(paths: readonly string[]) {
      if (paths.length === 0) return;
      this.removedPaths = [...this.removedPaths, ...paths];
      if (this.sessionId) void this.flushState();
    },

    forgetRemoved(paths: readonly string[]) {
      if (paths.length === 0 || this.removedPaths.length === 0) return;
      const gone = new Set(paths);
      this.removedPaths = this.removedPaths.filter((p) => !gone.has(p));
      if (this.sessionId) void this.flushState();
    },

    // Keep memory and policy.

    /** Applies the remembered decisions of the folder to the result just installed. */
    async applyKeepMemory(folder: string) {
      if (this.groups.length === 0) return;
      const generation = this.generation;
      // The request names every photo of the result: for a big one it is made once the result
      // is drawn, out of the install's turn.
      if (photoCount(this.groups) > KEEP_MEMORY_SAME_TURN_PHOTOS) {
        await afterNextFrame();
        if (this.generation !== generation) return;
      }
      const photos: [string, number][] = [];
      for (const g of this.groups) for (const p of g.photos) photos.push([p.path, p.size]);
      if (photos.length === 0) return;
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
      let changed = 0;
      this.groups.forEach((g, i) => {
        const next = computeKeepSet(g, i, policy);
        if (!sameKeeps(g.keepIdxs, next)) changed++;
        g.keepIdxs = next;
      });
      this.scheduleStateSave();
      const mode = policy.mode === 'fixed' || policy.mode === 'dynamic' ? policy.mode : 'one';
      // Only the groups whose marks moved count as re-marked.
      const result = changed === 0 ? 'no marks changed' : `re-marked ${countOf(changed, 'group')}`;
      app.setStatus(
        policy.rules.length > 0
          ? `Keep rule applied (${keepPolicy.ruleLabel}) — ${result}`
          : `No keep rule — ${result}${changed === 0 ? '' : ' by the keep count'}`,
      );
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

    // Purges and exports (their flows: reviewDelete.ts, reviewExport.ts).

    /** Refuses a purge (or an engine trial) while live groups stand in for the result. */
    refuseWhileLive(): boolean {
      return refuseWhileLive(this);
    },
    /** Asks to move every photo outside the keep sets. */
    deleteAllNonKept() {
      deleteAllNonKept(this);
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
    /** Opens the purge dialog of one result group (position in `groups`). */
    openDeleteConfirm(gi: number) {
      openDeleteConfirm(this, gi);
    },
    closeDeleteConfirm() {
      closeDeleteConfirm(this);
    },
    confirmDelete(): Promise<void> {
      return confirmDelete(this);
    },
    undoDelete(ctx: DeleteCtx): Promise<void> {
      return undoDelete(this, ctx);
    },
    onDeleteProgress(done: number, total: number) {
      onDeleteProgress(this, done, total);
    },
    /** After a purge that changed many groups, their tile counts start out complete a while. */
    suppressGroupReset() {
      this.suppressGroupResetUntil = Date.now() + SUPPRESS_GROUP_RESET_MS;
      this.groupLoads = new Map();
      cancelLoadTimers();
    },
    exportCsv(includeGps: boolean): Promise<void> {
      return exportCsv(this, includeGps);
    },
    exportReport(): Promise<void> {
      return exportReport(this);
    },
  },
});
