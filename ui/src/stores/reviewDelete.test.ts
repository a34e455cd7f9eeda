import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../testing/testSupport';
import { fullCache, resetImageLoader, thumbCache } from '../images/images';
import type { FakeHandler } from '../testing/shellFake';
import { useScanStore } from './scan';
import { DELETE_BLOCKED_TEXT, REOPEN_AFTER_PURGE_MS, RESULT_CHANGED_TEXT, WAIT_FOR_SCAN_TEXT } from './reviewDelete';
import { FOLDER, group, install, pathOf, photo, setup, shapes, type Setup } from '../testing/reviewFixtures';

const fail = (text: string) => () => {
  throw text;
};
/** A delete that moves everything but the named photos. */
const failing = (...names: string[]): FakeHandler => (a) => {
  const failed = names.map(pathOf);
  return { deleted: (a.paths as string[]).filter((p) => !failed.includes(p)).length, failed };
};
const events = (s: Setup) => s.argsOf('telemetry_capture').map((a) => a as { event: string; props: Record<string, string> });
const errors = (s: Setup) => s.argsOf('telemetry_error');
const afterDelete = (s: Setup) => [s.review.deleteProgress, s.app.sbText, s.app.sbKind];
const IDLE = [{ done: 0, total: 0, visible: false }, 'Ready', ''];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

/** Asks for the batch purge and confirms it. */
async function purgeAll(s: Setup) {
  s.review.deleteAllNonKept();
  s.review.confirmPending();
  await settle();
}

/** Opens the one-group purge of group gi and confirms it. */
async function purgeGroup(s: Setup, gi: number) {
  s.review.openDeleteConfirm(gi);
  await s.review.confirmDelete();
}

describe('purging every group', () => {
  it('asks first, naming the count; Cancel moves nothing', async () => {
    const s = setup();
    await install(s, [group('a b c'), group('d e')]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.message).toBe('Move 3 files of 2 groups to the Trash (frees ~2.9 KB).');
    s.review.cancelPending();
    await settle();
    expect([s.review.pendingConfirm, s.count('delete_to_trash')]).toEqual([null, 0]);
    s.review.groups[0]!.keepIdxs = new Set([0, 1]);
    s.review.groups[1]!.keepIdxs = new Set([0]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.message).toBe('Move 2 files of 2 groups to the Trash (frees ~2.0 KB).');
    s.review.groups[1]!.keepIdxs = new Set([0, 1]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.message).toBe('Move 1 file of 1 group to the Trash (frees ~1000 B).');
    s.review.cancelPending();
    await settle();
    expect([s.review.pendingConfirm, s.count('delete_to_trash')]).toEqual([null, 0]);
  });

  it('the confirmation names the files and groups it moves', async () => {
    const s = setup();
    await install(s, [group('a b c'), group('d e'), group('f g')]);
    s.review.groups[2]!.keepIdxs = new Set([0, 1]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.purge).toEqual({ paths: ['b', 'c', 'e'].map(pathOf), groups: 2 });
  });

  it('confirmed after another result was installed, it moves nothing of either', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.deleteAllNonKept();
    s.review.setScanResult([photo('c'), photo('d')], [group('c d')], FOLDER, [FOLDER], 'sess-2');
    s.review.confirmPending();
    await settle();
    expect([s.count('delete_to_trash'), s.app.statusText, s.app.statusError]).toEqual([0, RESULT_CHANGED_TEXT, true]);
    expect(shapes(s.review.groups)).toEqual(['c d|0']);
  });

  it('with nothing outside the keep sets it says so and asks nothing', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.groups[0]!.keepIdxs = new Set([0, 1]);
    s.review.deleteAllNonKept();
    expect([s.app.statusText, s.review.pendingConfirm]).toEqual(['Nothing to delete', null]);
  });

  it('10 paths with 2 failing: the failed stay, the moved leave, and no toast', async () => {
    const s = setup({ delete_to_trash: failing('c', 'h') });
    const names = 'k0 a b c d e f g h i j';
    await install(s, [group(names.split(' ').slice(0, 6).join(' ')), group(`k1 ${names.split(' ').slice(6).join(' ')}`)]);
    await purgeAll(s);
    expect(s.argsOf('delete_to_trash')).toEqual([
      { paths: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'].map(pathOf), confirm: true, roots: [FOLDER] },
    ]);
    expect([s.app.statusText, s.app.statusError]).toEqual([`Moved to Trash: 8, 2 failed: ${pathOf('c')} · ${pathOf('h')}`, true]);
    expect(errors(s)).toEqual([{ errorCode: 'delete_partial', context: '2 of 10 failed' }]);
    expect(s.app.toasts).toEqual([]);
    expect(events(s)).toContainEqual({ event: 'delete_all', props: { n: '10', failed: '2' } });
    expect(shapes(s.review.groups)).toEqual(['k0 c|0', 'k1 h|0']);
    expect(s.review.files.map((f) => f.path)).toEqual(['k0', 'c', 'k1', 'h'].map(pathOf));
    expect(s.review.removedPaths).toEqual(['a', 'b', 'd', 'e', 'f', 'g', 'i', 'j'].map(pathOf));
    expect(s.review.groups.map((g) => g.reclaimable_bytes)).toEqual([0, 0]);
    expect(afterDelete(s)).toEqual(IDLE);
  });

  it('without failures: the toast names the bytes of the moved photos, without Undo', async () => {
    const s = setup();
    await install(s, [group([photo('a', 100), photo('b', 1_500_000), photo('c', 1_500_000)])]);
    await purgeAll(s);
    expect(s.app.statusText).toBe('Moved to Trash: 2');
    expect(s.app.toasts.map((t) => [t.msg, t.undo])).toEqual([['Deleted 2 · freed 2.9 MB', undefined]]);
    expect(s.review.processed).toEqual([]);
  });

  it('shows the progress events while the call runs, and only then', async () => {
    let answer: () => void = () => {};
    const s = setup({ delete_to_trash: (a) => new Promise((r) => (answer = () => r({ deleted: (a.paths as string[]).length, failed: [] }))) });
    await install(s, [group('a b c')]);
    s.review.onDeleteProgress(1, 2);
    expect(s.review.deleteProgress.visible).toBe(false);
    s.review.deleteAllNonKept();
    s.review.confirmPending();
    await settle();
    expect([s.app.sbText, s.app.sbKind]).toEqual(['Deleting 2…', 'busy']);
    s.review.onDeleteProgress(1, 0);
    expect(s.review.deleteProgress).toEqual({ done: 0, total: 0, visible: true });
    s.review.onDeleteProgress(1, 2);
    expect(s.review.deleteProgress).toEqual({ done: 1, total: 2, visible: true });
    answer();
    await settle();
    expect(afterDelete(s)).toEqual(IDLE);
  });
});

describe('purging one group', () => {
  it('builds the pending purge and opens the dialog', async () => {
    const s = setup();
    await install(s, [group('x y'), group([photo('a', 10), photo('b', 20), photo('c', 30)])], { loose: [photo('z')] });
    s.review.groups[1]!.keepIdxs = new Set([1]);
    s.review.openDeleteConfirm(1);
    const ctx = s.review.deleteCtx!;
    expect([ctx.gi, ctx.paths, ctx.freed, ctx.deletedGi, ctx.deletedOrigTotal]).toEqual([1, [pathOf('a'), pathOf('c')], 40, 1, 3]);
    expect(shapes([ctx.deletedGroup])).toEqual(['a b c|1']);
    expect(ctx.deletedFiles.map((f) => f.path)).toEqual([pathOf('a'), pathOf('c')]);
    expect(s.app.modal).toBe('deleteConfirm');
    s.review.closeDeleteConfirm();
    expect([s.review.deleteCtx, s.app.modal]).toEqual([null, null]);
  });

  it('moves the non-kept photos, offers Undo and reopens the group 400 ms later', async () => {
    const s = setup();
    await install(s, [group('x y'), group([photo('a', 1024), photo('b', 1024), photo('c', 1024)])]);
    await purgeGroup(s, 1);
    expect(s.app.modal).toBeNull();
    expect(s.argsOf('delete_to_trash')).toEqual([{ paths: [pathOf('b'), pathOf('c')], confirm: true, roots: [FOLDER] }]);
    expect(shapes(s.review.groups)).toEqual(['x y|0', 'a|0']);
    expect([s.review.processed, s.review.removedPaths, s.app.statusText]).toEqual([[1], [pathOf('b'), pathOf('c')], 'Moved to Trash: 2']);
    expect(s.app.toasts.map((t) => [t.msg, typeof t.undo])).toEqual([['Deleted 2 · freed 2.0 KB', 'function']]);
    await settle();
    expect(events(s).filter((e) => e.event !== 'page_view')).toEqual([
      { event: 'undo_offered', props: { paths: '2' } },
      { event: 'delete_confirm', props: { to_trash: 'true', failed: '0' } },
    ]);
    expect(s.review.cmpGi).toBeNull();
    vi.advanceTimersByTime(REOPEN_AFTER_PURGE_MS);
    expect([s.review.cmpGi, s.review.detailOpen]).toEqual([1, true]);
  });

  it.each([
    { name: 'one of two', photos: 'a b c', fails: ['c'], moved: 1, left: 'a c|0', processed: [0] },
    { name: 'the only one', photos: 'a b', fails: ['b'], moved: 0, left: 'a b|0', processed: [] },
  ])('with $name failing: the error status, a toast without Undo, the failed photo stays', async ({ photos, fails, moved, left, processed }) => {
    const s = setup({ delete_to_trash: failing(...fails) });
    await install(s, [group(photos)]);
    await purgeGroup(s, 0);
    const n = moved + fails.length;
    expect([s.app.statusText, s.app.statusError]).toEqual([`Moved to Trash: ${moved}, 1 failed: ${pathOf(fails[0]!)}`, true]);
    expect(s.app.toasts.map((t) => t.undo)).toEqual([undefined]);
    expect(errors(s)).toEqual([{ errorCode: 'delete_partial', context: `1 of ${n} failed` }]);
    // A purge that moved nothing leaves the group as it was, not marked processed.
    expect([shapes(s.review.groups), s.review.processed]).toEqual([[left], processed]);
  });

  it('a group whose photos are all kept has nothing to purge', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.groups[0]!.keepIdxs = new Set([1, 0]);
    s.review.openDeleteConfirm(0);
    s.review.openDeleteConfirm(4);
    expect([s.app.statusText, s.review.deleteCtx, s.app.modal]).toEqual(['Nothing to delete in this group', null, null]);
  });

  it('a confirmation whose group has gone keeps the dialog and sends nothing', async () => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.openDeleteConfirm(0);
    s.review.groups = [];
    await s.review.confirmDelete();
    expect([s.app.modal, s.count('delete_to_trash')]).toEqual(['deleteConfirm', 0]);
  });
});

describe('both purges keep the keep set with its photos', () => {
  it.each([
    { name: 'the batch purge', purge: purgeAll },
    { name: 'the one-group purge', purge: (s: Setup) => purgeGroup(s, 0) },
  ])('$name of [a, b, c] keeping c leaves c kept; a second purge finds nothing', async ({ purge }) => {
    const s = setup();
    await install(s, [group('a b c')]);
    s.review.groups[0]!.keepIdxs = new Set([2]);
    await purge(s);
    expect(shapes(s.review.groups)).toEqual(['c|0']);
    s.review.deleteAllNonKept();
    s.review.openDeleteConfirm(0);
    expect([s.app.statusText, s.review.pendingConfirm, s.count('delete_to_trash')]).toEqual(['Nothing to delete in this group', null, 1]);
  });
});

describe('a photo in two groups', () => {
  // The exact copies [a, a2] keep a; the similar group [a, b, c] keeps b: a stays.
  async function overlapping(handlers: Record<string, FakeHandler> = {}) {
    const s = setup(handlers);
    const files = [photo('a', 100), photo('a2', 100), photo('b', 200), photo('c', 400)];
    const [a, a2, b, c] = files as [ReturnType<typeof photo>, ReturnType<typeof photo>, ReturnType<typeof photo>, ReturnType<typeof photo>];
    s.review.setScanResult(files, [group([a, a2]), group([a, b, c])], FOLDER, [FOLDER], 'sess-1');
    await settle();
    s.review.groups[1]!.keepIdxs = new Set([1]);
    return s;
  }

  it('a purge of every group never moves a photo another group keeps; the counts say what moves', async () => {
    const s = await overlapping();
    expect([s.review.sim.files_to_delete, s.review.sim.reclaimable_bytes]).toEqual([2, 500]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.message).toBe('Move 2 files of 2 groups to the Trash (frees ~500 B).');
    s.review.confirmPending();
    await settle();
    expect(s.argsOf('delete_to_trash').map((a) => a.paths)).toEqual([[pathOf('a2'), pathOf('c')]]);
    expect(shapes(s.review.groups)).toEqual(['a|0', 'a b|1']);
  });

  it('a one-group purge leaves the photo another group keeps', async () => {
    const s = await overlapping();
    s.review.openDeleteConfirm(1);
    expect([s.review.deleteCtx?.paths, s.review.deleteCtx?.freed]).toEqual([[pathOf('c')], 400]);
    await s.review.confirmDelete();
    expect(s.argsOf('delete_to_trash').map((a) => a.paths)).toEqual([[pathOf('c')]]);
    expect(shapes(s.review.groups)).toEqual(['a a2|0', 'a b|1']);
  });

  it('kept by neither group, it moves once, leaves both groups, and Undo puts it back in both', async () => {
    const s = await overlapping();
    s.review.groups[0]!.keepIdxs = new Set([1]);
    expect([s.review.sim.files_to_delete, s.review.sim.reclaimable_bytes]).toEqual([2, 500]);
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.message).toBe('Move 2 files of 2 groups to the Trash (frees ~500 B).');
    s.review.cancelPending();
    s.review.openDeleteConfirm(1);
    await s.review.confirmDelete();
    expect(s.argsOf('delete_to_trash').map((a) => a.paths)).toEqual([[pathOf('a'), pathOf('c')]]);
    expect(shapes(s.review.groups)).toEqual(['a2|0', 'b|0']);
    expect(s.app.toasts.at(-1)?.msg).toBe('Deleted 2 · freed 500 B');
    s.app.toasts.at(-1)!.undo!();
    await settle();
    expect(shapes(s.review.groups)).toEqual(['a a2|1', 'a b c|1']);
    expect(s.review.files.map((f) => f.path).sort()).toEqual(['a', 'a2', 'b', 'c'].map(pathOf).sort());
  });
});

describe('every delete is guarded and sent once', () => {
  const both = [
    { name: 'batch', purge: purgeAll },
    { name: 'one group', purge: (s: Setup) => purgeGroup(s, 0) },
  ];

  it.each(both)('$name: a result without roots is blocked before any call', async ({ purge }) => {
    const s = setup();
    await install(s, [group('a b')], { roots: [''] });
    s.review.roots = [];
    await purge(s);
    expect([s.app.statusText, s.app.statusError, s.count('delete_to_trash')]).toEqual([DELETE_BLOCKED_TEXT, true, 0]);
  });

  it.each(both)('$name: a refused call is shown, tried once, and changes nothing', async ({ purge }) => {
    const s = setup({ delete_to_trash: fail('path outside the scanned folder') });
    await install(s, [group('a b c')]);
    await purge(s);
    vi.advanceTimersByTime(5000);
    await settle();
    expect([s.app.statusText, s.app.statusError, s.count('delete_to_trash')]).toEqual([
      'Delete failed: path outside the scanned folder',
      true,
      1,
    ]);
    expect([shapes(s.review.groups), s.review.files.length, s.review.removedPaths, s.app.toasts]).toEqual([['a b c|0'], 3, [], []]);
    expect(afterDelete(s)).toEqual(IDLE);
  });

  it.each(both)('$name: a reply that breaks its contract counts as a failure', async ({ purge }) => {
    const s = setup({ delete_to_trash: () => ({ deleted: 2 }) });
    await install(s, [group('a b c')]);
    await purge(s);
    expect([s.app.statusText, shapes(s.review.groups), s.review.removedPaths]).toEqual([
      'Delete failed: unexpected reply',
      ['a b c|0'],
      [],
    ]);
    expect(errors(s).map((e) => e.errorCode)).toEqual(['contract']);
  });

  it('while live groups of a scan are shown, neither purge asks or calls', async () => {
    const s = setup();
    await install(s, [group('a b c')]);
    s.review.showPreview([group('p q')]);
    s.review.openDeleteConfirm(0);
    s.review.deleteAllNonKept();
    expect([s.app.statusText, s.app.modal, s.review.pendingConfirm, s.review.refuseWhileLive()]).toEqual([
      WAIT_FOR_SCAN_TEXT,
      null,
      null,
      true,
    ]);
    // A dialog opened before the scan began is refused at its confirmation.
    s.review.previewGroups = [];
    s.review.previewActive = false;
    s.review.openDeleteConfirm(0);
    s.review.showPreview([group('p q')]);
    await s.review.confirmDelete();
    expect([s.app.statusText, s.count('delete_to_trash')]).toEqual([WAIT_FOR_SCAN_TEXT, 0]);
  });
});

describe('a purge of a result that a running scan replaces', () => {
  it('before the scan shows any live group, neither purge asks, and an open dialog is refused at its confirmation', async () => {
    const s = setup();
    await install(s, [group('a b c'), group('d e')]);
    const scan = useScanStore();
    // A dialog opened before the scan began.
    s.review.openDeleteConfirm(1);
    scan.scanning = true;
    s.review.openDeleteConfirm(0);
    s.review.deleteAllNonKept();
    expect([s.app.statusText, s.review.pendingConfirm]).toEqual([WAIT_FOR_SCAN_TEXT, null]);
    await s.review.confirmDelete();
    expect([s.app.statusText, s.count('delete_to_trash'), shapes(s.review.groups)]).toEqual([WAIT_FOR_SCAN_TEXT, 0, ['a b c|0', 'd e|0']]);
    // Once the scan has ended, the purge is offered again.
    scan.scanning = false;
    s.review.deleteAllNonKept();
    expect(s.review.pendingConfirm?.purge?.paths).toHaveLength(3);
  });
});

/** Group 2 of "x y" and "a b c d" purged but for d, and the Undo of its toast. */
async function purgedThree(handlers: Record<string, FakeHandler> = {}) {
  resetImageLoader();
  const s = setup(handlers);
  await install(s, [group('x y'), group('a b c d')], { loose: [photo('z')] });
  s.review.groups[1]!.keepIdxs = new Set([3]);
  await purgeGroup(s, 1);
  const undo = s.app.toasts[0]!.undo!;
  return { s, undo };
}

describe('undo of a one-group purge', () => {
  it('restores the three paths in order and puts the group back as it was', async () => {
    const { s, undo } = await purgedThree();
    expect(shapes(s.review.groups)).toEqual(['x y|0', 'd|0']);
    undo();
    await settle();
    expect(s.argsOf('trash_restore')).toEqual(['a', 'b', 'c'].map((n) => ({ originalPath: pathOf(n) })));
    expect(shapes(s.review.groups)).toEqual(['x y|0', 'a b c d|3']);
    expect([s.review.processed, s.review.removedPaths, s.review.origTotals, s.app.statusText]).toEqual([[], [], [2, 4], 'Delete undone']);
    expect(s.review.files.map((f) => f.path).sort()).toEqual(['a', 'b', 'c', 'd', 'x', 'y', 'z'].map(pathOf).sort());
  });

  it('the page forgets what it held for the pictures of the restored photos, and only theirs', async () => {
    const { s, undo } = await purgedThree({
      trash_restore: (a) => {
        if (a.originalPath === pathOf('b')) throw 'name taken';
        return null;
      },
    });
    for (const n of ['a', 'b', 'd']) {
      thumbCache.set(`${pathOf(n)}|120`, `zeph-thumb://stale/${n}`);
      thumbCache.set(`${pathOf(n)}|320`, `zeph-thumb://stale/${n}`);
      fullCache.set(pathOf(n), `data:image/jpeg;base64,${n}`);
    }
    undo();
    await settle();
    // "a" came back; "b" did not (its restore failed); "d" never left.
    expect([thumbCache.keys().sort(), [...['a', 'b', 'd'].filter((n) => fullCache.has(pathOf(n)))]]).toEqual([
      [`${pathOf('b')}|120`, `${pathOf('b')}|320`, `${pathOf('d')}|120`, `${pathOf('d')}|320`],
      ['b', 'd'],
    ]);
  });

  it('a failing first restore shows the error and changes nothing', async () => {
    const { s, undo } = await purgedThree({ trash_restore: fail('not in the trash') });
    undo();
    await settle();
    expect([s.app.statusText, s.app.statusError]).toEqual(['Undo failed: not in the trash', true]);
    expect([shapes(s.review.groups), s.review.processed, s.review.removedPaths.length, s.review.files.length]).toEqual([
      ['x y|0', 'd|0'],
      [1],
      3,
      4,
    ]);
  });

  it('a restore failing part-way brings back what was restored, unkept', async () => {
    const { s, undo } = await purgedThree({
      trash_restore: (a) => {
        if (a.originalPath === pathOf('b')) throw 'name taken';
        return null;
      },
    });
    undo();
    await settle();
    expect(s.app.statusText).toBe('Undo failed: name taken');
    expect(shapes(s.review.groups)).toEqual(['x y|0', 'a d|1']);
    expect([s.review.processed, s.review.removedPaths]).toEqual([[1], [pathOf('b'), pathOf('c')]]);
    expect(s.review.files.some((f) => f.path === pathOf('a'))).toBe(true);
  });

  it('after another result was installed only the files are restored', async () => {
    const { s, undo } = await purgedThree();
    s.review.setScanResult([photo('n1'), photo('n2')], [group('n1 n2')], '/other');
    await settle();
    undo();
    await settle();
    expect(s.count('trash_restore')).toBe(3);
    expect([shapes(s.review.groups), s.review.files.length, s.review.removedPaths, s.app.statusText]).toEqual([
      ['n1 n2|0'],
      2,
      [],
      'Delete undone',
    ]);
  });

  it('the saved session follows the purge and the undo', async () => {
    const { s, undo } = await purgedThree();
    vi.advanceTimersByTime(1200);
    await settle();
    undo();
    await settle();
    vi.advanceTimersByTime(1200);
    await settle();
    expect(s.argsOf('save_scan_session_state').map((a) => [a.keeps, a.removed])).toEqual([
      [[[0], [0]], ['a', 'b', 'c'].map(pathOf)],
      [[[0], [3]], []],
    ]);
  });
});

describe('the saved session follows a move and its undo at once', () => {
  // No timer runs in these tests: a window closed right after the move (or the undo) must
  // reopen the saved scan as it stands.
  const saved = (s: Setup) => s.argsOf('save_scan_session_state').map((a) => [a.keeps, a.removed]);

  it.each([
    { name: 'a purge of every group', purge: purgeAll, want: [[[0], [0]], ['y', 'a', 'b', 'c'].map(pathOf)] },
    { name: 'a one-group purge', purge: (s: Setup) => purgeGroup(s, 1), want: [[[0], [0]], ['a', 'b', 'c'].map(pathOf)] },
  ])('$name', async ({ purge, want }) => {
    const s = setup();
    await install(s, [group('x y'), group('a b c d')]);
    s.review.groups[0]!.keepIdxs = new Set([0]);
    s.review.groups[1]!.keepIdxs = new Set([3]);
    await purge(s);
    expect(saved(s)).toEqual([want]);
  });

  it('an undo, while a keep change made before it is saved with it', async () => {
    const { s, undo } = await purgedThree();
    const before = s.count('save_scan_session_state');
    s.review.toggleKeep(0, 1);
    undo();
    await settle();
    expect(saved(s).slice(before)).toEqual([[[[0, 1], [3]], []]]);
    vi.advanceTimersByTime(1200);
    await settle();
    expect(s.count('save_scan_session_state')).toBe(before + 1);
  });
});

describe('exports', () => {
  it('the CSV sends the groups without page-only fields and the keep sets ascending, [0] without a set', async () => {
    const s = setup();
    await install(s, [group('a b c'), group('d e')]);
    s.review.groups[0]!.keepIdxs = new Set([2, 0]);
    s.review.groups[0]!.pickedEngine = 'group_medoid';
    s.review.groups[1]!.keepIdxs = undefined;
    await s.review.exportCsv(true);
    const sent = s.argsOf('export_csv')[0]!;
    expect(sent.keepSets).toEqual([[0, 2], [0]]);
    expect(sent.includeGps).toBe(true);
    expect((sent.groups as object[]).map((g) => Object.keys(g).sort())).toEqual(
      Array(2).fill(['algo', 'auto_marked', 'cluster_id', 'photos', 'reclaimable_bytes']),
    );
    expect([s.app.statusText, s.app.toasts.map((t) => t.msg), s.app.sbText]).toEqual([
      'CSV exported to Downloads',
      ['CSV exported: /home/user/Downloads/Tidewright-review.csv'],
      'Ready',
    ]);
    await settle();
    expect(events(s)).toContainEqual({ event: 'export_csv', props: { include_gps: 'true' } });
  });

  it.each([
    { name: 'the scanned folder', roots: ['/r1'], lastScan: true, want: FOLDER },
    { name: 'the first root without a last scan', roots: ['/r1', '/r2'], lastScan: false, want: '/r1' },
    { name: 'the empty text with neither', roots: [], lastScan: false, want: '' },
  ])('the report names $name', async ({ roots, lastScan, want }) => {
    const s = setup();
    await install(s, [group('a b')]);
    s.review.roots = roots;
    if (!lastScan) s.review.lastScan = null;
    await s.review.exportReport();
    expect(s.argsOf('export_scan_report')[0]).toMatchObject({ folder: want, keepSets: [[0]] });
    expect([s.app.statusText, s.app.toasts.map((t) => t.msg)]).toEqual([
      'Report saved to Downloads',
      ['Report saved: /home/user/Downloads/Tidewright-review.html'],
    ]);
  });

  it.each([
    { cmd: 'export_csv', run: (s: Setup) => s.review.exportCsv(false), text: 'Export failed: disk full' },
    { cmd: 'export_scan_report', run: (s: Setup) => s.review.exportReport(), text: 'Report failed: disk full' },
  ])('$cmd failing shows its text; without groups nothing is exported', async ({ cmd, run, text }) => {
    const s = setup({ [cmd]: fail('disk full') });
    await run(s);
    expect([s.app.statusText, s.count(cmd)]).toEqual(['Nothing to export', 0]);
    await install(s, [group('a b')]);
    await run(s);
    expect([s.app.statusText, s.app.statusError, s.app.sbText, s.app.toasts]).toEqual([text, true, 'Ready', []]);
  });
});
