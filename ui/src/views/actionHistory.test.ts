import { describe, expect, it } from 'vitest';
import {
  groupByDay,
  historyCounts,
  historyFooter,
  historyItems,
  historyMetrics,
  itemOffsets,
  splitStamp,
  visibleRange,
} from './actionHistory';

describe('time stamps', () => {
  it.each([
    ['20240501-093005', { date: '2024-05-01', time: '09:30:05' }],
    ['2024-05-01 09:30:05', { date: '2024-05-', time: '1 09:30:05' }],
    ['20240501093005', { date: '20240501', time: '93005' }],
    ['2024050x-093005', { date: '2024050x', time: '093005' }],
    ['short', { date: 'short', time: '' }],
    ['', { date: '', time: '' }],
  ])('"%s" splits into %o', (stamp, parts) => {
    expect(splitStamp(stamp)).toEqual(parts);
  });
});

describe('day groups', () => {
  it('only neighbouring entries of one day merge; order is kept', () => {
    const groups = groupByDay([
      { moved_ts: '20240502-000001', path: '/a' },
      { moved_ts: '20240501-235959', path: '/b' },
      { moved_ts: '20240501-120000', path: '/c' },
      { moved_ts: '20240502-080000', path: '/d' },
    ]);
    expect(groups).toEqual([
      { date: '2024-05-02', rows: [{ time: '00:00:01', path: '/a', status: 'moved' }] },
      {
        date: '2024-05-01',
        rows: [
          { time: '23:59:59', path: '/b', status: 'moved' },
          { time: '12:00:00', path: '/c', status: 'moved' },
        ],
      },
      { date: '2024-05-02', rows: [{ time: '08:00:00', path: '/d', status: 'moved' }] },
    ]);
  });

  it.each([
    [1, '1 photo moved to the Trash'],
    [3, '3 photos moved to the Trash'],
    [0, '0 photos moved to the Trash'],
  ])('footer for %d entries', (n, text) => {
    expect(historyFooter(n)).toBe(text);
  });

  it('a photo put back, or not found, is no longer counted as moved', () => {
    const entries = [
      { moved_ts: '20240502-000001', path: '/a', status: 'restored' },
      { moved_ts: '20240502-000001', path: '/b' },
      { moved_ts: '20240501-000001', path: '/a' },
      { moved_ts: '20240501-000001', path: '/c', status: 'missing' },
      { moved_ts: '20240501-000001', path: '/d', status: null },
      { moved_ts: '20240501-000001', path: '/e', status: 'something newer' },
    ];
    expect(groupByDay(entries).flatMap((g) => g.rows.map((r) => r.status))).toEqual([
      'restored', 'moved', 'moved', 'missing', 'moved', 'moved',
    ]);
    const n = historyCounts(entries);
    expect(n).toEqual({ moved: 4, restored: 1, missing: 1 });
    expect(historyFooter(n.moved, n.restored, n.missing)).toBe(
      '4 photos moved to the Trash · 1 restored · 1 not in the Trash',
    );
    expect(historyFooter(1, 2)).toBe('1 photo moved to the Trash · 2 restored');
  });
});

describe('drawn rows', () => {
  it('row heights follow the text size, never below 34 px', () => {
    expect(historyMetrics(1)).toEqual({ date: 34, row: 34, gap: 16 });
    expect(historyMetrics(1.5)).toEqual({ date: 44, row: 40, gap: 16 });
  });

  it('every group gives a date row, a header row and its entries; later dates carry the gap', () => {
    const groups = groupByDay([
      { moved_ts: '20240502-000001', path: '/a' },
      { moved_ts: '20240501-235959', path: '/b' },
      { moved_ts: '20240501-120000', path: '/c' },
    ]);
    const items = historyItems(groups, { date: 30, row: 34, gap: 16 });
    expect(items.map((i) => `${i.kind}:${i.height}${i.kind === 'row' && i.last ? ':last' : ''}`)).toEqual([
      'date:30', 'head:34', 'row:34:last', 'date:46', 'head:34', 'row:34', 'row:34:last',
    ]);
    expect(itemOffsets(items)).toEqual([0, 30, 64, 98, 144, 178, 212, 246]);
  });

  /** The rows overlapping [top, bottom), found one by one. */
  function plainRange(heights: number[], top: number, bottom: number) {
    let y = 0;
    const hit: number[] = [];
    heights.forEach((h, i) => {
      if (y + h > top && y < bottom) hit.push(i);
      y += h;
    });
    return hit.length ? { start: hit[0]!, end: hit[hit.length - 1]! + 1 } : null;
  }

  it('the binary search draws the same rows as a plain scan, on seeded random lists', () => {
    let seed = 20240501;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let round = 0; round < 500; round++) {
      const heights = Array.from({ length: Math.floor(rand() * 60) }, () => 1 + Math.floor(rand() * 50));
      const total = heights.reduce((a, b) => a + b, 0);
      const top = Math.floor(rand() * (total + 200)) - 100;
      const bottom = top + Math.floor(rand() * 400);
      const got = visibleRange(itemOffsets(heights.map((height) => ({ height }))), top, bottom);
      const want = plainRange(heights, top, bottom);
      const label = `round ${round}: heights ${JSON.stringify(heights)}, band ${top}..${bottom}`;
      if (want) expect(got, label).toEqual(want);
      else expect(got.end - got.start, label).toBe(0);
    }
  });
});
