// Texts of the scan bar's progress block, as pure functions of the scan state.

import { countOf } from '../format/formats';

/** "{m}m {s}s" from one minute on, "{s}s" below. */
export function formatDuration(secs: number): string {
  const t = Math.max(0, Math.round(Number.isFinite(secs) ? secs : 0));
  return t >= 60 ? `${Math.floor(t / 60)}m ${t % 60}s` : `${t}s`;
}

/** The elapsed time a scan bar shows, and the start of the scan it counts. */
export interface Elapsed {
  secs: number;
  since: number;
}

/**
 * The elapsed time at `now` of the scan started at `startedAt`: seconds since, rounded. A new
 * start counts from 0; within one scan the time never goes back, even when the clock does.
 */
export function nextElapsed(shown: Elapsed, startedAt: number, now: number): Elapsed {
  const secs = Math.max(0, Math.round((now - startedAt) / 1000));
  return { secs: shown.since === startedAt ? Math.max(shown.secs, secs) : secs, since: startedAt };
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

// Start waits for typed keys as every button pressed while typing does.
export { TYPING_QUIET_MS, TYPING_WAIT_MAX_MS } from '../composables/useTypedKeysStay';
