// Texts of the scan bar's progress block, as pure functions of the scan state.

import { countOf } from './formats';

/** "{m}m {s}s" from one minute on, "{s}s" below. */
export function formatDuration(secs: number): string {
  const t = Math.max(0, Math.round(Number.isFinite(secs) ? secs : 0));
  return t >= 60 ? `${Math.floor(t / 60)}m ${t % 60}s` : `${t}s`;
}

export interface LiveCounts {
  stage: string;
  scanFilesLive: number;
  scanGroupsLive: number;
  hashTotal: number;
}

/** What the current stage has done so far, shown right after its label; empty when nothing. */
export function liveDetail(s: LiveCounts): string {
  if (s.stage === 'hash' && s.scanFilesLive > 0) {
    return s.hashTotal > 0 ? `${s.scanFilesLive}/${countOf(s.hashTotal, 'photo')}` : countOf(s.scanFilesLive, 'photo');
  }
  if (s.stage === 'cluster' && s.scanGroupsLive > 0) return `${countOf(s.scanGroupsLive, 'group')} so far`;
  if ((s.stage === 'walk' || s.stage === 'meta') && s.scanFilesLive > 0) return `${s.scanFilesLive} files`;
  return '';
}
