// Texts of the review screen, as pure functions of the stores' state.

import { fileNameOf } from '../format/ellipsis';
import { countOf } from '../format/formats';
import type { KeepRule } from './keepPolicy';
import { movablePhotos, type ReviewGroup, type SharedPhotos } from './keepSets';

/** Stage names of the live-results banner; an unknown stage reads as scoring. */
const BANNER_STAGES: Readonly<Record<string, string>> = {
  walk: 'Scanning folder',
  meta: 'Reading metadata',
  hash: 'Hashing photos',
  cluster: 'Clustering groups',
  score: 'Scoring groups',
  done: 'Finalizing results',
};

export const bannerStage = (stage: string) => BANNER_STAGES[stage] ?? 'Scoring groups';

export interface BannerCounts {
  stage: string;
  scanFilesLive: number;
  hashTotal: number;
  indeterminate: boolean;
  barPct: number;
}

/** The banner's live count and percentage, written right after the stage name. */
export function bannerProgress(s: BannerCounts): string {
  let live = '';
  if (s.stage === 'hash' && s.scanFilesLive > 0) {
    live = s.hashTotal > 0 ? ` · hashed ${s.scanFilesLive}/${s.hashTotal}` : ` · hashed ${s.scanFilesLive}`;
  } else if ((s.stage === 'walk' || s.stage === 'meta') && s.scanFilesLive > 0) {
    live = ` · ${s.scanFilesLive} ${s.scanFilesLive === 1 ? 'file' : 'files'}`;
  }
  return s.indeterminate ? live : `${live} · ${s.barPct}%`;
}

/** The hint beside the keep-rule list. */
export function ruleHint(rules: readonly KeepRule[]): string {
  if (rules.length === 0) return 'count only';
  return rules.map((r) => (r.field === 'extension' ? `${r.action} by type` : `${r.action} ${r.field}`)).join(' · ');
}

/** "Auto-marked" or "Group {gi + 1}". */
export const groupName = (g: ReviewGroup | undefined, gi: number) => (g?.auto_marked ? 'Auto-marked' : `Group ${gi + 1}`);

/** The size of a group's keep set as the counts read it: 0 without a set. */
export const keepCount = (g: ReviewGroup) => g.keepIdxs?.size ?? 0;

/** "[{kept}/{scanned},{removed}]" of a rail row, followed by the same in words. */
export function keepTally(g: ReviewGroup, scanned: number | undefined): string {
  const count = g.photos.length;
  const total = scanned ?? count;
  const kept = keepCount(g);
  const moved = total - count > 0 ? ` · ${total - count} moved to the Trash` : '';
  return `[${kept}/${total},${total - count}] keeps ${kept} of ${total}${moved}`;
}

/** The file name that tells a group apart in the rail: that of its first kept photo. */
export function groupFileName(g: ReviewGroup): string {
  return fileNameOf(groupKeptPath(g));
}

/** The path of the photo a group is named by: its first kept one, else its first. */
export function groupKeptPath(g: ReviewGroup): string {
  const first = g.keepIdxs && g.keepIdxs.size > 0 ? Math.min(...g.keepIdxs) : 0;
  return g.photos[first]?.path ?? g.photos[0]?.path ?? '';
}

/** The rail row's tooltip: the tally, then the first 12 paths, then how many more. */
export function railTooltip(g: ReviewGroup, scanned: number | undefined): string {
  const lines = [keepTally(g, scanned), ...g.photos.slice(0, 12).map((p) => p.path)];
  if (g.photos.length > 12) lines.push(`… +${g.photos.length - 12} more`);
  return lines.join('\n');
}

/** What the grid's purge button counts: the photos a purge of the group moves. */
export const purgeCount = (g: ReviewGroup, shared: SharedPhotos) => movablePhotos(g, shared).length;

/** What the scan whose result is on show found, as the empty review tells it. */
export interface ScannedCounts {
  fileCount: number;
  groupCount: number;
  folder: string;
}

/**
 * The empty review after a scan, which says what that scan found: no photo it could read (with
 * the files it could not use, and whether subfolders were left out), photos none of which
 * repeats another, or groups that are all done. Nothing before any scan. `skipped` counts the
 * files of the scan that could not be used; they are among its files when they were candidates.
 */
export function emptyResultText(
  last: ScannedCounts | null,
  skipped: number,
  includeSubfolders: boolean,
): { heading: string; text: string } | null {
  if (!last) return null;
  const where = last.folder || 'the folder';
  if (last.fileCount - skipped <= 0 && last.groupCount === 0) {
    const subfolders = includeSubfolders ? '' : ' Its subfolders were not scanned (Settings → Scan).';
    const unusable = skipped > 0 ? ` ${countOf(skipped, 'file')} could not be used: Home's Scan details say why.` : '';
    return {
      heading: 'No photos found',
      text: `${where} holds no photos Tidewright can read (JPEG, PNG, HEIC, WebP, TIFF, RAW and more).${subfolders}${unusable} Pick another folder above.`,
    };
  }
  if (last.groupCount === 0) {
    return { heading: 'No similar groups', text: `The photos in ${where} were compared: none is a copy or a near copy of another.` };
  }
  return { heading: 'No similar groups left', text: `Every group found in ${where} has been dealt with.` };
}
