// The action history as the history view lists it: entries split into day groups, and the
// flat list of fixed-height rows that the view draws only in part.

import type { ActionHistoryEntry } from '../api/types';

/** What became of a moved photo: in the Trash, put back, or not found by an interrupted purge. */
export type HistoryStatus = 'moved' | 'restored' | 'missing';

/** An entry as the native side lists it: `status` is absent while the photo is in the Trash. */
export interface HistoryEntry extends ActionHistoryEntry {
  status?: string | null;
}

export function entryStatus(entry: HistoryEntry): HistoryStatus {
  return entry.status === 'restored' || entry.status === 'missing' ? entry.status : 'moved';
}

/** The tag of a row that is no longer in the Trash, with its tooltip. */
export const STATUS_TAGS: Record<Exclude<HistoryStatus, 'moved'>, { label: string; title: string }> = {
  restored: { label: 'Restored', title: 'Put back from the Trash' },
  missing: { label: 'Not in the Trash', title: 'An interrupted purge found it gone from its folder, but not in the Trash' },
};

export interface HistoryRow {
  time: string;
  path: string;
  status: HistoryStatus;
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
export function groupByDay(entries: readonly HistoryEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    const { date, time } = splitStamp(String(e.moved_ts ?? ''));
    const row = { time, path: e.path, status: entryStatus(e) };
    const last = groups[groups.length - 1];
    if (last && last.date === date) last.rows.push(row);
    else groups.push({ date, rows: [row] });
  }
  return groups;
}

export function historyCounts(entries: readonly HistoryEntry[]): Record<HistoryStatus, number> {
  const counts = { moved: 0, restored: 0, missing: 0 };
  for (const e of entries) counts[entryStatus(e)]++;
  return counts;
}

/** Only the photos still in the Trash count as moved; the others are named after them. */
export function historyFooter(moved: number, restored = 0, missing = 0): string {
  let text = `${moved} photo${moved === 1 ? '' : 's'} moved to the Trash`;
  if (restored > 0) text += ` · ${restored} restored`;
  if (missing > 0) text += ` · ${missing} not in the Trash`;
  return text;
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
