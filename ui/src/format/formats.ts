// Display formats: every place that shows a size, a duration, a time or a path uses these.

import { PROFILING_LABELS } from './defaults';
import { distinctEnds } from './ellipsis';
import type { PhaseTiming } from '../api/types';

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** "1023 B", "1.0 KB", "1.5 MB", "1.00 GB". */
export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

/** "~59s left", "~2m 5s left", "~1m left". */
export function formatEta(seconds: number): string {
  const t = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (t < 60) return `~${t}s left`;
  const m = Math.floor(t / 60);
  const s = t % 60;
  return s === 0 ? `~${m}m left` : `~${m}m ${s}s left`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The UTC calendar date of Unix seconds, "YYYY-MM-DD". */
export function formatUtcDate(secs: number): string {
  const d = new Date(secs * 1000);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

/** Local date "YYYY-MM-DD". */
function localDay(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** Local time of day "HH:MM:SS". */
function localClock(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The last component of a photo's path, cut to 25 characters and "…" beyond 28. */
export function shortFileName(photo: { path: string }): string {
  const parts = photo.path.split(/[/\\]/);
  const name = parts[parts.length - 1] || photo.path;
  const chars = Array.from(name);
  return chars.length > 28 ? `${chars.slice(0, 25).join('')}…` : name;
}

/** The text after a path's last slash or backslash. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The last non-empty component of a path, or the path itself when it has none. */
export function folderName(path: string): string {
  const parts = path.split(/[/\\]+/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

/**
 * Names for a list of scanned folders that tell them apart: the parent and the last folder
 * ("share" alone says little), with as many folders above as two of them need to differ.
 */
export function folderLabels(folders: readonly string[]): string[] {
  return distinctEnds(folders).map(({ dir, name }, i) => {
    const parts = (folders[i] ?? '').split('/').filter((p) => p !== '');
    if (dir !== '') return `${dir}/${name}`;
    if (parts.length >= 2) return `${parts[parts.length - 2]!}/${name}`;
    return parts.length === 1 && folders[i]!.startsWith('/') ? `/${name}` : name;
  });
}

/** "Walk 210ms×12 · Output 4ms"; empty for an empty or missing list. */
export function formatProfiling(list: readonly PhaseTiming[] | null | undefined): string {
  if (!list || list.length === 0) return '';
  return list
    .map((e) => {
      const label = PROFILING_LABELS[e.name] ?? e.name;
      return `${label} ${e.millis}ms${e.count > 1 ? `×${e.count}` : ''}`;
    })
    .join(' · ');
}

/** Three numeric parts of a "A-B-C" or "A:B:C" text, or null. */
function numericParts(text: string, sep: string): [number, number, number] | null {
  const parts = text.split(sep);
  if (parts.length !== 3 || parts.some((p) => p.trim() === '')) return null;
  const nums = parts.map(Number);
  return nums.every(Number.isFinite) ? (nums as [number, number, number]) : null;
}

/** "Today", "Yesterday" or the locale date of a "YYYY-MM-DD" day. */
export function formatDayLabel(day: string): string {
  const p = numericParts(day, '-');
  if (!p || p.some((n) => n === 0)) return day;
  const now = new Date();
  if (day === localDay(now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (day === localDay(yesterday)) return 'Yesterday';
  return new Date(p[0], p[1] - 1, p[2]).toLocaleDateString(undefined, {
    weekday: 'short',
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

/** The locale time of a "HH:MM:SS" text, two digits each. */
export function formatTimeLabel(time: string): string {
  const p = numericParts(time, ':');
  if (!p) return time;
  return new Date(2000, 0, 1, p[0], p[1], p[2]).toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

/** "Today HH:MM" for today, else "YYYY-MM-DD HH:MM", in local time. */
export function formatStamp(ms: number): string {
  const d = new Date(ms);
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  const day = localDay(d);
  return day === localDay(new Date()) ? `Today ${hm}` : `${day} ${hm}`;
}

/** "1 photo", "2 photos": a count with its noun in the number it takes. */
export function countOf(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

const LOG_TS = /^(\d+)(?:\.(\d{1,3}))?Z$/;

/**
 * A log line's time in local time, "YYYY-MM-DD HH:MM:SS.mmm". The file log writes Unix seconds
 * with three decimals and "Z"; another text falls back to the line's whole seconds, or stays.
 */
export function formatLogTime(line: { ts: string; secs: number }): string {
  const m = LOG_TS.exec(line.ts.trim());
  if (m) {
    const ms = Number(m[1]) * 1000 + Number((m[2] ?? '').padEnd(3, '0'));
    const d = new Date(ms);
    return `${localDay(d)} ${localClock(d)}.${String(d.getMilliseconds()).padStart(3, '0')}`;
  }
  if (Number.isFinite(line.secs) && line.secs > 0) {
    const d = new Date(line.secs * 1000);
    return `${localDay(d)} ${localClock(d)}`;
  }
  return line.ts;
}
