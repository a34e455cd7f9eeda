// The recently scanned folders, newest first, kept in local storage. Only successful scans
// are added; unreadable stored data reads as an empty list.

import { localPrefs, PREF_KEYS } from '../util/localPrefs';

export interface ScanHistoryEntry {
  folder: string;
  /** When the folder was last scanned, milliseconds since the epoch. */
  ts: number;
}

export const SCAN_HISTORY_MAX = 10;

const isEntry = (e: unknown): e is { folder: string; ts?: unknown } =>
  !!e && typeof e === 'object' && typeof (e as { folder?: unknown }).folder === 'string' && (e as { folder: string }).folder !== '';

/** The stored list; absent, unreadable or malformed data gives an empty list. */
export function readScanHistory(): ScanHistoryEntry[] {
  const raw = localPrefs.getRaw(PREF_KEYS.scanHistory, '');
  if (raw === '') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isEntry).map((e) => ({ folder: e.folder, ts: Number.isFinite(e.ts) ? (e.ts as number) : 0 }));
}

/** Puts the folder first (dropping an earlier entry of exactly the same text) and keeps ten. */
export function addScanHistory(folder: string, now = Date.now()): void {
  const list = readScanHistory().filter((e) => e.folder !== folder);
  list.unshift({ folder, ts: now });
  localPrefs.setRaw(PREF_KEYS.scanHistory, JSON.stringify(list.slice(0, SCAN_HISTORY_MAX)));
}
