import { describe, expect, it } from 'vitest';
import { group, photo } from '../testing/reviewFixtures';
import { reviewGroup } from './keepSets';
import type { KeepRule } from './keepPolicy';
import { bannerProgress, bannerStage, emptyResultText, purgeCount, railTooltip, ruleHint } from './reviewText';

const counts = (stage: string, live: number, total: number, indeterminate = false) => ({
  stage,
  scanFilesLive: live,
  hashTotal: total,
  indeterminate,
  barPct: 34,
});

describe('review texts', () => {
  it.each([
    ['cluster', 'Clustering groups'],
    ['done', 'Finalizing results'],
    ['Preparing…', 'Scoring groups'],
  ])('banner stage %j reads %j', (stage, name) => {
    expect(bannerStage(stage)).toBe(name);
  });

  it.each([
    ['hashing with a total', counts('hash', 420, 1240), ' · hashed 420/1240 · 34%'],
    ['hashing without a total', counts('hash', 420, 0), ' · hashed 420 · 34%'],
    ['walking', counts('walk', 90, 0), ' · 90 files · 34%'],
    ['clustering has no live count', counts('cluster', 90, 1240), ' · 34%'],
    ['an indeterminate bar has no percentage', counts('hash', 0, 0, true), ''],
  ])('banner progress: %s', (_, c, text) => {
    expect(bannerProgress(c)).toBe(text);
  });

  const rule = (field: string, action: 'keep' | 'drop'): KeepRule => ({ id: field, field, op: 'in', value: 'x', action });
  it.each([
    [[], 'count only'],
    [[rule('extension', 'keep'), rule('extension', 'drop')], 'keep by type · drop by type'],
    [[rule('size', 'drop'), rule('score', 'keep')], 'drop size · keep score'],
  ])('rule hint of %j', (rules, hint) => {
    expect(ruleHint(rules)).toBe(hint);
  });

  it('the rail tooltip: the tally, the first 12 paths, then how many more', () => {
    const names = Array.from({ length: 14 }, (_, i) => `p${i}`);
    const g = reviewGroup(group(names.map((n) => photo(n))), new Set([0, 3]));
    const lines = railTooltip(g, 20).split('\n');
    expect(lines[0]).toBe('[2/20,6] keeps 2 of 20 · 6 moved to the Trash');
    expect(lines).toHaveLength(14);
    expect(lines.at(-1)).toBe('… +2 more');
  });

  it.each([
    ['every photo kept', [0, 1, 2], 0],
    ['one of three kept', [1], 2],
    ['no set counts one kept', undefined, 2],
  ])('grid purge count: %s', (_, keep, n) => {
    expect(purgeCount(reviewGroup(group('a b c'), keep ? new Set(keep) : undefined), new Map())).toBe(n);
  });
});

describe('the empty review after a scan', () => {
  const last = (fileCount: number, groupCount: number) => ({ fileCount, groupCount, folder: '/home/me/Empty' });
  it.each([
    ['before any scan: the screen\'s own invitation', null, 0, true, null],
    [
      'an empty folder, or one of no photos',
      last(0, 0),
      0,
      true,
      { heading: 'No photos found', text: '/home/me/Empty holds no photos Tidewright can read (JPEG, PNG, HEIC, WebP, TIFF, RAW and more). Pick another folder above.' },
    ],
    [
      'no photo it could read: every file unusable, subfolders left out',
      last(3, 0),
      3,
      false,
      {
        heading: 'No photos found',
        text: "/home/me/Empty holds no photos Tidewright can read (JPEG, PNG, HEIC, WebP, TIFF, RAW and more). Its subfolders were not scanned (Settings → Scan). 3 files could not be used: Home's Scan details say why. Pick another folder above.",
      },
    ],
    [
      'photos, none alike',
      last(2, 0),
      0,
      true,
      { heading: 'No similar groups', text: 'The photos in /home/me/Empty were compared: none is a copy or a near copy of another.' },
    ],
    ['groups all dealt with', last(8, 2), 0, true, { heading: 'No similar groups left', text: 'Every group found in /home/me/Empty has been dealt with.' }],
  ])('%s', (_, scanned, skipped, subfolders, expected) => {
    expect(emptyResultText(scanned, skipped, subfolders)).toEqual(expected);
  });
});
