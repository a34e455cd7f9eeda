import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BestEngine, EngineScore } from '../api/types';
import { settle } from '../testing/testSupport';
import { menuPlacement, useEngineMenuStore } from './engineMenu';
import { group, install, pathOf, setup, type Setup } from '../testing/reviewFixtures';
import { STATE_SAVE_DELAY_MS } from './review';
import { WAIT_FOR_SCAN_TEXT } from './reviewDelete';

const MEDOID: BestEngine = { id: 'group_medoid', name: 'Group medoid', desc: '', strategy: 'GroupMedoid', default: false };
const AI: BestEngine = { id: 'quality_ai', name: 'AI quality (composite)', desc: '', strategy: 'QualityAI', default: true };

const scores = (names: string[], recommended: string, score: number | null = 12.6): EngineScore[] =>
  names.map((n) => ({ path: pathOf(n), score: n === recommended ? score : 3, recommended: n === recommended }));

async function withGroups(trial: (args: Record<string, unknown>) => unknown): Promise<Setup & { menu: ReturnType<typeof useEngineMenuStore> }> {
  const s = setup({ try_diff_engine: trial });
  await install(s, [group('a b'), group('c d'), group('e f'), group('g h i')]);
  return { ...s, menu: useEngineMenuStore() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('engine menu placement', () => {
  it.each([
    ['under a button in the middle', { left: 300, bottom: 100 }, 1100, { x: 300, y: 104 }],
    ['a button less than 240 px from the right edge', { left: 1000, bottom: 60 }, 1100, { x: 860, y: 64 }],
    ['never closer than 8 px to the left edge', { left: 2, bottom: 60 }, 1100, { x: 8, y: 64 }],
    ['a window narrower than the menu', { left: 100, bottom: 60 }, 200, { x: 8, y: 64 }],
  ])('%s', (_, anchor, width, expected) => {
    expect(menuPlacement(anchor, width)).toEqual(expected);
  });

  it('opening closes the menu that was open and remembers the group', () => {
    setup();
    const menu = useEngineMenuStore();
    const anchor = document.createElement('button');
    anchor.getBoundingClientRect = () => ({ left: 40, bottom: 90 }) as DOMRect;
    menu.open(anchor, 2);
    expect(menu.menu).toEqual({ gi: 2, x: 40, y: 94 });
  });
});

describe('engine trial', () => {
  it('keeps the recommended photo alone and says which, with the rounded score; the choice is saved', async () => {
    const s = await withGroups(() => scores(['g', 'h', 'i'], 'h'));
    s.menu.menu = { gi: 3, x: 0, y: 0 };
    const run = s.menu.applyEngine(3, MEDOID);
    expect([s.menu.busy, s.menu.menu, s.app.statusText]).toEqual([true, null, 'Group 4: scoring 3 photos with "Group medoid"…']);
    await run;
    const g = s.review.groups[3]!;
    expect([[...g.keepIdxs!], g.pickedEngine, s.menu.busy]).toEqual([[1], 'group_medoid', false]);
    expect(s.app.statusText).toBe('Group 4: "Group medoid" recommends photo 2 (score 13) — preference saved, try another if you disagree');
    expect(s.argsOf('try_diff_engine')).toEqual([{ photos: ['g', 'h', 'i'].map(pathOf), engineId: 'group_medoid' }]);
    expect(s.argsOf('set_user_overrides')).toEqual([{ overrides: [[pathOf('g'), false], [pathOf('h'), true], [pathOf('i'), false]] }]);
    expect(s.count('track_keep_changed')).toBe(0);
    expect([...s.review.touchedPaths].sort()).toEqual(['g', 'h', 'i'].map(pathOf));
    await vi.advanceTimersByTimeAsync(STATE_SAVE_DELAY_MS);
    expect(s.count('save_scan_session_state')).toBe(1);
  });

  it.each([
    ['with its score', 12.6, ' (score 13; original: earliest copy)'],
    ['without a score', null, ' (original: earliest copy)'],
  ])('a photo kept as the earliest copy says so, %s', async (_, score, said) => {
    const s = await withGroups(() =>
      scores(['a', 'b'], 'a', score).map((e) => (e.recommended ? { ...e, reason: 'original: earliest copy' } : e)),
    );
    await s.menu.applyEngine(0, MEDOID);
    expect(s.app.statusText).toBe(`Group 1: "Group medoid" recommends photo 1${said} — preference saved, try another if you disagree`);
  });

  it('a recommendation without a score leaves the score out', async () => {
    const s = await withGroups(() => scores(['a', 'b'], 'b', null));
    await s.menu.applyEngine(0, MEDOID);
    expect(s.app.statusText).toBe('Group 1: "Group medoid" recommends photo 2 — preference saved, try another if you disagree');
  });

  it.each([
    ['no photo recommended: one call, no retry', () => scores(['a', 'b'], 'none'), 'Engine swap failed: Engine returned no recommendation', 1],
    [
      'a recommended path outside the group',
      () => [{ path: '/elsewhere/x.jpg', score: 9, recommended: true }],
      'Engine swap failed: Recommended path not in group',
      1,
    ],
    [
      'the command fails twice: retried once, its text shown',
      () => {
        throw 'unknown engine: group_medoid';
      },
      'Engine swap failed: unknown engine: group_medoid',
      2,
    ],
  ])('%s; the keep set stays', async (_, trial, status, calls) => {
    const s = await withGroups(trial);
    const before = s.review.groups[0]!.keepIdxs;
    const run = s.menu.applyEngine(0, MEDOID);
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect([s.app.statusText, s.count('try_diff_engine'), s.review.groups[0]!.keepIdxs, s.menu.busy]).toEqual([status, calls, before, false]);
    expect(s.count('set_user_overrides')).toBe(0);
  });

  it('one trial at a time: a choice made while one runs is ignored', async () => {
    let release!: (v: EngineScore[]) => void;
    const s = await withGroups(() => new Promise((r) => (release = r)));
    const first = s.menu.applyEngine(0, MEDOID);
    await settle();
    await s.menu.applyEngine(1, AI);
    expect(s.count('try_diff_engine')).toBe(1);
    release(scores(['a', 'b'], 'b'));
    await first;
    expect([...s.review.groups[0]!.keepIdxs!]).toEqual([1]);
  });

  it('live groups of a running scan: refused without a call', async () => {
    const s = await withGroups(() => scores(['a', 'b'], 'b'));
    s.review.showPreview([group('x y')]);
    await s.menu.applyEngine(0, MEDOID);
    expect([s.app.statusText, s.count('try_diff_engine')]).toEqual([WAIT_FOR_SCAN_TEXT, 0]);
  });

  it('a group that is gone: nothing happens', async () => {
    const s = await withGroups(() => scores(['a', 'b'], 'b'));
    await s.menu.applyEngine(9, MEDOID);
    expect([s.app.statusText, s.count('try_diff_engine'), s.menu.busy]).toEqual(['', 0, false]);
  });
});
