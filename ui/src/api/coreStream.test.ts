import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPinia, installTestShell, settle } from '../testing/testSupport';
import type { FakeShell } from '../testing/shellFake';
import { GAP_TOAST, useAppStore } from '../stores/app';
import { configurePageStream } from '../stores/eventRouter';
import { useReviewStore } from '../stores/review';
import { useScanStore } from '../stores/scan';
import { useTransferStore } from '../stores/transfer';
import { configureCoreStream, handleEnvelope, resetCoreStream, subscribeCoreStream } from './coreStream';

const env = (seq: number, kind = 'heartbeat', payload: unknown = { running_ops: [] }) => ({
  seq,
  ts: 0,
  event: { kind, payload },
});

afterEach(() => resetCoreStream());

describe('sequence check and kind filter', () => {
  const run = (envelopes: ReturnType<typeof env>[]) => {
    const seen = { gaps: [] as [number, number][], unhandled: [] as string[], events: [] as string[] };
    configureCoreStream({
      event: (e) => seen.events.push(e.kind),
      seqGap: (a, b) => seen.gaps.push([a, b]),
      unhandled: (k) => seen.unhandled.push(k),
    });
    envelopes.forEach(handleEnvelope);
    return seen;
  };

  it.each([
    { name: '5, 6, 8: one gap 6 → 8', seqs: [5, 6, 8], gaps: [[6, 8]] },
    { name: 'the first envelope (41) is no gap', seqs: [41], gaps: [] },
    { name: 'a repeat is a gap, then counting goes on from it', seqs: [3, 4, 4, 5], gaps: [[4, 4]] },
    { name: 'a step back is a gap', seqs: [10, 7, 8], gaps: [[10, 7]] },
  ])('$name', ({ seqs, gaps }) => {
    const seen = run(seqs.map((s) => env(s)));
    expect(seen.gaps).toEqual(gaps);
    expect(seen.events).toHaveLength(seqs.length);
  });

  it('an unknown kind is dropped but uses up its seq', () => {
    const seen = run([env(8), env(9, 'camera_attached'), env(10)]);
    expect(seen.unhandled).toEqual(['camera_attached']);
    expect(seen.events).toEqual(['heartbeat', 'heartbeat']);
    expect(seen.gaps).toEqual([]);
  });

  it('the subscription delivers shell events and releases once', async () => {
    const fake = installTestShell();
    const seen: number[] = [];
    configureCoreStream({ event: () => seen.push(1), seqGap() {}, unhandled() {} });
    const release = await subscribeCoreStream();
    fake.emitState('heartbeat', {});
    release();
    release();
    fake.emitState('heartbeat', {});
    expect(seen).toEqual([1]);
    expect(fake.listenerCount('state')).toBe(0);
  });
});

describe('the page router', () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = installTestShell();
    freshPinia();
    configurePageStream();
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2024-05-01T10:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  it('routes each kind to its store action', () => {
    const scan = useScanStore();
    const spies = {
      onProgress: vi.spyOn(scan, 'onProgress'),
      onManifest: vi.spyOn(scan, 'onManifest'),
      onPreviewGroups: vi.spyOn(scan, 'onPreviewGroups'),
      onScanFinishedEvent: vi.spyOn(scan, 'onScanFinishedEvent'),
      onOpsChanged: vi.spyOn(scan, 'onOpsChanged'),
    };
    const progress = { stage: 'hash', done: 1, total: 4 };
    const manifest = { file_count: 4, total_bytes: 10, date_min: null, date_max: null, skipped: 0 };
    const done = { file_count: 4, group_count: 1, reclaimable_bytes: 5 };
    [
      env(0, 'scan_stage', progress),
      env(1, 'scan_manifest', manifest),
      env(2, 'scan_groups', []),
      env(3, 'scan_done', done),
      env(4, 'scan_cancelled', { partial_file_count: 2, partial_group_count: 0 }),
      env(5, 'ops_changed', []),
    ].forEach(handleEnvelope);
    expect(spies.onProgress).toHaveBeenCalledWith(progress);
    expect(spies.onManifest).toHaveBeenCalledWith(manifest);
    expect(spies.onPreviewGroups).toHaveBeenCalledWith([]);
    expect(spies.onScanFinishedEvent.mock.calls).toEqual([['done', done], ['cancelled']]);
    expect(spies.onOpsChanged).toHaveBeenCalledWith([]);
    expect(scan.hashTotal).toBe(4);
  });

  it('a heartbeat only stamps lastHeartbeatTs', () => {
    const app = useAppStore();
    const before = JSON.stringify({ ...app.$state, lastHeartbeatTs: 0 });
    handleEnvelope(env(0, 'heartbeat', { running_ops: ['scan-1-0000'] }));
    expect(app.lastHeartbeatTs).toBe(Date.now());
    expect(JSON.stringify({ ...app.$state, lastHeartbeatTs: 0 })).toBe(before);
  });

  it('delete progress is checked and its values used even when it breaks the contract', async () => {
    const review = useReviewStore();
    const spy = vi.spyOn(review, 'onDeleteProgress');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    handleEnvelope(env(0, 'delete_progress', { done: 2, total: 5 }));
    handleEnvelope(env(1, 'delete_progress', { done: -1, total: 5 }));
    expect(spy.mock.calls).toEqual([
      [2, 5],
      [-1, 5],
    ]);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'telemetry_error').map((c) => c.args.errorCode)).toEqual(['contract']);
  });

  it('seq 5, 6, 8 shows the gap toast once; 3 s later none; 11 s after the toast again', () => {
    const app = useAppStore();
    const gapToasts = () => app.toasts.filter((t) => t.msg === GAP_TOAST).length;
    [5, 6, 8].forEach((s) => handleEnvelope(env(s)));
    expect(gapToasts()).toBe(1);
    vi.advanceTimersByTime(3000);
    handleEnvelope(env(20));
    expect(gapToasts()).toBe(1);
    vi.advanceTimersByTime(8000);
    handleEnvelope(env(30));
    expect(app.toasts.map((t) => t.msg)).toEqual([GAP_TOAST]);
  });

  it.each([
    { known: 3, completed: 3, count: 3, status: '' },
    { known: 3, completed: 5, count: 5, status: 'Received 2 photos — scan inbox to clean up' },
    { known: 5, completed: 2, count: 5, status: '' },
  ])('transfer progress $completed with $known known', ({ known, completed, count, status }) => {
    const transfer = useTransferStore();
    transfer.receivedCount = known;
    handleEnvelope(env(0, 'transfer_progress', { completed, total: 9 }));
    expect(transfer.receivedCount).toBe(count);
    expect(useAppStore().statusText).toBe(status);
  });

  it.each([
    { code: 'engine_panic', label: 'Engine panic' },
    { code: 'db_locked', label: 'Engine error (db_locked)' },
  ])('engine error $code', async ({ code, label }) => {
    const app = useAppStore();
    handleEnvelope(env(0, 'engine_error', { code, message: 'boom', location: 'pipeline.rs:12', ts: 1 }));
    const line = `${label} @ pipeline.rs:12: boom`;
    expect([app.statusText, app.statusError]).toEqual([line, true]);
    expect(app.toasts.map((t) => t.msg)).toEqual([`${label}: boom`]);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'telemetry_error').map((c) => c.args)).toEqual([
      { errorCode: code, context: line },
    ]);
  });
});
