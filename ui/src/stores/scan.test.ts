import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { resetCoreStream, subscribeCoreStream } from '../api/coreStream';
import { pageDefaultConfig } from '../format/defaults';
import { readScanHistory } from '../scan/scanHistory';
import type { OpEntry, ScanOutput, ScanProgress } from '../api/types';
import { bridgeFailure, type BridgeFailure, type FakeShell } from '../testing/shellFake';
import { commandsOf, deferred, freshPinia, installTestShell, settle, settleTurn, type Deferred } from '../testing/testSupport';
import { useAppStore } from './app';
import { configurePageStream } from './eventRouter';
import { useReviewStore } from './review';
import { FRESH_TURN_MS, INSTALL_SAME_TURN_FILES, LIVE_EVERY_MS, LIVE_FIRST_MS, LIVE_OVER_RESULT_MS, useScanStore } from './scan';
// The saved scans follow the scans, as on the page.
import './sessions';

const FOLDER = '/home/me/Pictures';
const NOW = new Date('2024-05-01T10:00:00Z').getTime();

const photo = (i: number) => ({ path: `${FOLDER}/IMG_${i}.jpg`, size: 1000 + i, modified_secs: 1_714_000_000, extension: 'jpg' });
const group = (a: number, b: number, bytes: number) => ({ photos: [photo(a), photo(b)], reclaimable_bytes: bytes, auto_marked: false, cluster_id: a, algo: 'dhash' });

/** A scan reply that meets its contract. */
function scanReply(over: Partial<ScanOutput> = {}): ScanOutput {
  return {
    files: [0, 1, 2, 3, 4].map(photo),
    groups: [group(0, 1, 1001), group(2, 3, 1_610_612_736)],
    file_count: 5,
    group_count: 2,
    skipped: 0,
    skipped_paths: [],
    scan_ms: 1250,
    hash_ms: 3040,
    profiling: [{ name: 'scan.walk', millis: 210, count: 1 }],
    config: pageDefaultConfig(),
    pipeline_report: {},
    notice: null,
    session_id: 'sess-1',
    ...over,
  };
}

const running = (job: string, stage = 'walk', done = 0, total = 0): OpEntry => ({
  job_id: job,
  op: 'scan',
  status: 'running',
  stage,
  ts_ms: NOW,
  done,
  total,
  reclaimable_bytes: 0,
  detail: '',
});
const settled = (job: string, status: string): OpEntry => ({ ...running(job), status, stage: status });

let fake: FakeShell;
function setup() {
  fake = installTestShell({ config: { telemetry_consent_shown: true } });
  freshPinia();
  const app = useAppStore();
  app.config = pageDefaultConfig();
  return { app, scan: useScanStore(), review: useReviewStore() };
}

/** scan_folder answers held by the test, one per call. */
function holdScans(): Deferred<ScanOutput>[] {
  const held: Deferred<ScanOutput>[] = [];
  fake.on('scan_folder', () => {
    const d = deferred<ScanOutput>();
    held.push(d);
    return d.promise;
  });
  return held;
}

const usage = () =>
  fake.calls.filter((c) => c.cmd === 'telemetry_capture').map((c) => [c.args.event, c.args.props] as [unknown, unknown]);
const errors = () => fake.calls.filter((c) => c.cmd === 'telemetry_error').map((c) => [c.args.errorCode, c.args.context]);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  resetCoreStream();
});

describe('starting a scan', () => {
  it('saves the open review, then switches to review and clears the live groups before scan_folder', async () => {
    const { app, scan, review } = setup();
    const flushed = deferred<void>();
    const flush = vi.spyOn(review, 'flushState').mockReturnValue(flushed.promise);
    const showPreview = vi.spyOn(review, 'showPreview');
    review.showPreview([group(7, 8, 1)]);
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    expect(flush).toHaveBeenCalledTimes(1);
    expect([scan.scanning, scan.progressVisible, scan.stage, scan.barPct]).toEqual([true, true, 'Preparing…', 2]);
    expect(commandsOf(fake)).not.toContain('scan_folder');
    expect(app.page).toBe('home');
    flushed.resolve();
    await settle();
    expect([app.page, app.folder, app.statusText, app.sbText, app.sbKind]).toEqual([
      'review',
      FOLDER,
      'Scanning… (local compute, nothing uploaded)',
      'Scanning…',
      'busy',
    ]);
    expect([review.previewGroups.length, review.previewActive]).toEqual([0, false]);
    const call = fake.calls.find((c) => c.cmd === 'scan_folder')!;
    expect(call.args).toEqual({ folder: FOLDER, configJson: JSON.stringify(app.config) });
    expect(showPreview).toHaveBeenCalledTimes(1);
    expect(usage()[0]).toEqual(['scan_started', { source: 'scanbar' }]);
  });

  it('a second start while one runs does nothing, whatever its source', async () => {
    const { scan } = setup();
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    await scan.startScan('/elsewhere', 'dragdrop');
    expect(fake.calls.filter((c) => c.cmd === 'scan_folder')).toHaveLength(1);
    expect(usage().filter(([e]) => e === 'scan_started')).toHaveLength(1);
  });

  it('a reply installs the result, remembers the folder and reports the scan', async () => {
    const { app, scan, review } = setup();
    const order: string[] = [];
    vi.spyOn(review, 'resetResults').mockImplementation(() => void order.push('reset'));
    const install = vi.spyOn(review, 'setScanResult');
    fake.on('scan_folder', () => {
      scan.onManifest({ file_count: 5, total_bytes: 5000, date_min: null, date_max: null, skipped: 0 });
      return scanReply({ skipped: 2, skipped_paths: ['/a.jpg', '/b.jpg'], skipped_reasons: ['no permission to read this file', 'not a regular file'] });
    });
    await scan.startScan(FOLDER);
    await settle();
    const reply = scanReply();
    expect(order).toEqual(['reset']);
    expect(install).toHaveBeenCalledWith(reply.files, reply.groups, FOLDER, [FOLDER], 'sess-1', expect.any(Array));
    expect(review.groups.map((g) => [...(g.keepIdxs ?? [])])).toEqual([[0], [0]]);
    expect(readScanHistory()).toEqual([{ folder: FOLDER, ts: NOW }]);
    expect(app.config?.last_folder).toBe(FOLDER);
    // Freed: what the purge of the marks would move (IMG_1 and IMG_3), the figure the review's
    // header shows, not the native one beside each group.
    expect([scan.scanCount, scan.scanGroups, scan.scanFreed, scan.scanFreedLive]).toEqual([5, 2, 2004, 2004]);
    expect([scan.skipped, scan.skippedPaths]).toEqual([2, ['/a.jpg', '/b.jpg']]);
    expect([scan.skippedReasons, scan.folder]).toEqual([['no permission to read this file', 'not a regular file'], FOLDER]);
    expect(app.statusText).toBe('Done: 5 photos, 2 similar groups (2 files skipped: unreadable, empty or too small to compare) · scan 1.3s + hash 3.0s');
    expect(scan.perfDetail).toBe('Walk 210ms');
    expect(review.lastScan).toEqual({ fileCount: 5, groupCount: 2, freed: 2004, folder: FOLDER });
    expect(review.sim.reclaimable_bytes).toBe(2004);
    expect([app.page, review.cmpGi]).toEqual(['review', 0]);
    expect(app.toasts.map((t) => t.msg)).toEqual(['Scan complete: 5 photos · 2 groups · 2.0 KB reclaimable']);
    expect([scan.scanning, scan.progressVisible, scan.activeJobId, app.sbText, app.sbKind]).toEqual([false, false, '', 'Ready', '']);
    expect(scan.manifest).not.toBeNull(); // the last scan's values stay until the next scan
    expect(commandsOf(fake)).toContain('list_scan_sessions');
    expect(usage().map(([e]) => e)).toContain('scan_completed');
    expect(usage().find(([e]) => e === 'scan_completed')?.[1]).toEqual({ files: '5', groups: '2' });
  });

  it('a result of up to INSTALL_SAME_TURN_FILES photos is installed in the turn its reply arrives, a bigger one in the next turn', async () => {
    for (const count of [5, INSTALL_SAME_TURN_FILES + 1]) {
      const { scan, review } = setup();
      const held = holdScans();
      void scan.startScan(FOLDER);
      await settle();
      held[0]!.resolve(scanReply({ files: Array.from({ length: count }, (_, i) => photo(i)), file_count: count }));
      await settle();
      expect(review.groups.length, `${count} photos, same turn`).toBe(count > INSTALL_SAME_TURN_FILES ? 0 : 2);
      await settleTurn();
      expect(review.groups.length, `${count} photos, next turn`).toBe(2);
    }
  });

  it('a big result whose pieces have filled FRESH_TURN_MS of a turn is installed in a turn of its own', async () => {
    for (const msPerLook of [0, FRESH_TURN_MS / 4]) {
      const { scan, review } = setup();
      // Each look at the clock takes msPerLook: the pieces of this result then run ~16 ms.
      let now = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => (now += msPerLook));
      const held = holdScans();
      void scan.startScan(FOLDER);
      await settle();
      const count = INSTALL_SAME_TURN_FILES + 1;
      held[0]!.resolve(scanReply({ files: Array.from({ length: count }, (_, i) => photo(i)), file_count: count }));
      await settleTurn();
      expect(review.groups.length, `${msPerLook} ms a look, the turn after the reply`).toBe(msPerLook > 0 ? 0 : 2);
      await settleTurn();
      expect(review.groups.length, `${msPerLook} ms a look`).toBe(2);
      vi.mocked(performance.now).mockRestore();
    }
  });

  it('a reply that breaks its contract is reported and still used as it came', async () => {
    const { scan, review } = setup();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bad = { ...scanReply(), notice: undefined, file_count: -1 } as unknown as ScanOutput;
    fake.on('scan_folder', () => bad);
    await scan.startScan(FOLDER);
    await settle();
    // Installed first; checked once the groups have been drawn.
    expect(review.groups).toHaveLength(2);
    expect(consoleError).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(consoleError).toHaveBeenCalled());
    expect(consoleError.mock.calls[0]?.[0]).toMatch(/^\[contract\] scan_folder reply violated: /);
    expect(errors().map(([code]) => code)).toContain('contract');
    expect(review.groups).toHaveLength(2);
    expect(scan.scanCount).toBe(-1);
  });
});

describe('scan failures and the retry rule', () => {
  const BUSY = 'A scan is already running. Please wait for it to finish.';
  const MISSING_CANCELLED = 'folder not found: /home/me/cancelled shots';
  const cases: { name: string; failures: (string | BridgeFailure)[]; calls: number; status: string; isError: boolean }[] = [
    { name: 'a cancel', failures: [bridgeFailure('scan cancelled', 'cancelled')], calls: 1, status: 'Scan cancelled', isError: false },
    { name: 'a cancel in other words', failures: [bridgeFailure('掃描已中止', 'cancelled')], calls: 1, status: 'Scan cancelled', isError: false },
    // The kind decides, not the words: a failure that speaks of a cancel is a failure.
    { name: 'a failure naming a cancelled folder', failures: [MISSING_CANCELLED, MISSING_CANCELLED], calls: 2, status: `Scan failed: ${MISSING_CANCELLED}`, isError: true },
    { name: 'the cancel text without its kind', failures: ['scan cancelled', 'scan cancelled'], calls: 2, status: 'Scan failed: scan cancelled', isError: true },
    { name: 'a busy engine', failures: [bridgeFailure(BUSY, 'busy')], calls: 1, status: `Scan failed: ${BUSY}`, isError: true },
    { name: 'a failure, then a reply', failures: ['disk busy'], calls: 2, status: 'Done: 5 photos, 2 similar groups · scan 1.3s + hash 3.0s', isError: false },
  ];
  it.each(cases)('$name: $calls call(s) of scan_folder', async ({ failures, calls, status, isError }) => {
    const { app, scan } = setup();
    const at: number[] = [];
    fake.on('scan_folder', () => {
      at.push(Date.now() - NOW);
      const failure = failures[at.length - 1];
      if (failure !== undefined) throw failure;
      return scanReply();
    });
    const run = scan.startScan(FOLDER);
    await vi.advanceTimersByTimeAsync(5000);
    await run;
    expect(at).toEqual([0, 800].slice(0, calls));
    expect([app.statusText, app.statusError]).toEqual([status, isError]);
    const succeeded = failures.length < calls;
    expect(readScanHistory()).toHaveLength(succeeded ? 1 : 0);
    const last = failures[failures.length - 1]!;
    const lastText = typeof last === 'string' ? last : last.error;
    expect(errors()).toEqual(succeeded ? [] : [['scan', lastText.slice(0, 200)]]);
    expect(usage().filter(([e]) => e === 'scan_failed')).toEqual(isError ? [['scan_failed', { stage: 'Preparing…' }]] : []);
    // A failure stays on the status bar until the next action; a cancel or a result is "Ready".
    expect([scan.scanning, app.sbText]).toEqual([false, isError ? 'Scan failed' : 'Ready']);
  });

  it('only the first 200 characters of a long error are reported', async () => {
    const { scan } = setup();
    fake.on('scan_folder', () => {
      throw 'x'.repeat(300);
    });
    const run = scan.startScan(FOLDER);
    await vi.advanceTimersByTimeAsync(2000);
    await run;
    expect(errors()).toEqual([['scan', 'x'.repeat(200)]]);
  });
});

describe('progress', () => {
  it('three hash events within 80 ms show the first at once and the third at the close; a score event drops a held one', () => {
    const { scan } = setup();
    const seen: number[] = [];
    watch(() => scan.scanFilesLive, (v) => seen.push(v), { flush: 'sync' });
    const hash = (done: number): ScanProgress => ({ stage: 'hash', done, total: 100 });
    scan.onProgress(hash(10));
    vi.advanceTimersByTime(20);
    scan.onProgress(hash(20));
    vi.advanceTimersByTime(20);
    scan.onProgress(hash(30));
    expect(seen).toEqual([10]);
    vi.advanceTimersByTime(40);
    expect(seen).toEqual([10, 30]);
    scan.onProgress(hash(40));
    vi.advanceTimersByTime(20);
    scan.onProgress(hash(50));
    scan.onProgress({ stage: 'score', done: 1, total: 4 });
    vi.advanceTimersByTime(200);
    expect(seen).toEqual([10, 30, 40]);
    expect([scan.stage, scan.barPct]).toEqual(['score', 25]);
  });

  const ten = NOW - 10_000;
  it.each([
    { name: 'walk with a total counts files', start: {}, p: { stage: 'walk', done: 30, total: 100 }, want: { scanFilesLive: 30, barPct: 30, progressTotal: 100 } },
    { name: 'walk without a total leaves counters and bar', start: { scanFilesLive: 4, barPct: 7 }, p: { stage: 'walk', done: 30, total: 0 }, want: { scanFilesLive: 4, barPct: 7, indeterminate: false } },
    { name: 'done 1 of 1000 is a 2 % bar, not 0 %', start: {}, p: { stage: 'hash', done: 1, total: 1000 }, want: { barPct: 2, hashTotal: 1000 } },
    { name: 'hash without a total is indeterminate', start: { scanFilesLive: 9 }, p: { stage: 'hash', done: 5, total: 0 }, want: { scanFilesLive: 9, indeterminate: true } },
    { name: 'hash totals only raise hashTotal', start: { hashTotal: 500 }, p: { stage: 'hash', done: 5, total: 200 }, want: { hashTotal: 500, progressTotal: 200 } },
    { name: 'cluster without a total counts groups so far', start: {}, p: { stage: 'cluster', done: 12, total: 0 }, want: { scanGroupsLive: 12, indeterminate: true } },
    { name: 'cluster with a total moves only the bar', start: { scanGroupsLive: 2 }, p: { stage: 'cluster', done: 3, total: 10 }, want: { scanGroupsLive: 2, barPct: 30 } },
    { name: 'score counts nothing', start: { scanFilesLive: 3 }, p: { stage: 'score', done: 5, total: 10 }, want: { scanFilesLive: 3, barPct: 50 } },
    { name: 'zero bytes and skips never lower the live values', start: { scanFreedLive: 99, scanSkippedLive: 4 }, p: { stage: 'hash', done: 1, total: 2, reclaimable_bytes: 0, skipped: 0 }, want: { scanFreedLive: 99, scanSkippedLive: 4 } },
    { name: 'bytes and skips above 0 are taken', start: {}, p: { stage: 'hash', done: 1, total: 2, reclaimable_bytes: 77, skipped: 3 }, want: { scanFreedLive: 77, scanSkippedLive: 3 } },
    { name: 'the native ETA wins', start: { stage: 'hash', stageStartTs: ten }, p: { stage: 'hash', done: 1, total: 2, eta_sec: 90 }, want: { eta: '~1m 30s left' } },
    { name: 'within 3 s of a stage an eta_sec of 0 gives no ETA', start: { stage: 'hash', stageStartTs: NOW - 2000 }, p: { stage: 'hash', done: 100, total: 1000, eta_sec: 0 }, want: { eta: '' } },
    { name: 'within 3 s of a stage the native ETA is not shown yet', start: { stage: 'score', stageStartTs: NOW - 2000 }, p: { stage: 'score', done: 1, total: 90, eta_sec: 1 }, want: { eta: '' } },
    { name: 'after 10 s the page estimates the rest', start: { stage: 'meta', stageStartTs: ten }, p: { stage: 'meta', done: 100, total: 1000 }, want: { eta: '~1m 30s left' } },
    // Its exact pass reads, its similarity pass decodes: a count over both says nothing of the time.
    { name: 'in the hash stage only the engine estimates', start: { stage: 'hash', stageStartTs: ten, hashTotal: 1900 }, p: { stage: 'hash', done: 100, total: 1000 }, want: { eta: '' } },
    { name: 'cluster estimates from the groups so far', start: { stage: 'cluster', stageStartTs: ten, progressTotal: 40, scanGroupsLive: 10 }, p: { stage: 'cluster', done: 10, total: 0 }, want: { eta: '~30s left' } },
  ])('applyLiveCounters: $name', ({ start, p, want }) => {
    const { scan } = setup();
    scan.$patch(start);
    scan.applyLiveCounters(p as ScanProgress);
    const got = Object.fromEntries(Object.keys(want).map((k) => [k, scan[k as keyof typeof want]]));
    expect(got).toEqual(want);
  });

  it('a stage never shows the time left of the stage before it, nor a scan that of the scan before', async () => {
    const { scan } = setup();
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    scan.onProgress({ stage: 'hash', done: 0, total: 100 });
    vi.advanceTimersByTime(5000);
    scan.onProgress({ stage: 'hash', done: 99, total: 100, eta_sec: 1 });
    expect(scan.eta).toBe('~1s left');
    // Scoring begins: its first ticks carry no total, and no time left is known.
    vi.advanceTimersByTime(100);
    scan.onProgress({ stage: 'score', done: 0, total: 0 });
    expect(scan.eta).toBe('');
    vi.advanceTimersByTime(4000);
    scan.onProgress({ stage: 'score', done: 10, total: 40, eta_sec: 12 });
    expect(scan.eta).toBe('~12s left');
    held[0]!.resolve(scanReply());
    await settle();
    void scan.startScan(FOLDER);
    await settle();
    expect([scan.scanning, scan.eta]).toEqual([true, '']);
  });

  it('an unknown stage warns, drops a held event and leaves counters, bar and ETA alone', () => {
    const { scan } = setup();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    scan.onProgress({ stage: 'hash', done: 10, total: 40 });
    scan.onProgress({ stage: 'hash', done: 20, total: 40 }); // held for the window's close
    scan.onProgress({ stage: 'warp', done: 39, total: 40 });
    vi.advanceTimersByTime(100);
    expect(warn).toHaveBeenCalledWith('[scan] unknown progress stage:', 'warp');
    expect([scan.stage, scan.scanFilesLive, scan.barPct]).toEqual(['warp', 10, 25]);
  });
});

describe('the silence watchdog', () => {
  it.each([
    { stage: 'hash', silent: 130, heartbeat: true, stale: true },
    { stage: 'hash', silent: 100, heartbeat: true, stale: false },
    { stage: 'walk', silent: 50, heartbeat: true, stale: true },
    { stage: 'walk', silent: 40, heartbeat: true, stale: false },
    { stage: 'Preparing…', silent: 65, heartbeat: true, stale: true },
    { stage: 'Preparing…', silent: 55, heartbeat: true, stale: false },
    { stage: 'walk', silent: 50, heartbeat: false, stale: true },
  ])('$stage, $silent s without a heartbeat (one seen: $heartbeat): stale $stale', async ({ stage, silent, heartbeat, stale }) => {
    const { app, scan } = setup();
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    if (stage !== 'Preparing…') scan.onProgress({ stage, done: 0, total: 0 });
    if (heartbeat) app.onHeartbeat();
    vi.advanceTimersByTime(silent * 1000);
    expect([scan.stale, scan.staleSec]).toEqual([stale, stale ? silent : 0]);
  });

  it('a progress event hides the warning until the next tick; the end of the scan clears it', async () => {
    const { scan } = setup();
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    vi.advanceTimersByTime(65_000);
    expect(scan.stale).toBe(true);
    scan.onProgress({ stage: 'Preparing…', done: 0, total: 0 });
    expect(scan.stale).toBe(false);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.advanceTimersByTime(5000);
    expect(scan.stale).toBe(true);
    held[0]!.reject(bridgeFailure('scan cancelled', 'cancelled'));
    await settle();
    expect([scan.stale, scan.staleSec]).toEqual([false, 0]);
    vi.advanceTimersByTime(120_000);
    expect(scan.stale).toBe(false);
  });
});

describe('job tracking', () => {
  async function withStream() {
    const ctx = setup();
    configurePageStream();
    await subscribeCoreStream();
    return ctx;
  }

  it.each([
    { name: 'its done event', events: (job: string) => [['scan_done', { file_count: 5, group_count: 2, reclaimable_bytes: 10 }]] as const, job: 'scan-1-0001' },
    { name: 'its settled operation', events: (job: string) => [['ops_changed', [settled(job, 'done')]]] as const, job: 'scan-1-0001' },
  ])('the page\'s own scan finishing before its reply ($name) is never "in the background"; the reply installs it', async ({ events, job }) => {
    const { app, scan, review } = await withStream();
    const held = holdScans();
    const texts: string[] = [];
    watch(() => app.statusText, (t) => texts.push(t), { flush: 'sync' });
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('ops_changed', [running(job, 'hash')]);
    expect([scan.activeJobId, scan.stage, app.sbText]).toEqual([job, 'hash', 'Scanning…']);
    for (const [kind, payload] of events(job)) fake.emitState(kind, payload);
    held[0]!.resolve(scanReply());
    await settleTurn();
    expect(review.groups).toHaveLength(2);
    expect(texts).toEqual(['Scanning… (local compute, nothing uploaded)', 'Done: 5 photos, 2 similar groups · scan 1.3s + hash 3.0s']);
    expect([scan.scanning, app.sbText]).toEqual([false, 'Ready']);
  });

  it.each([
    { name: 'the cancelled event first', event: true },
    { name: 'the cancel reply alone', event: false },
  ])('a cancel mid-scan ($name) leaves the live groups and shows the previous result again', async ({ event }) => {
    const { app, scan, review } = await withStream();
    review.setScanResult([photo(7), photo(8)], [group(7, 8, 1008)], '/home/me/Before', ['/home/me/Before'], 'sess-0');
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('ops_changed', [running('scan-1-0004', 'hash')]);
    fake.emitState('scan_groups', [group(1, 2, 5), group(3, 4, 5)]);
    vi.advanceTimersByTime(LIVE_OVER_RESULT_MS);
    expect([review.liveShown, review.effectiveGroups.length]).toEqual([true, 2]);
    void scan.cancel();
    if (event) fake.emitState('scan_cancelled', { partial_file_count: 4, partial_group_count: 2 });
    held[0]!.reject(bridgeFailure('scan cancelled', 'cancelled'));
    await settle();
    expect([scan.scanning, review.liveShown, review.previewGroups.length, app.statusText]).toEqual([false, false, 0, 'Scan cancelled']);
    expect(review.effectiveGroups.map((g) => g.photos[0]?.path)).toEqual([photo(7).path]);
  });

  const MISSING = 'folder not found: /home/me/Gone';
  it.each([
    { name: 'the retry answers', second: 'reply', status: 'Done: 5 photos, 2 similar groups · scan 1.3s + hash 3.0s', isError: false, groups: 2 },
    { name: 'the retry fails too', second: 'fail', status: `Scan failed: ${MISSING}`, isError: true, groups: 0 },
  ])('an attempt whose operation failed before its reply keeps the scan its own ($name)', async ({ second, status, isError, groups }) => {
    const { app, scan, review } = await withStream();
    const held = holdScans();
    const texts: string[] = [];
    watch(() => app.statusText, (t) => texts.push(t), { flush: 'sync' });
    const run = scan.startScan(FOLDER);
    await settle();
    fake.emitState('ops_changed', [running('scan-1-0001')]);
    fake.emitState('ops_changed', [settled('scan-1-0001', 'failed')]);
    expect([scan.scanning, app.sbText]).toEqual([true, 'Scanning…']);
    held[0]!.reject(MISSING);
    await vi.advanceTimersByTimeAsync(800);
    expect(held).toHaveLength(2);
    fake.emitState('ops_changed', [running('scan-1-0002', 'meta')]);
    expect([scan.scanning, scan.stage, scan.activeJobId, app.sbText]).toEqual([true, 'meta', 'scan-1-0002', 'Scanning…']);
    if (second === 'reply') {
      held[1]!.resolve(scanReply());
    } else {
      fake.emitState('ops_changed', [settled('scan-1-0002', 'failed')]);
      held[1]!.reject(MISSING);
    }
    await run;
    expect(texts).toEqual(['Scanning… (local compute, nothing uploaded)', status]);
    expect([app.statusError, review.groups.length, scan.scanning, app.sbText]).toEqual([isError, groups, false, isError ? 'Scan failed' : 'Ready']);
  });

  it.each([
    { name: 'photos found', done: { file_count: 10, group_count: 3 }, status: 'Scan finished in the background: 10 photos · 3 groups. Open it from Saved scans — no re-scan needed.' },
    { name: 'nothing found', done: { file_count: 0, group_count: 0 }, status: 'Scan finished in the background — no similar groups found.' },
  ])('a scan running when the page starts is resumed and its finish ($name) refreshes the saved scans', async ({ done, status }) => {
    const { app, scan, review } = await withStream();
    fake.on('ops_status', () => [{ ...running('scan-9-0001', 'hash', 5, 10), op: 'delete' }, running('scan-9-0002', 'hash', 5, 10)]);
    await scan.resyncScanStatus();
    expect([scan.scanning, scan.progressVisible, scan.stage, scan.barPct, scan.activeJobId]).toEqual([true, true, 'hash', 50, 'scan-9-0002']);
    expect([app.sbText, app.sbKind]).toEqual(['Scanning… (resumed)', 'busy']);
    const listsBefore = commandsOf(fake).filter((c) => c === 'list_scan_sessions').length;
    fake.emitState('scan_done', { ...done, reclaimable_bytes: 0 });
    await settle();
    expect([scan.scanning, app.statusText]).toEqual([false, status]);
    expect(commandsOf(fake).filter((c) => c === 'list_scan_sessions')).toHaveLength(listsBefore + 1);
    expect(review.groups).toHaveLength(0);
  });

  it('a cancelled event of the tracked job ends it as cancelled; one without a tracked job changes nothing', async () => {
    const { app, scan } = await withStream();
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('scan_cancelled', { partial_file_count: 1, partial_group_count: 0 });
    expect(scan.scanning).toBe(true);
    fake.emitState('ops_changed', [running('scan-1-0003')]);
    fake.emitState('scan_cancelled', { partial_file_count: 1, partial_group_count: 0 });
    expect([scan.scanning, app.statusText]).toEqual([false, 'Scan cancelled']);
  });

  it('live groups reach the review only while a scan runs', async () => {
    const { scan, review } = await withStream();
    const show = vi.spyOn(review, 'showPreview');
    fake.emitState('scan_groups', [group(1, 2, 5)]);
    expect(show).not.toHaveBeenCalled();
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('scan_groups', [group(1, 2, 5)]);
    vi.advanceTimersByTime(LIVE_FIRST_MS);
    expect(show).toHaveBeenCalledTimes(1);
  });

  it('live groups are drawn from 400 ms after the start, then at most every 250 ms, each event merged in order', async () => {
    const { scan, review } = await withStream();
    const show = vi.spyOn(review, 'showPreview');
    holdScans();
    void scan.startScan(FOLDER);
    await settle();
    const drawn = () => review.previewGroups.map((g) => g.photos[0]!.path).sort();
    fake.emitState('scan_groups', [group(1, 2, 5)]);
    fake.emitState('scan_groups', [group(1, 2, 5), group(3, 4, 5)]);
    vi.advanceTimersByTime(LIVE_FIRST_MS - 1);
    expect(show).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect([show.mock.calls.length, drawn()]).toEqual([2, [photo(1).path, photo(3).path]]);
    fake.emitState('scan_groups', [group(5, 6, 5)]);
    vi.advanceTimersByTime(LIVE_EVERY_MS - 1);
    expect(show).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1);
    expect(drawn()).toEqual([photo(1).path, photo(3).path, photo(5).path]);
  });

  it('while the review shows a result, live groups of a rescan are drawn from 1500 ms after its start', async () => {
    const { scan, review } = await withStream();
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    held[0]!.resolve(scanReply());
    await settleTurn();
    await settle();
    expect(review.groups).toHaveLength(2);
    const show = vi.spyOn(review, 'showPreview');
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('scan_groups', [group(1, 2, 5)]);
    vi.advanceTimersByTime(LIVE_OVER_RESULT_MS - 1);
    expect([show.mock.calls.length, review.previewActive]).toEqual([0, false]);
    vi.advanceTimersByTime(1);
    expect([show.mock.calls.length, review.previewActive]).toEqual([1, true]);
  });

  it('live groups still waiting when the reply arrives are never drawn', async () => {
    const { scan, review } = await withStream();
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('scan_groups', [group(7, 8, 5)]);
    held[0]!.resolve(scanReply());
    await settleTurn();
    vi.advanceTimersByTime(LIVE_FIRST_MS);
    await settle();
    expect([review.previewGroups.length, review.groups.length]).toEqual([0, 2]);
  });

  it("live groups still waiting when the scan's own finish event arrives are never drawn", async () => {
    const { scan, review } = await withStream();
    const show = vi.spyOn(review, 'showPreview');
    const held = holdScans();
    void scan.startScan(FOLDER);
    await settle();
    fake.emitState('ops_changed', [running('scan-1-0003')]);
    fake.emitState('scan_groups', [group(1, 2, 5)]);
    vi.advanceTimersByTime(LIVE_FIRST_MS);
    fake.emitState('scan_groups', [group(1, 2, 5), group(3, 4, 5)]);
    fake.emitState('scan_done', { file_count: 4, group_count: 2, reclaimable_bytes: 0 });
    vi.advanceTimersByTime(LIVE_EVERY_MS);
    expect([show.mock.calls.length, scan.scanning]).toEqual([1, true]);
    held[0]!.resolve(scanReply());
    await settleTurn();
    await settle();
    expect([scan.scanning, review.previewGroups.length, review.groups.length]).toEqual([false, 0, 2]);
  });

  it('failures of ops_status and cancel_scan are ignored', async () => {
    const { app, scan } = setup();
    fake.on('ops_status', () => Promise.reject('no registry'));
    fake.on('cancel_scan', () => Promise.reject('no scan'));
    await expect(scan.resyncScanStatus()).resolves.toBeUndefined();
    await expect(scan.cancel()).resolves.toBeUndefined();
    expect([scan.scanning, app.statusText]).toEqual([false, 'Cancelling…']);
  });
});
