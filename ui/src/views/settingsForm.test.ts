import { describe, expect, it } from 'vitest';
import {
  clearConfirmText,
  exclusionToAdd,
  KEEP_PERCENT_CHOICES,
  parseWorkers,
  percentToRatio,
  ratioToPercent,
} from './settingsForm';

describe('settings entries', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['0', 1],
    ['1', 1],
    ['40', 32],
    ['64', 32],
    ['2.6', 3],
    ['2.4', 2],
    ['-3', 1],
    ['abc', null],
  ])('worker box "%s" stores %s', (text, stored) => {
    expect(parseWorkers(text)).toBe(stored);
  });

  it('every per-cent entry stores its fraction and shows again as the same entry', () => {
    for (const { value } of KEEP_PERCENT_CHOICES) expect(ratioToPercent(percentToRatio(value))).toBe(value);
    expect(percentToRatio(20)).toBe(0.2);
    expect(percentToRatio(0)).toBe(0);
    expect(ratioToPercent(0.15)).toBe(15);
    expect(KEEP_PERCENT_CHOICES.map((c) => c.label).slice(0, 2)).toEqual(['Off (use Top-N)', '5% of group']);
  });

  it.each([
    { typed: '  D:\\Backup  ', list: [], result: { kind: 'added', folder: 'D:\\Backup' } },
    { typed: 'D:\\Backup', list: ['D:\\Backup'], result: { kind: 'duplicate' } },
    { typed: ' D:\\Backup ', list: ['D:\\Backup'], result: { kind: 'duplicate' } },
    { typed: 'd:\\backup', list: ['D:\\Backup'], result: { kind: 'added', folder: 'd:\\backup' } },
    { typed: '   ', list: [], result: { kind: 'empty' } },
  ])('adding "$typed" to $list', ({ typed, list, result }) => {
    expect(exclusionToAdd(list, typed)).toEqual(result);
  });

  it.each([
    ['hash', 'hash + metadata cache'],
    ['thumbs', 'thumbnails'],
    ['all', 'all caches'],
  ] as const)('the confirmation of scope %s names %s', (scope, words) => {
    expect(clearConfirmText(scope)).toBe(`Confirm: this clears ${words}. Next scan will re-build it (cold, slower). Photos are untouched.`);
  });
});
