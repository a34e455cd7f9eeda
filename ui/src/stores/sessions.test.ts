import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pageDefaultConfig } from '../format/defaults';
import type { ScanSessionData, ScanSessionMeta } from '../api/types';
import type { FakeShell } from '../testing/shellFake';
import { commandsOf, deferred, freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from './app';
import { useReviewStore } from './review';
import { useScanStore } from './scan';
import { SESSION_GONE, useSessionsStore } from './sessions';

const meta = (id: string, files = 5): ScanSessionMeta => ({
  id,
  folder: `/photos/${id}`,
  file_count: files,
  group_count: 1,
  reclaimable_bytes: 10,
  skipped: 0,
  created_ts: 1_714_000_000,
});
const photo = (p: string) => ({ path: p, size: 10, modified_secs: 0, extension: 'jpg' });
function session(id: string, files = 5): ScanSessionData {
  const m = meta(id, files);
  return {
    meta: m,
    output: {
      files: [photo('/a'), photo('/b')],
      groups: [{ photos: [photo('/a'), photo('/b')], reclaimable_bytes: 10, auto_marked: false, algo: 'dhash' }],
      file_count: files,
      group_count: 1,
      skipped: 0,
      scan_ms: 1,
      hash_ms: 1,
      profiling: [],
      config: pageDefaultConfig(),
      pipeline_report: {},
      notice: null,
    },
    keeps: [[0]],
    removed: [],
  };
}

let fake: FakeShell;
function setup(items: ScanSessionMeta[] = [meta('s1'), meta('s2')]) {
  fake = installTestShell();
  fake.on('list_scan_sessions', () => items);
  fake.on('load_scan_session', (a) => session(a.id as string, items.find((i) => i.id === a.id)?.file_count));
  freshPinia();
  return { app: useAppStore(), review: useReviewStore(), scan: useScanStore(), sessions: useSessionsStore() };
}
const loads = () => fake.calls.filter((c) => c.cmd === 'load_scan_session').map((c) => c.args.id);

beforeEach(() => localStorage.clear());

describe('restore at start-up', () => {
  it.each([
    { files: 20_000, opened: true },
    { files: 20_001, opened: false },
  ])('a newest saved scan of $files photos is opened: $opened', async ({ files, opened }) => {
    const { app, review, sessions } = setup([meta('big', files), meta('old')]);
    await sessions.restore();
    expect(loads()).toEqual(opened ? ['big'] : []);
    expect(sessions.activeId).toBe(opened ? 'big' : '');
    // Opened quietly: no status message, the page stays home; the last-scan summary is set.
    expect([app.statusText, app.page]).toEqual(['', 'home']);
    expect(review.lastScan?.folder).toBe(opened ? '/photos/big' : undefined);
  });

  it('the opened saved scan is also what the scan details describe', async () => {
    const { review, scan, sessions } = setup([meta('last', 47)]);
    fake.on('load_scan_session', () => {
      const data = session('last', 47);
      data.output.skipped = 2;
      data.output.skipped_paths = ['/bad.jpg', '/empty.jpg'];
      data.output.skipped_reasons = ['not a regular file', 'empty, or too small to compare'];
      data.output.profiling = [{ name: 'scan.walk', millis: 12, count: 1 }];
      return data;
    });
    await sessions.restore();
    const last = review.lastScan!;
    expect([scan.scanCount, scan.scanGroups, scan.scanFreed]).toEqual([last.fileCount, last.groupCount, last.freed]);
    expect([scan.scanCount, scan.skipped, scan.skippedPaths, scan.perfDetail]).toEqual([2, 2, ['/bad.jpg', '/empty.jpg'], 'Walk 12ms']);
    expect([scan.skippedReasons, scan.folder]).toEqual([['not a regular file', 'empty, or too small to compare'], last.folder]);
  });

  it('with no saved scans nothing is opened', async () => {
    const { sessions } = setup([]);
    await sessions.restore();
    expect(loads()).toEqual([]);
  });

  it.each([
    { name: 'a scan running before the list', before: true },
    { name: 'a scan picked up while the list loads', before: false },
  ])('$name wins over the saved scan', async ({ before }) => {
    const { scan, sessions } = setup();
    const list = deferred<ScanSessionMeta[]>();
    fake.on('list_scan_sessions', () => list.promise);
    if (before) scan.scanning = true;
    const done = sessions.restore();
    await settle();
    scan.scanning = true;
    list.resolve([meta('s1')]);
    await done;
    expect(loads()).toEqual([]);
    expect(commandsOf(fake).includes('list_scan_sessions')).toBe(!before);
  });

  it('a result installed while the list loads wins too', async () => {
    const { review, sessions } = setup();
    const list = deferred<ScanSessionMeta[]>();
    fake.on('list_scan_sessions', () => list.promise);
    const done = sessions.restore();
    await settle();
    review.setScanResult(session('x').output.files, session('x').output.groups, '/x', ['/x']);
    list.resolve([meta('s1')]);
    await done;
    expect(loads()).toEqual([]);
  });
});

describe('open', () => {
  it('saves the review of the scan being left first, then installs the saved one and shows it', async () => {
    const { app, review, sessions } = setup();
    await sessions.refresh();
    const order: string[] = [];
    vi.spyOn(review, 'flushState').mockImplementation(async () => void order.push('flush'));
    fake.on('load_scan_session', (a) => {
      order.push('load');
      return session(a.id as string);
    });
    await sessions.open('s2');
    expect(order).toEqual(['flush', 'load']);
    expect([sessions.activeId, sessions.busy, app.page, review.cmpGi]).toEqual(['s2', false, 'review', 0]);
    expect(app.statusText).toBe('Loaded /photos/s2 · 5 photos · 1 group');
    expect(review.groups).toHaveLength(1);
  });

  it.each([
    { name: 'by the user', quiet: false },
    { name: 'at start-up', quiet: true },
  ])('a saved scan opened $name puts its folder in the folder box', async ({ quiet }) => {
    const { app, sessions } = setup();
    app.folder = '/somewhere/else';
    await sessions.open('s2', quiet);
    expect(app.folder).toBe('/photos/s2');
  });

  it('opening the scan already open does nothing; a second open while one runs is ignored', async () => {
    const { sessions } = setup();
    await sessions.open('s1');
    await sessions.open('s1');
    expect(loads()).toEqual(['s1']);
    const answer = deferred<ScanSessionData>();
    fake.on('load_scan_session', () => answer.promise);
    const first = sessions.open('s2');
    await settle();
    await sessions.open('s1', false);
    answer.resolve(session('s2'));
    await first;
    expect(loads()).toEqual(['s1', 's2']);
    expect(sessions.activeId).toBe('s2');
  });

  it('a saved scan dropped natively since the list: the chip goes and the message is set', async () => {
    const { review, sessions } = setup();
    await sessions.open('s1');
    await sessions.refresh();
    fake.on('load_scan_session', () => null);
    await sessions.open('s2');
    expect(sessions.items.map((i) => i.id)).toEqual(['s1']);
    expect(sessions.error).toBe(SESSION_GONE);
    expect([sessions.activeId, review.groups.length, sessions.busy]).toEqual(['s1', 1, false]);
  });

  it('a failing load keeps the review and reports the message', async () => {
    const { app, sessions } = setup();
    fake.on('load_scan_session', () => Promise.reject('database is locked'));
    await sessions.open('s1');
    expect([sessions.error, app.statusText, app.statusError, sessions.busy]).toEqual([
      'database is locked',
      'Could not load the saved scan: database is locked',
      true,
      false,
    ]);
  });
});

describe('refresh and forget', () => {
  it('a failing list empties it; a later success keeps the message and drops an open id no longer listed', async () => {
    const { sessions } = setup();
    await sessions.open('s1');
    fake.on('list_scan_sessions', () => Promise.reject('no database'));
    await sessions.refresh();
    expect([sessions.items, sessions.error, sessions.hasSessions]).toEqual([[], 'no database', false]);
    fake.on('list_scan_sessions', () => [meta('s2')]);
    await sessions.refresh();
    expect([sessions.items.length, sessions.error, sessions.activeId]).toEqual([1, 'no database', '']);
  });

  it.each([
    { name: 'the open scan empties the review', id: 's1', groups: 0, active: '' },
    { name: 'another scan leaves the review', id: 's2', groups: 1, active: 's1' },
  ])('forgetting $name', async ({ id, groups, active }) => {
    const { review, sessions } = setup();
    await sessions.refresh();
    await sessions.open('s1');
    await sessions.forget(id);
    expect(sessions.items.map((i) => i.id)).toEqual(['s1', 's2'].filter((x) => x !== id));
    expect([review.groups.length, sessions.activeId]).toEqual([groups, active]);
  });

  it('a failing delete keeps the list and says so', async () => {
    const { app, sessions } = setup();
    await sessions.refresh();
    fake.on('delete_scan_session', () => Promise.reject('busy'));
    await sessions.forget('s1');
    expect([sessions.items.length, app.statusText, app.statusError]).toEqual([2, 'Could not delete the saved scan: busy', true]);
  });
});
