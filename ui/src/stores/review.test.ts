import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, settleTurn } from '../testing/testSupport';
import type { KeepDecisionHit, ScanSessionData } from '../api/types';
import { useKeepPolicyStore } from './keepPolicy';
import { GROUP_LOAD_TIMEOUT_MS, KEEP_MEMORY_SAME_TURN_PHOTOS, KEEP_ONE_TEXT, STATE_SAVE_DELAY_MS } from './review';
import { FOLDER, group, install, pathOf, photo, setup, shapes } from '../testing/reviewFixtures';

const fail = (text: string) => () => {
  throw text;
};
const recommended = { recommended: true };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('installing a scan result', () => {
  it('marks each group by the policy, records the totals and asks for the keep memory of every photo', async () => {
    const s = setup();
    const g2 = group([photo('c'), photo('d', 1000, recommended), photo('e', 1000, recommended)]);
    s.review.setScanResult([photo('x'), ...g2.photos], [group('a b'), g2], FOLDER, [], 'sess-9');
    expect(shapes(s.review.groups)).toEqual(['a b|0', 'c d e|1,2']);
    expect(s.review.origTotals).toEqual([2, 3]);
    expect([s.review.sessionId, s.review.roots, s.review.lastScan]).toEqual([
      'sess-9',
      [FOLDER],
      // What the marks would free (b and c), not the native figure beside each group.
      { fileCount: 4, groupCount: 2, freed: 2000, folder: FOLDER },
    ]);
    await settle();
    expect(s.argsOf('load_keep_decisions')).toEqual([
      { folder: FOLDER, photos: ['a', 'b', 'c', 'd', 'e'].map((n) => [pathOf(n), 1000]) },
    ]);
  });

  it.each([
    { name: 'given roots', roots: ['/a', '', '/b'], folder: FOLDER, want: ['/a', '/b'] },
    { name: 'no roots: the folder', roots: [], folder: FOLDER, want: [FOLDER] },
    { name: 'no roots and no folder', roots: [], folder: '', want: [] },
  ])('roots with $name', ({ roots, folder, want }) => {
    const s = setup();
    s.review.setScanResult([], [group('a b')], folder, roots);
    expect([s.review.roots, s.review.sessionId]).toEqual([want, '']);
  });

  it('clears the live groups and what belonged to the earlier result', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 1);
    s.review.recordRemoved([pathOf('z')]);
    s.review.showPreview([group('p q')]);
    s.review.setScanResult([], [group('c d')], FOLDER, [], '');
    expect([s.review.previewActive, s.review.previewGroups, s.review.removedPaths, s.review.touchedPaths.size]).toEqual([
      false,
      [],
      [],
      0,
    ]);
  });
});

describe('keep memory after a scan', () => {
  const hits = (...pairs: [string, boolean][]): KeepDecisionHit[] => pairs.map(([n, keep]) => ({ path: pathOf(n), keep }));

  it.each([
    {
      name: 'one kept decision in a group of five keeps that photo alone',
      answer: hits(['d', true]),
      want: ['a b c d e|3', 'f g|0', 'h i|0'],
      restored: 1,
      status: 'Restored your choices for 1 group from the last review',
    },
    {
      name: 'decisions that all say drop leave the computed set',
      answer: hits(['a', false], ['b', false]),
      want: ['a b c d e|0', 'f g|0', 'h i|0'],
      restored: 0,
      status: '',
    },
    {
      name: 'two restored groups are counted in the plural',
      answer: hits(['b', true], ['c', true], ['g', true], ['h', false]),
      want: ['a b c d e|1,2', 'f g|1', 'h i|0'],
      restored: 2,
      status: 'Restored your choices for 2 groups from the last review',
    },
  ])('$name', async ({ answer, want, restored, status }) => {
    const s = setup({ load_keep_decisions: () => answer });
    await install(s, [group('a b c d e'), group('f g'), group('h i')]);
    expect(shapes(s.review.groups)).toEqual(want);
    expect([s.app.statusText, s.review.memoryRestored, s.review.memoryFolder]).toEqual([
      status,
      restored,
      restored ? FOLDER : '',
    ]);
    // Restored sets are neither sent as overrides nor saved.
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS * 2);
    await settle();
    expect([s.count('set_user_overrides'), s.count('save_scan_session_state')]).toEqual([0, 0]);
  });

  it('reports the restore with its counts', async () => {
    const s = setup({ load_keep_decisions: () => hits(['b', true]) });
    await install(s, [group('a b'), group('c d')]);
    expect(s.argsOf('telemetry_capture')).toContainEqual({ event: 'keep_memory_restored', props: { groups: '1', total: '2' } });
  });

  it('a failed read warns and keeps the computed sets', async () => {
    const s = setup({ load_keep_decisions: fail('db locked') });
    await install(s, [group('a b')]);
    expect(shapes(s.review.groups)).toEqual(['a b|0']);
    expect(console.warn).toHaveBeenCalledWith('[keep-memory] load failed:', 'db locked');
  });

  it('a big result asks once it is drawn, a small one in its install turn; both are restored', async () => {
    let frame: FrameRequestCallback | undefined;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => ((frame = cb), 1));
    for (const photos of [KEEP_MEMORY_SAME_TURN_PHOTOS, KEEP_MEMORY_SAME_TURN_PHOTOS + 1]) {
      frame = undefined;
      const s = setup({ load_keep_decisions: () => hits(['p1', true]) });
      const names = Array.from({ length: photos }, (_, i) => `p${i}`);
      const groups = [group(names.slice(0, 2).join(' ')), group(names.slice(2).join(' '))];
      s.review.setScanResult(groups.flatMap((g) => g.photos), groups, FOLDER, [FOLDER], 'sess-1');
      await settle();
      const big = photos > KEEP_MEMORY_SAME_TURN_PHOTOS;
      expect(s.count('load_keep_decisions'), `${photos} photos, before a frame`).toBe(big ? 0 : 1);
      if (big) {
        frame!(0);
        await settleTurn();
      }
      expect(s.count('load_keep_decisions'), `${photos} photos`).toBe(1);
      expect(s.argsOf('load_keep_decisions')[0]?.photos, `${photos} photos`).toHaveLength(photos);
      expect([...(s.review.groups[0]?.keepIdxs ?? [])], `${photos} photos`).toEqual([1]);
    }
    vi.unstubAllGlobals();
  });

  it('a big result replaced before it is drawn never asks', async () => {
    let frame: FrameRequestCallback | undefined;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => ((frame = cb), 1));
    const s = setup();
    const names = Array.from({ length: KEEP_MEMORY_SAME_TURN_PHOTOS + 1 }, (_, i) => `p${i}`);
    s.review.setScanResult([], [group(names.join(' '))], FOLDER);
    await settle();
    s.review.setScanResult([], [group('a b')], FOLDER);
    await settle();
    frame!(0);
    await settleTurn();
    expect(s.argsOf('load_keep_decisions').map((a) => (a.photos as unknown[]).length)).toEqual([2]);
    vi.unstubAllGlobals();
  });

  it('a late answer for an earlier result changes nothing', async () => {
    let answer: (v: KeepDecisionHit[]) => void = () => {};
    const s = setup({ load_keep_decisions: () => new Promise((resolve) => (answer = resolve)) });
    s.review.setScanResult([], [group('a b')], FOLDER);
    await settle();
    s.review.setScanResult([], [group('a b')], FOLDER);
    const first = answer;
    await settle();
    first(hits(['b', true]));
    await settle();
    expect(shapes(s.review.groups)).toEqual(['a b|0']);
    answer(hits(['b', true]));
    await settle();
    expect(shapes(s.review.groups)).toEqual(['a b|1']);
  });
});

describe('installing a saved session', () => {
  const session = (keeps: number[][], removed: string[] = []): ScanSessionData => {
    const groups = [group('a b c'), group('d e'), group('f g h')];
    return {
      meta: { id: 'sess-7', folder: '/saved', file_count: 8, group_count: 3, reclaimable_bytes: 0, skipped: 0, created_ts: 0 },
      output: {
        files: [...groups.flatMap((g) => g.photos), photo('loose')],
        groups,
        file_count: 9,
        group_count: 3,
        skipped: 0,
        scan_ms: 0,
        hash_ms: 0,
        profiling: [],
        config: {} as ScanSessionData['output']['config'],
        pipeline_report: null,
        notice: null,
      },
      keeps,
      removed: removed.map(pathOf),
    };
  };

  it.each([
    { name: 'matching keeps are applied', keeps: [[2], [0, 1], [1]], removed: [], want: ['a b c|2', 'd e|0,1', 'f g h|1'] },
    { name: 'one entry fewer than the groups: every group computed', keeps: [[2], [1]], removed: [], want: ['a b c|0', 'd e|0', 'f g h|0'] },
    { name: 'positions outside a group: that group computed', keeps: [[5, 9], [1], [1]], removed: [], want: ['a b c|0', 'd e|1', 'f g h|1'] },
    {
      name: 'removed photos: a one-photo group stays, an emptied group goes, keeps refer to what is left',
      keeps: [[0], [1]],
      removed: ['b', 'c', 'd', 'e'],
      want: ['a|0', 'f g h|1'],
    },
  ])('$name', ({ keeps, removed, want }) => {
    const s = setup();
    s.review.openDetail(1, 1);
    s.review.applySession(session(keeps, removed));
    expect(shapes(s.review.groups)).toEqual(want);
    expect(s.review.origTotals).toEqual(want.map((w) => w.split('|')[0]!.split(' ').length));
    expect(s.review.files).toHaveLength(9 - removed.length);
    expect([s.review.cmpGi, s.review.detailOpen]).toEqual([null, false]);
  });

  it('takes the session id, its folder as the only root and its removed paths; the keep memory is not read', async () => {
    const s = setup();
    s.review.applySession(session([], ['b']));
    await settle();
    expect([s.review.sessionId, s.review.roots, s.review.removedPaths, s.review.lastScan]).toEqual([
      'sess-7',
      ['/saved'],
      [pathOf('b')],
      { fileCount: 8, groupCount: 3, freed: 4000, folder: '/saved' },
    ]);
    expect(s.count('load_keep_decisions')).toBe(0);
  });
});

describe('another result', () => {
  const saved = (): ScanSessionData => {
    const groups = [group('s1 s2'), group('s3 s4')];
    return {
      meta: { id: 'sess-8', folder: '/saved', file_count: 4, group_count: 2, reclaimable_bytes: 0, skipped: 0, created_ts: 0 },
      output: { files: groups.flatMap((g) => g.photos), groups, file_count: 4, group_count: 2 } as ScanSessionData['output'],
      keeps: [],
      removed: [],
    };
  };

  it.each([
    { name: 'a scan result', install: (s: ReturnType<typeof setup>) => s.review.setScanResult([], [group('n1 n2'), group('n3 n4')], '/new') },
    { name: 'a saved scan', install: (s: ReturnType<typeof setup>) => s.review.applySession(saved()) },
  ])('$name takes along what named the earlier groups by position', async ({ install: next }) => {
    const s = setup();
    await install(s, [group('a b'), group('c d')]);
    s.review.resetGroupLoad(1, 2);
    s.review.openDeleteConfirm(1);
    next(s);
    expect([s.review.groupLoads.size, s.review.deleteCtx, s.app.modal]).toEqual([0, null, null]);
    // The earlier group's tile timer never marks the new group at its position as loaded.
    vi.advanceTimersByTime(GROUP_LOAD_TIMEOUT_MS);
    expect(s.review.groupLoadDone(1)).toBe(false);
  });
});

describe('live groups', () => {
  it('stand in for the result while shown; a later event replaces or merges them', async () => {
    const s = setup();
    await install(s, [group('r1 r2')]);
    s.review.showPreview([group('a b')]);
    expect([s.review.previewActive, s.review.liveShown, shapes(s.review.effectiveGroups)]).toEqual([true, true, ['a b|']]);
    s.review.toggleKeep(0, 1);
    s.review.showPreview([group('b c')]);
    expect(shapes(s.review.effectiveGroups)).toEqual(['b c|0']);
    s.review.showPreview([group('a b c'), group('x y')]);
    expect(shapes(s.review.effectiveGroups)).toEqual(['a b c|', 'x y|']);
    expect(shapes(s.review.groups)).toEqual(['r1 r2|0']);
  });

  it('a selection beyond the live list is cleared', () => {
    const s = setup();
    s.review.selectGroup(1);
    s.review.showPreview([group('a b'), group('c d')]);
    expect(s.review.cmpGi).toBe(1);
    s.review.selectGroup(2);
    s.review.showPreview([group('a b c d'), group('e f')]);
    expect(s.review.cmpGi).toBeNull();
  });
});

describe('keep toggles', () => {
  it('refuses to untick the only kept photo: no override, no save', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 0);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS);
    await settle();
    expect([s.app.statusText, shapes(s.review.groups)]).toEqual([KEEP_ONE_TEXT, ['a b|0']]);
    expect([s.count('set_user_overrides'), s.count('track_keep_changed'), s.count('save_scan_session_state')]).toEqual([0, 0, 0]);
  });

  it('ticking photo 3 of group 2 sends one pair per photo of that group and tracks the change', async () => {
    const s = setup();
    await install(s, [group('a b'), group('c d e')]);
    s.review.toggleKeep(1, 2);
    await settle();
    expect(s.app.statusText).toBe('Group 2: kept photo 3');
    expect(s.argsOf('set_user_overrides')).toEqual([
      { overrides: [[pathOf('c'), true], [pathOf('d'), false], [pathOf('e'), true]] },
    ]);
    expect(s.count('track_keep_changed')).toBe(1);
    s.review.toggleKeep(1, 0);
    expect([s.app.statusText, shapes(s.review.groups)[1]]).toEqual(['Group 2: unkept photo 1', 'c d e|2']);
    expect([...s.review.touchedPaths]).toEqual([pathOf('e'), pathOf('c')]);
  });

  it('a group without a set starts from position 0; the summary and isKept follow', async () => {
    const s = setup();
    await install(s, [group([photo('a', 100), photo('b', 200), photo('c', 400)])]);
    s.review.groups[0]!.keepIdxs = undefined;
    expect([s.review.isKept(0, 0), s.review.isKept(0, 2), s.review.sim.files_to_delete]).toEqual([true, false, 2]);
    s.review.toggleKeep(0, 2);
    expect([s.review.isKept(0, 2), s.review.sim.files_to_delete, s.review.sim.reclaimable_bytes]).toEqual([true, 1, 200]);
    expect([s.review.isKept(5, 0), s.review.isKept(0, 7)]).toEqual([false, false]);
  });

  it('failed override and track calls leave the choice made', async () => {
    const s = setup({ set_user_overrides: fail('db'), track_keep_changed: fail('off') });
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 1);
    await settle();
    expect(shapes(s.review.groups)).toEqual(['a b|0,1']);
  });

  it('a toggle of a group or photo that does not exist does nothing', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.toggleKeep(3, 0);
    s.review.toggleKeep(0, 2);
    expect([s.count('set_user_overrides'), s.app.statusText]).toEqual([0, '']);
  });
});

describe('saving', () => {
  it('three quick toggles give one save 1200 ms after the last, then the keep memory of touched groups', async () => {
    const s = setup();
    await install(s, [group('a b c'), group('d e'), group('f g')]);
    s.review.removedPaths = [pathOf('z')];
    s.review.toggleKeep(0, 2);
    vi.advanceTimersByTime(1000);
    s.review.toggleKeep(0, 1);
    vi.advanceTimersByTime(1000);
    s.review.toggleKeep(2, 1);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS - 1);
    await settle();
    expect(s.count('save_scan_session_state')).toBe(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(s.argsOf('save_scan_session_state')).toEqual([{ id: 'sess-1', keeps: [[0, 1, 2], [0], [0, 1]], removed: [pathOf('z')] }]);
    expect(s.argsOf('save_keep_decisions')).toEqual([
      {
        folder: FOLDER,
        decisions: [
          [pathOf('a'), 1000, true],
          [pathOf('b'), 1000, true],
          [pathOf('c'), 1000, true],
          [pathOf('f'), 1000, true],
          [pathOf('g'), 1000, true],
        ],
      },
    ]);
    expect(s.review.touchedPaths.size).toBe(0);
  });

  it('a flush saves the session state only when it differs from what the store holds', async () => {
    const s = setup({ load_keep_decisions: () => [{ path: pathOf('d'), keep: true }] });
    await install(s, [group('a b'), group('c d')]);
    // The keep memory changed the second group's keep after the install.
    await s.review.flushState();
    await s.review.flushState();
    s.review.toggleKeep(0, 1);
    s.review.toggleKeep(0, 1);
    await s.review.flushState();
    s.review.recordRemoved([pathOf('z')]);
    await settle();
    await s.review.flushState();
    expect(s.argsOf('save_scan_session_state')).toEqual([
      { id: 'sess-1', keeps: [[0], [1]], removed: [] },
      { id: 'sess-1', keeps: [[0], [1]], removed: [pathOf('z')] },
    ]);
  });

  it.each([
    { name: 'an untouched scan result', saved: false },
    { name: 'a saved scan just opened', saved: true },
  ])('$name sends no state save before a scan', async ({ saved }) => {
    const s = setup();
    if (saved) {
      s.review.applySession({
        meta: { id: 'sess-7', folder: FOLDER, file_count: 2, group_count: 1, reclaimable_bytes: 0, skipped: 0, created_ts: 0 },
        output: { files: group('a b').photos, groups: [group('a b')] } as ScanSessionData['output'],
        keeps: [[1]],
        removed: [pathOf('z')],
      });
    } else {
      await install(s, [group('a b'), group('c d')]);
    }
    await s.review.flushState();
    expect(s.count('save_scan_session_state')).toBe(0);
  });

  it('a failed state save is tried again by the next flush', async () => {
    let failing = true;
    const s = setup({
      save_scan_session_state: () => {
        if (failing) throw 'busy';
        return null;
      },
    });
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 1);
    await s.review.flushState();
    failing = false;
    await s.review.flushState();
    expect(s.count('save_scan_session_state')).toBe(2);
  });

  it('without a session id no save is scheduled; a flush still writes the keep memory', async () => {
    const s = setup();
    await install(s, [group('a b')], { sessionId: '' });
    s.review.toggleKeep(0, 1);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS * 3);
    await settle();
    expect(s.count('save_scan_session_state') + s.count('save_keep_decisions')).toBe(0);
    await s.review.flushState();
    expect([s.count('save_scan_session_state'), s.count('save_keep_decisions')]).toEqual([0, 1]);
  });

  it('the session keeps read a group without a set as nothing', async () => {
    const s = setup();
    await install(s, [group('a b'), group('c d')]);
    s.review.groups[1]!.keepIdxs = undefined;
    await s.review.flushState();
    expect(s.argsOf('save_scan_session_state')[0]?.keeps).toEqual([[0], []]);
  });

  it('a failed state save warns and the keep memory is still written', async () => {
    const s = setup({ save_scan_session_state: fail('disk full') });
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 1);
    await s.review.flushState();
    expect(console.warn).toHaveBeenCalledWith('[sessions] state save failed:', 'disk full');
    expect(s.count('save_keep_decisions')).toBe(1);
  });

  it('a failed keep-memory save keeps the touched paths for the next flush', async () => {
    let failing = true;
    const s = setup({
      save_keep_decisions: () => {
        if (failing) throw 'locked';
        return null;
      },
    });
    await install(s, [group('a b'), group('c d')]);
    s.review.toggleKeep(1, 1);
    await s.review.flushState();
    expect(s.review.touchedPaths.size).toBe(1);
    expect(console.warn).toHaveBeenCalledWith('[keep-memory] save failed:', 'locked');
    failing = false;
    await s.review.flushState();
    const sent = s.argsOf('save_keep_decisions').map((a) => a.decisions);
    expect(sent).toEqual([sent[0], sent[0]]);
    expect(s.review.touchedPaths.size).toBe(0);
  });

  it('a path touched while the keep memory is being saved waits for the next save', async () => {
    let release: () => void = () => {};
    const s = setup({ save_keep_decisions: () => new Promise<null>((r) => (release = () => r(null))) });
    await install(s, [group('a b'), group('c d')]);
    s.review.toggleKeep(0, 1);
    const flushing = s.review.flushState();
    await settle();
    s.review.toggleKeep(1, 1);
    release();
    await flushing;
    expect([...s.review.touchedPaths]).toEqual([pathOf('b'), pathOf('d')]);
  });

  it('resetting drops a pending save; a flush without groups sends nothing', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 1);
    s.review.resetResults();
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS);
    await s.review.flushState();
    expect(s.count('save_scan_session_state') + s.count('save_keep_decisions')).toBe(0);
  });

  it('an engine trial\'s choice marks its group touched and is saved like a toggle', async () => {
    const s = setup();
    await install(s, [group('a b'), group('c d')]);
    s.review.groups[1]!.keepIdxs = new Set([1]);
    s.review.markTouched(s.review.groups[1]!);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS);
    await settle();
    expect(s.argsOf('save_scan_session_state')[0]?.keeps).toEqual([[0], [1]]);
    expect(s.argsOf('save_keep_decisions')[0]?.decisions).toEqual([
      [pathOf('c'), 1000, false],
      [pathOf('d'), 1000, true],
    ]);
  });

  it('recordRemoved and forgetRemoved keep the moved paths in order and save each change at once', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.recordRemoved([]);
    s.review.recordRemoved([pathOf('x'), pathOf('y')]);
    s.review.recordRemoved([pathOf('z')]);
    s.review.forgetRemoved([pathOf('y')]);
    expect(s.review.removedPaths).toEqual([pathOf('x'), pathOf('z')]);
    await settle();
    const removed = () => s.argsOf('save_scan_session_state').map((a) => a.removed);
    expect(removed()).toEqual([
      [pathOf('x'), pathOf('y')],
      [pathOf('x'), pathOf('y'), pathOf('z')],
      [pathOf('x'), pathOf('z')],
    ]);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS);
    await settle();
    expect(removed()).toHaveLength(3);
  });
});

describe('re-marking and forgetting', () => {
  const rawGroups = () => [group([photo('a'), photo('b', 1000, { extension: 'cr3' })]), group('c d')];

  it('without groups it only says so', () => {
    const s = setup();
    s.review.reapplyPolicy();
    expect(s.app.statusText).toBe('No groups loaded — run a scan first');
  });

  it.each([
    {
      preset: 'raw-over-jpeg',
      want: ['a b|1', 'c d|0'],
      status: 'Keep rule applied (Keep RAW, drop the JPEGs) — re-marked 2 groups',
      reported: 'raw-over-jpeg',
      saves: 1,
    },
    // The same keeps as the store already holds: nothing to save. The hand-made mark of the
    // first group goes back to the count's.
    { preset: '', want: ['a b|0', 'c d|0'], status: 'No keep rule — re-marked 1 group by the keep count', reported: 'custom', saves: 0 },
  ])('applyKeepRule("$preset") re-marks every group without sending overrides', async ({ preset, want, status, reported, saves }) => {
    const s = setup();
    await install(s, rawGroups());
    s.review.toggleKeep(1, 1);
    const overrides = s.count('set_user_overrides');
    s.review.applyKeepRule(preset);
    expect(shapes(s.review.groups)).toEqual(want);
    expect(s.app.statusText).toBe(status);
    await settle();
    expect(s.argsOf('telemetry_capture')).toContainEqual({ event: 'keep_policy_applied', props: { mode: 'one', preset: reported } });
    expect(s.count('set_user_overrides')).toBe(overrides);
    expect(s.review.touchedPaths.size).toBe(1);
    vi.advanceTimersByTime(STATE_SAVE_DELAY_MS);
    await settle();
    expect(s.count('save_scan_session_state')).toBe(saves);
  });

  it('custom rules are named so; a policy without rules says it has none, whatever its mode', async () => {
    const s = setup();
    await install(s, [group('a b c d'), group('e f g h')]);
    const kp = useKeepPolicyStore();
    kp.policy.mode = 'dynamic';
    s.review.reapplyPolicy();
    expect(s.app.statusText).toBe('No keep rule — re-marked 2 groups by the keep count');
    kp.policy.rules = [{ id: 'x', field: 'iso', op: 'lte', value: '100', action: 'keep' }];
    s.review.reapplyPolicy();
    expect(s.app.statusText).toBe('Keep rule applied (Custom rules) — no marks changed');
  });

  it('"Ignore files under 200 KB" leaves the small copies in place: the marks and the purge count change', async () => {
    const s = setup();
    const small = (name: string) => photo(name, 66 * 1024);
    await install(s, [
      group([photo('orig1', 3_000_000), small('copy1'), small('copy1b')]),
      group([photo('orig2', 3_000_000), photo('big2', 2_000_000)]),
      group([small('tiny3'), small('tiny3b')]),
    ]);
    expect(s.review.sim.files_to_delete).toBe(4);
    s.review.applyKeepRule('skip-previews');
    expect(shapes(s.review.groups)).toEqual(['orig1 copy1 copy1b|0,1,2', 'orig2 big2|0', 'tiny3 tiny3b|0,1']);
    expect(s.review.sim.files_to_delete).toBe(1);
    expect(s.review.sim.reclaimable_bytes).toBe(2_000_000);
    expect(s.app.statusText).toBe('Keep rule applied (Ignore files under 200 KB) — re-marked 2 groups');
    s.review.applyKeepRule('skip-previews');
    expect(s.app.statusText).toBe('Keep rule applied (Ignore files under 200 KB) — no marks changed');
  });

  it.each([
    { removed: 1, status: 'Forgot 1 saved choice for this folder' },
    { removed: 4, status: 'Forgot 4 saved choices for this folder' },
  ])('forgetting $removed decisions re-marks and says so', async ({ removed, status }) => {
    const s = setup({ load_keep_decisions: () => [{ path: pathOf('b'), keep: true }], forget_keep_decisions: () => removed });
    await install(s, [group('a b')]);
    s.review.toggleKeep(0, 0);
    expect(shapes(s.review.groups)).toEqual(['a b|1,0']);
    await s.review.forgetKeepMemory();
    expect(s.argsOf('forget_keep_decisions')).toEqual([{ folder: FOLDER }]);
    expect([shapes(s.review.groups), s.review.memoryRestored, s.review.memoryFolder, s.review.touchedPaths.size]).toEqual([
      ['a b|0'],
      0,
      '',
      0,
    ]);
    expect(s.app.statusText).toBe(status);
  });

  it('a failed forget says so and changes nothing else', async () => {
    const s = setup({ load_keep_decisions: () => [{ path: pathOf('b'), keep: true }], forget_keep_decisions: fail('locked') });
    await install(s, [group('a b')]);
    await s.review.forgetKeepMemory();
    expect([s.app.statusText, s.app.statusError, shapes(s.review.groups), s.review.memoryRestored]).toEqual([
      'Could not clear the saved choices — see the log for details',
      false,
      ['a b|1'],
      1,
    ]);
    expect(console.warn).toHaveBeenCalledWith('[keep-memory] forget failed:', 'locked');
  });
});

describe('views of the review', () => {
  const placed = (names: string, place: string | null, bytes: number) => group(names, { geo_place: place, reclaimable_bytes: bytes });

  it.each([
    { sort: 'freed', place: null, want: [1, 3, 0, 2] },
    { sort: 'count', place: null, want: [2, 1, 0, 3] },
    { sort: 'name', place: null, want: [0, 1, 2, 3] },
    { sort: 'freed', place: 'Taipei', want: [1, 0] },
    { sort: 'count', place: 'Kyoto', want: [2] },
    { sort: 'freed', place: 'Nowhere', want: [] },
  ])('sort $sort, place $place lists positions $want', async ({ sort, place, want }) => {
    const s = setup();
    await install(s, [placed('a b', 'Taipei', 10), placed('c d e', 'Taipei', 90), placed('f g h i', 'Kyoto', 5), placed('j k', null, 90)]);
    s.review.sort = sort as 'freed';
    s.review.geoFilter = place;
    expect(s.review.visibleGroups.map((l) => l.gi)).toEqual(want);
    expect(s.review.visibleGroups.every((l) => l.g === s.review.groups[l.gi])).toBe(true);
  });

  it('places are counted over the result only, most first, ties in order of appearance', async () => {
    const s = setup();
    await install(s, [placed('a b', 'Kyoto', 1), placed('c d', 'Taipei', 1), placed('e f', 'Taipei', 1), placed('g h', 'Nara', 1), placed('i j', '', 1)]);
    s.review.showPreview([placed('x y', 'Nara', 1)]);
    expect(s.review.geoPlaces).toEqual([
      { place: 'Taipei', count: 2 },
      { place: 'Kyoto', count: 1 },
      { place: 'Nara', count: 1 },
    ]);
  });

  it('the summary counts kept photos per group; an empty set counts position 0', async () => {
    const s = setup();
    const sizes = (...n: number[]) => n.map((b, i) => photo(`p${b}-${i}`, b));
    await install(s, [group(sizes(100, 200, 300)), group(sizes(1000, 2000)), group(sizes(5, 6))], { loose: [photo('solo', 50)] });
    s.review.groups[0]!.keepIdxs = new Set([2, 1]);
    s.review.groups[1]!.keepIdxs = new Set();
    s.review.groups[2]!.keepIdxs = new Set([0, 9]);
    expect(s.review.sim).toEqual({
      before: { file_count: 8, total_bytes: 3661 },
      after: { file_count: 6, total_bytes: 1555 },
      files_to_delete: 2,
      reclaimable_bytes: 2106,
    });
    expect(s.review.freedTotal).toBe(15_000);
  });

  it('the summary follows every replaced keep set and photo list; the rail order ignores keep changes', async () => {
    const s = setup();
    await install(s, [group([photo('a', 100), photo('b', 200)]), group([photo('c', 400), photo('d', 800)])]);
    const order = s.review.visibleGroups;
    expect(s.review.sim.reclaimable_bytes).toBe(1000);
    s.review.toggleKeep(1, 1);
    expect(s.review.sim.reclaimable_bytes).toBe(200);
    s.review.groups[0]!.keepIdxs = new Set([1]);
    expect(s.review.sim.reclaimable_bytes).toBe(100);
    s.review.groups[0]!.photos = [photo('b', 200)];
    s.review.groups[0]!.keepIdxs = new Set([0]);
    expect([s.review.sim.files_to_delete, s.review.sim.reclaimable_bytes]).toEqual([0, 0]);
    expect(s.review.visibleGroups).toBe(order);
  });
});

describe('selection and tile loading', () => {
  it('openCompare opens the detail; openDetail keeps the photo of the same group unless given', () => {
    const s = setup();
    s.review.openCompare(2);
    expect([s.review.cmpGi, s.review.cmpPi, s.review.detailOpen]).toEqual([2, 0, true]);
    s.review.selectPhoto(3);
    s.review.closeDetail();
    s.review.openDetail(2);
    expect([s.review.cmpPi, s.review.detailOpen]).toEqual([3, true]);
    s.review.openDetail(1);
    expect(s.review.cmpPi).toBe(0);
    s.review.openDetail(1, 4);
    expect(s.review.cmpPi).toBe(4);
    s.review.closeCompare();
    expect([s.review.cmpGi, s.review.cmpPi, s.review.detailOpen]).toEqual([null, 0, false]);
  });

  it('counts a group\'s tiles and completes them after 15 s', () => {
    const s = setup();
    s.review.resetGroupLoad(0, 2);
    s.review.resetGroupLoad(1, 0);
    s.review.markGroupTileLoaded(0);
    expect([s.review.groupLoadDone(0), s.review.groupLoadDone(1), s.review.groupLoadDone(9)]).toEqual([false, false, false]);
    s.review.markGroupTileLoaded(0);
    s.review.markGroupTileLoaded(0);
    expect(s.review.groupLoads.get(0)).toEqual({ loaded: 2, total: 2 });
    vi.advanceTimersByTime(14_999);
    expect(s.review.groupLoadDone(1)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(s.review.groupLoads.get(1)).toEqual({ loaded: 1, total: 1 });
  });

  it('after a batch delete new counts start complete for 2 s; a reset cancels every timer', () => {
    const s = setup();
    s.review.suppressGroupResetUntil = Date.now() + 2000;
    s.review.resetGroupLoad(0, 5);
    expect(s.review.groupLoadDone(0)).toBe(true);
    vi.advanceTimersByTime(2000);
    s.review.resetGroupLoad(1, 5);
    s.review.resetResults();
    s.review.groupLoads.set(1, { loaded: 0, total: 5 });
    vi.advanceTimersByTime(20_000);
    expect(s.review.groupLoadDone(1)).toBe(false);
  });
});
