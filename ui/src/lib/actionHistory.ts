// The action history as the history view lists it: entries split into day groups, and the
// flat list of fixed-height rows that the view draws only in part.

import type { ActionHistoryEntry } from './types';

export interface HistoryRow {
  time: string;
  path: string;
}

export interface DayGroup {
  date: string;
  rows: HistoryRow[];
}

const STAMP = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})$/;

/**
 * "YYYYMMDD-HHMMSS" → date "YYYY-MM-DD" and time "HH:MM:SS"; any other text is split by
 * position: the first 8 characters, and everything from the tenth on.
 */
export function splitStamp(stamp: string): { date: string; time: string } {
  const m = STAMP.exec(stamp);
  if (m) return { date: `${m[1]}-${m[2]}-${m[3]}`, time: `${m[4]}:${m[5]}:${m[6]}` };
  const chars = Array.from(stamp);
  return { date: chars.slice(0, 8).join(''), time: chars.slice(9).join('') };
}

/** Day groups in list order; only neighbouring entries of one date share a group. */
export function groupByDay(entries: readonly ActionHistoryEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    const { date, time } = splitStamp(String(e.moved_ts ?? ''));
    const last = groups[groups.length - 1];
    if (last && last.date === date) last.rows.push({ time, path: e.path });
    else groups.push({ date, rows: [{ time, path: e.path }] });
  }
  return groups;
}

export function historyFooter(count: number): string {
  return `${count} photo${count === 1 ? '' : 's'} moved to the Trash`;
}

/** Pixel heights of the drawn rows; they follow the text size. */
export interface RowMetrics {
  date: number;
  row: number;
  /** Space above every day group but the first. */
  gap: number;
}

/** Row heights at a font scale: a line of 1.5 × the 13 px text, padding and a hairline. */
export function historyMetrics(fontScale: number): RowMetrics {
  const line = Math.ceil(13 * fontScale * 1.5);
  return { date: line + 14, row: Math.max(34, line + 10), gap: 16 };
}

export type HistoryItem =
  | { kind: 'date'; key: string; group: number; date: string; first: boolean; height: number }
  | { kind: 'head'; key: string; group: number; height: number }
  | { kind: 'row'; key: string; group: number; index: number; row: HistoryRow; last: boolean; height: number };

/** Every drawn row of the groups, in order: per group its date row, header row and entries. */
export function historyItems(groups: readonly DayGroup[], m: RowMetrics): HistoryItem[] {
  const items: HistoryItem[] = [];
  groups.forEach((g, gi) => {
    items.push({ kind: 'date', key: `d${gi}`, group: gi, date: g.date, first: gi === 0, height: m.date + (gi === 0 ? 0 : m.gap) });
    items.push({ kind: 'head', key: `h${gi}`, group: gi, height: m.row });
    g.rows.forEach((row, i) =>
      items.push({ kind: 'row', key: `r${gi}.${i}`, group: gi, index: i, row, last: i === g.rows.length - 1, height: m.row }),
    );
  });
  return items;
}

/** Top offset of every item, plus the total height as the last element. */
export function itemOffsets(items: readonly { height: number }[]): number[] {
  const offsets = new Array<number>(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i]! + items[i]!.height;
  return offsets;
}

/**
 * The items [start, end) that overlap the band [top, bottom) of the list, found by binary
 * search over the offsets of itemOffsets.
 */
export function visibleRange(offsets: readonly number[], top: number, bottom: number): { start: number; end: number } {
  const n = offsets.length - 1;
  if (n <= 0 || bottom <= top) return { start: 0, end: 0 };
  // First item whose bottom edge lies below `top`.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > top) hi = mid;
    else lo = mid + 1;
  }
  const start = lo;
  // First item that begins at or below `bottom`.
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid]! >= bottom) hi = mid;
    else lo = mid + 1;
  }
  return { start, end: Math.max(start, lo) };
}
