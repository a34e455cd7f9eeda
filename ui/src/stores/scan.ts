// The scan flow: starts a scan through `scan_folder`, follows its progress from the state
// events, watches the engine for silence, hands live groups and the result to the review,
// and picks up a scan that the native side runs without this page having started it.

import { defineStore } from 'pinia';
import { ref, toRaw, watch } from 'vue';
import { checkContractInPieces, ScanOutputContract } from '../api/contract';
import { errorText } from '../api/errorText';
import { failureKind } from '../api/failure';
import { countOf, formatBytes, formatEta, formatProfiling } from '../format/formats';
import { startIdleThumbSweep } from '../images/images';
import { afterNextFrame, nextTask, pieceClock } from '../util/pieces';
import type { KeepPolicy } from '../review/keepPolicy';
import { nativeApi } from '../api/nativeApi';
import { RETRY_SCAN, withRetry } from '../api/retry';
import { shallowList } from '../util/shallow';
import { reviewResultInPieces } from '../review/reviewInstall';
import { addScanHistory } from '../scan/scanHistory';
import { trackUI, trackUIError } from '../api/track';
import type { OpEntry, ScanDone, ScanManifest, ScanOutput, ScanProgress, SimilarityGroup } from '../api/types';
import { useAppStore } from './app';
import { useKeepPolicyStore } from './keepPolicy';
import { useReviewStore } from './review';
import { storeEvents } from './storeEvents';

export type ScanSource = 'scanbar' | 'dragdrop';
export type JobStatus = 'done' | 'failed' | 'cancelled' | string;

export const KNOWN_STAGES: ReadonlySet<string> = new Set(['walk', 'meta', 'hash', 'cluster', 'score', 'done']);
export const COALESCE_MS = 80;
export const WATCHDOG_MS = 5000;
/** Live groups are drawn no sooner than this after a scan starts: a rescan is often done by then. */
export const LIVE_FIRST_MS = 400;
/**
 * The same while the review shows a result, which the live groups would replace whole: a rescan
 * of a big library, done in about a second, then goes from its old result to its new one without
 * a partial list drawn in between.
 */
export const LIVE_OVER_RESULT_MS = 1500;
/** After that, at most one drawing of the live groups in this time. */
export const LIVE_EVERY_MS = 250;
/**
 * A result of up to this many photos is installed in the turn its reply arrived (reading and
 * installing it together stay short); a bigger one from the next turn, after the turn that put
 * its reply together.
 */
export const INSTALL_SAME_TURN_FILES = 5000;
/** A big result whose pieces ran this long (ms) in a turn is installed in the next one. */
export const FRESH_TURN_MS = 8;
/** Seconds without a heartbeat before a stage counts as silent; any other stage 60. */
export const SILENCE_SECS: Readonly<Record<string, number>> = { walk: 45, meta: 45, hash: 120, cluster: 60, score: 60 };
export const SILENCE_DEFAULT_SECS = 60;
/** A stage must have run this long before any estimate of its remaining time is shown. */
export const LOCAL_ETA_MIN_SECS = 3;

export const PREPARING = 'Preparing…';
/** The status bar after a failed scan, until the next action sets it. */
export const SCAN_FAILED = 'Scan failed';
export const FINALIZING = 'Finalizing…';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const runningScan = (ops: readonly OpEntry[]) => ops.find((e) => e?.op === 'scan' && e?.status === 'running');

export const useScanStore = defineStore('scan', () => {
  const scanning = ref(false);
  // The review learns at once that a scan runs whose result will replace the one it shows.
  watch(scanning, (running) => {
    useReviewStore().scanRunning = running;
  }, { flush: 'sync' });
  const progressVisible = ref(false);
  /** Native stage id of the last progress, or "Preparing…" / "Finalizing…". */
  const stage = ref('');
  const eta = ref('');
  /** Progress bar width in percent, never below 2. */
  const barPct = ref(2);
  const indeterminate = ref(false);
  const scanCount = ref(0);
  const scanGroups = ref(0);
  const scanFreed = ref(0);
  const perfDetail = ref('');
  const startedAt = ref(0);
  const scanFilesLive = ref(0);
  const scanGroupsLive = ref(0);
  const scanFreedLive = ref(0);
  const scanSkippedLive = ref(0);
  const stale = ref(false);
  const staleSec = ref(0);
  const skipped = ref(0);
  const skippedPaths = ref<string[]>([]);
  /** Why each of `skippedPaths` was left out; empty for results that do not say. */
  const skippedReasons = ref<string[]>([]);
  /** The folder of the running or last finished scan ('' while it is not known). */
  const scanFolder = ref('');
  const manifest = ref<ScanManifest | null>(null);
  const activeJobId = ref('');
  const progressTotal = ref(0);
  const hashTotal = ref(0);
  const stageStartTs = ref(0);

  // Coalescing of progress: one pending window, the stage it was opened for, the latest
  // payload held back for its close.
  let coalesceTimer: ReturnType<typeof setTimeout> | null = null;
  let coalesceStage = '';
  let heldProgress: ScanProgress | null = null;
  let watchdogTimer: ReturnType<typeof setInterval> | null = null;
  // True while this page's own `scan_folder` call (with its retry) is awaited: that scan's
  // end is then told by its reply, never as a background job.
  let ownScanPending = false;

  // Live groups wait for their drawing here; the events between two drawings are merged in
  // their order then, which gives the same list as merging each one as it came.
  let liveQueue: SimilarityGroup[][] = [];
  let liveTimer: ReturnType<typeof setTimeout> | null = null;
  let liveDrawnAt = 0;

  function dropLive() {
    if (liveTimer !== null) clearTimeout(liveTimer);
    liveTimer = null;
    liveQueue = [];
    liveDrawnAt = 0;
  }

  function drawLive() {
    liveTimer = null;
    const queued = liveQueue;
    liveQueue = [];
    if (!scanning.value) return;
    const review = useReviewStore();
    for (const groups of queued) review.showPreview(groups);
    liveDrawnAt = Date.now();
  }

  function dropCoalescing() {
    if (coalesceTimer !== null) clearTimeout(coalesceTimer);
    coalesceTimer = null;
    heldProgress = null;
  }

  /** Seconds the current stage has run; its start is taken as now when not known yet. */
  function stageSecs(): number {
    const now = Date.now();
    if (stageStartTs.value === 0) stageStartTs.value = now;
    return (now - stageStartTs.value) / 1000;
  }

  function localStageEta(): string {
    const elapsed = stageSecs();
    // The hash stage is two passes of different speeds: only the engine can tell its time left.
    if (elapsed < LOCAL_ETA_MIN_SECS || stage.value === 'hash') return '';
    const count = stage.value === 'cluster' ? scanGroupsLive.value : scanFilesLive.value;
    const total = progressTotal.value;
    if (count <= 0 || total <= 0 || total <= count) return '';
    const remaining = Math.round((elapsed / count) * (total - count));
    return remaining > 0 ? formatEta(remaining) : '';
  }

  // The first moments of a stage tell little of its speed, the engine's estimate included:
  // no time left is shown before the stage has run a while.
  const etaOf = (p: ScanProgress) => {
    if (stageSecs() < LOCAL_ETA_MIN_SECS) return '';
    return num(p.eta_sec) > 0 ? formatEta(num(p.eta_sec)) : localStageEta();
  };

  function applyLiveCounters(p: ScanProgress) {
    const s = p.stage;
    const done = num(p.done);
    const total = num(p.total);
    if (s === 'walk' || s === 'meta' || s === 'hash') {
      if (total > 0) scanFilesLive.value = done;
    } else if (s === 'cluster' && total === 0) {
      // The engine reports the groups found so far as a count without a total.
      scanGroupsLive.value = done;
    }
    if (num(p.reclaimable_bytes) > 0) scanFreedLive.value = num(p.reclaimable_bytes);
    if (num(p.skipped) > 0) scanSkippedLive.value = num(p.skipped);
    if (total > 0) {
      indeterminate.value = false;
      progressTotal.value = total;
      if (s === 'hash') hashTotal.value = Math.max(hashTotal.value, total);
      barPct.value = Math.min(100, Math.max(2, Math.round((done / total) * 100)));
      eta.value = etaOf(p);
    } else if (s === 'hash' || s === 'cluster') {
      indeterminate.value = true;
      eta.value = etaOf(p);
    }
  }

  function onProgress(p: ScanProgress) {
    if (!p || typeof p !== 'object') return;
    progressVisible.value = true;
    if (p.stage !== stage.value) {
      stageStartTs.value = Date.now();
      dropCoalescing();
      // The time left of the stage before is not this one's.
      eta.value = '';
    }
    stage.value = p.stage;
    stale.value = false;
    staleSec.value = 0;
    if (!KNOWN_STAGES.has(p.stage)) {
      console.warn('[scan] unknown progress stage:', p.stage);
      return;
    }
    if (coalesceTimer !== null && coalesceStage === p.stage) {
      heldProgress = p;
      return;
    }
    // The first event of a quiet spell shows at once; those within 80 ms collapse into the
    // latest, shown when the window closes.
    dropCoalescing();
    coalesceStage = p.stage;
    coalesceTimer = setTimeout(() => {
      coalesceTimer = null;
      const held = heldProgress;
      heldProgress = null;
      if (held) applyLiveCounters(held);
    }, COALESCE_MS);
    applyLiveCounters(p);
  }

  function onManifest(payload: ScanManifest) {
    manifest.value = payload;
    hashTotal.value = num(payload?.file_count);
  }

  function stopWatchdog() {
    if (watchdogTimer !== null) clearInterval(watchdogTimer);
    watchdogTimer = null;
    stale.value = false;
    staleSec.value = 0;
  }

  function startWatchdog() {
    if (watchdogTimer !== null) clearInterval(watchdogTimer);
    watchdogTimer = setInterval(() => {
      if (!scanning.value) return;
      const threshold = SILENCE_SECS[stage.value] ?? SILENCE_DEFAULT_SECS;
      // Before the first heartbeat of this scan, silence counts from the scan's start.
      const since = Math.max(useAppStore().lastHeartbeatTs, startedAt.value);
      const silence = (Date.now() - since) / 1000;
      if (silence > threshold) {
        stale.value = true;
        staleSec.value = Math.round(silence);
      } else {
        stale.value = false;
        staleSec.value = 0;
      }
    }, WATCHDOG_MS);
  }

  function onPreviewGroups(groups: SimilarityGroup[]) {
    if (!scanning.value || !Array.isArray(groups)) return;
    liveQueue.push(groups);
    if (liveTimer !== null) return;
    const first = useReviewStore().groups.length > 0 ? LIVE_OVER_RESULT_MS : LIVE_FIRST_MS;
    const due = Math.max(startedAt.value + first, liveDrawnAt + LIVE_EVERY_MS);
    liveTimer = setTimeout(drawLive, Math.max(0, due - Date.now()));
  }

  function endScanState() {
    stopWatchdog();
    dropLive();
    scanning.value = false;
    progressVisible.value = false;
    activeJobId.value = '';
    useAppStore().setSbState('Ready');
    // Nothing live stays on show once the scan has ended (a result replaced it already).
    useReviewStore().clearPreview();
  }

  function finishInterruptedJob(status: JobStatus, counts: { fileCount?: number; groupCount?: number } = {}) {
    endScanState();
    const app = useAppStore();
    if (status === 'failed') {
      app.setStatus('Scan failed in the background — see the log, then start it again.', true);
      app.setSbState(SCAN_FAILED);
    } else if (status === 'cancelled') {
      app.setStatus('Scan cancelled');
    } else {
      const f = num(counts.fileCount);
      const g = num(counts.groupCount);
      app.setStatus(
        f > 0
          ? `Scan finished in the background: ${countOf(f, 'photo')} · ${countOf(g, 'group')}. Open it from Saved scans — no re-scan needed.`
          : 'Scan finished in the background — no similar groups found.',
      );
      storeEvents.emit('scanSaved', { sessionId: null });
    }
  }

  function onOpsChanged(ops: OpEntry[] | null | undefined) {
    const entries = list<OpEntry>(ops);
    const running = runningScan(entries);
    if (running) {
      if (running.job_id) activeJobId.value = running.job_id;
      const opStage = running.stage === 'done' ? FINALIZING : running.stage;
      if (scanning.value) {
        if (opStage) stage.value = opStage;
        return;
      }
      // A scan this page did not start (the page was reloaded while it ran): its folder is
      // not known here.
      scanning.value = true;
      scanFolder.value = '';
      progressVisible.value = true;
      stage.value = opStage || PREPARING;
      startedAt.value = Date.now();
      startWatchdog();
      useAppStore().setSbState('Scanning… (resumed)', 'busy');
      return;
    }
    if (!scanning.value || !activeJobId.value) return;
    const mine = entries.find((e) => e?.job_id === activeJobId.value);
    if (!mine || mine.status === 'running') return;
    // This page's own scan ends with its reply (which installs the result or names the
    // failure); only a cancel ends it at once.
    if (ownScanPending && mine.status !== 'cancelled') return;
    finishInterruptedJob(mine.status);
  }

  function onScanFinishedEvent(kind: 'done' | 'cancelled', payload?: ScanDone) {
    if (!scanning.value) return;
    // This page's scan has ended and its result is on its way: live groups still waiting would
    // be drawn while the result is read, only to be replaced by it.
    if (kind === 'done' && ownScanPending) return dropLive();
    if (!activeJobId.value) return;
    finishInterruptedJob(kind === 'done' ? 'done' : 'cancelled', {
      fileCount: payload?.file_count,
      groupCount: payload?.group_count,
    });
  }

  function resetForScan() {
    dropLive();
    scanning.value = true;
    progressVisible.value = true;
    barPct.value = 2;
    indeterminate.value = false;
    eta.value = '';
    stage.value = PREPARING;
    scanCount.value = 0;
    scanGroups.value = 0;
    scanFreed.value = 0;
    perfDetail.value = '';
    startedAt.value = Date.now();
    scanFilesLive.value = 0;
    scanGroupsLive.value = 0;
    scanFreedLive.value = 0;
    scanSkippedLive.value = 0;
    skipped.value = 0;
    skippedPaths.value = [];
    skippedReasons.value = [];
    manifest.value = null;
    progressTotal.value = 0;
    hashTotal.value = 0;
    stageStartTs.value = 0;
    stale.value = false;
    staleSec.value = 0;
  }

  /** Installs a scan reply (used as received, whatever its contract check said). */
  async function installResult(out: ScanOutput, folder: string) {
    const app = useAppStore();
    const review = useReviewStore();
    const files = list<ScanOutput['files'][number]>(out?.files);
    const groups = list<SimilarityGroup>(out?.groups);
    const fileCount = num(out?.file_count);
    const groupCount = num(out?.group_count);
    const sessionId = typeof out?.session_id === 'string' ? out.session_id : '';
    // A big result's groups are marked and summed a slice at a time; the install below is then short.
    const clock = pieceClock();
    const marked = await reviewResultInPieces(files, groups, toRaw(useKeepPolicyStore().policy) as KeepPolicy, clock);
    // A big result's install and first drawing are a turn's work of their own, not the end of
    // a turn the pieces have filled.
    if (files.length > INSTALL_SAME_TURN_FILES && clock.spent() >= FRESH_TURN_MS) await clock.pause();
    // The scan ends in the turn its result is installed: the page is drawn once for both.
    endScanState();
    review.resetResults();
    addScanHistory(folder);
    // A later settings save must not put back the folder scanned before.
    if (app.config) app.config.last_folder = folder;
    review.setScanResult(files, groups, folder, [folder], sessionId, marked);
    if (sessionId !== '') storeEvents.emit('scanSaved', { sessionId });
    scanCount.value = fileCount;
    scanGroups.value = groupCount;
    // What the purge of the marks just made would free: the figure the review's header shows.
    const freed = review.sim.reclaimable_bytes;
    scanFreed.value = freed;
    scanFreedLive.value = freed;
    skipped.value = num(out?.skipped);
    skippedPaths.value = list<string>(out?.skipped_paths);
    skippedReasons.value = list<string>(out?.skipped_reasons);
    const skippedNote = skipped.value > 0 ? ` (${countOf(skipped.value, 'file')} skipped: unreadable, empty or too small to compare)` : '';
    const secs = (ms: unknown) => (num(ms) / 1000).toFixed(1);
    app.setStatus(
      `Done: ${countOf(fileCount, 'photo')}, ${countOf(groupCount, 'similar group')}${skippedNote} · scan ${secs(out?.scan_ms)}s + hash ${secs(out?.hash_ms)}s`,
    );
    perfDetail.value = formatProfiling(list(out?.profiling));
    progressVisible.value = false;
    review.lastScan = { fileCount, groupCount, freed, folder };
    app.setPage('review');
    if (review.groups.length > 0) review.openCompare(0);
    app.showToast(`Scan complete: ${countOf(fileCount, 'photo')} · ${countOf(groupCount, 'group')} · ${formatBytes(freed)} reclaimable`);
    startIdleThumbSweep();
    void trackUI('scan_completed', { files: String(fileCount), groups: String(groupCount) });
  }

  /**
   * A saved scan opened into the review is the last scan the details describe: its totals as
   * the review installed them, its skipped files and timing as stored.
   */
  function describeSavedScan(out: ScanOutput | null | undefined) {
    if (scanning.value) return;
    const last = useReviewStore().lastScan;
    scanCount.value = last?.fileCount ?? 0;
    scanGroups.value = last?.groupCount ?? 0;
    scanFreed.value = last?.freed ?? 0;
    scanFreedLive.value = scanFreed.value;
    skipped.value = num(out?.skipped);
    skippedPaths.value = list<string>(out?.skipped_paths);
    skippedReasons.value = list<string>(out?.skipped_reasons);
    perfDetail.value = formatProfiling(list(out?.profiling));
    manifest.value = null;
    scanFolder.value = last?.folder ?? '';
  }

  /** Reports a failed scan; answers whether it failed (a cancel is no failure). */
  function reportFailure(err: unknown): boolean {
    const app = useAppStore();
    const text = errorText(err);
    // The engine stopped because it was asked to.
    const failed = failureKind(err) !== 'cancelled';
    if (!failed) {
      app.setStatus('Scan cancelled');
    } else {
      app.setStatus(`Scan failed: ${text}`, true);
      void trackUI('scan_failed', { stage: stage.value || 'preparing' });
    }
    void trackUIError('scan', text.slice(0, 200));
    return failed;
  }

  /** Runs one scan of a folder to its end; does nothing while a scan runs; never rejects. */
  async function startScan(folder: string, source: ScanSource = 'scanbar'): Promise<void> {
    if (scanning.value) return;
    const app = useAppStore();
    const review = useReviewStore();
    let failed = false;
    void trackUI('scan_started', { source });
    resetForScan();
    scanFolder.value = folder;
    startWatchdog();
    try {
      await review.flushState().catch((err: unknown) => console.warn('[scan] saving the review failed:', err));
      performance.mark('scan: state saved');
      review.previewGroups = shallowList([]);
      review.previewActive = false;
      app.folder = folder;
      app.setStatus('Scanning… (local compute, nothing uploaded)');
      app.setSbState('Scanning…', 'busy');
      // The user watches the scan on the review screen, where the live groups appear.
      app.setPage('review');
      let reply: ScanOutput | undefined;
      try {
        // Each attempt sends the settings as they are when it starts.
        ownScanPending = true;
        reply = await withRetry(() => nativeApi.scanFolder(folder, JSON.stringify(app.configOr)), RETRY_SCAN);
        performance.mark('scan: reply');
        // The result takes the live groups' place: those still waiting are not drawn.
        dropLive();
      } catch (err) {
        failed = reportFailure(err);
      } finally {
        ownScanPending = false;
      }
      if (reply !== undefined) {
        // A small result is installed in its reply's turn, so the page never draws what it
        // replaces; a big one waits a turn, so that the turn that read its last frame stays short.
        if (list(reply?.files).length > INSTALL_SAME_TURN_FILES) await nextTask();
        await installResult(reply, folder);
        performance.mark('scan: installed');
        // The reply is used as received whatever the check says, so the check waits until
        // the groups are shown; a big library's reply is checked a slice at a time.
        const received = reply;
        void afterNextFrame()
          .then(() => checkContractInPieces('scan_folder reply', ScanOutputContract, received, ['files', 'groups']))
          .then(() => performance.mark('scan: checked'));
      }
    } catch (err) {
      console.error('[scan] installing the result failed:', err);
    } finally {
      endScanState();
      // Until the next action the bar says so, beside the error message.
      if (failed) app.setSbState(SCAN_FAILED);
    }
  }

  /** Asks the engine to stop; the scan ends with the cancel reply or the cancelled event. */
  async function cancel(): Promise<void> {
    useAppStore().setStatus('Cancelling…');
    await nativeApi.cancelScan().catch(() => {});
  }

  /** Picks up a scan already running natively; failures are ignored. */
  async function resyncScanStatus(): Promise<void> {
    try {
      const ops = list<OpEntry>(await nativeApi.opsStatus());
      onOpsChanged(ops);
      const running = runningScan(ops);
      if (running) {
        onProgress({
          stage: running.stage,
          done: running.done,
          total: running.total,
          reclaimable_bytes: running.reclaimable_bytes,
        });
      }
    } catch {
      // the status is only a convenience; the next state event brings it anyway
    }
  }

  return {
    scanning,
    progressVisible,
    stage,
    eta,
    barPct,
    indeterminate,
    scanCount,
    scanGroups,
    scanFreed,
    perfDetail,
    startedAt,
    scanFilesLive,
    scanGroupsLive,
    scanFreedLive,
    scanSkippedLive,
    stale,
    staleSec,
    skipped,
    skippedPaths,
    skippedReasons,
    folder: scanFolder,
    manifest,
    activeJobId,
    progressTotal,
    hashTotal,
    stageStartTs,
    startScan,
    cancel,
    onProgress,
    applyLiveCounters,
    localStageEta,
    onManifest,
    onPreviewGroups,
    onOpsChanged,
    onScanFinishedEvent,
    finishInterruptedJob,
    describeSavedScan,
    resyncScanStatus,
    startWatchdog,
    stopWatchdog,
  };
});
