import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pageDefaultConfig, stageLabel, strategyLabel } from './defaults';
import {
  baseName,
  countOf,
  folderLabels,
  folderName,
  formatLogTime,
  formatBytes,
  formatDayLabel,
  formatEta,
  formatProfiling,
  formatStamp,
  formatTimeLabel,
  formatUtcDate,
  shortFileName,
} from './formats';

// Tests run in Asia/Taipei (UTC+8, no daylight saving): local and UTC dates differ.
const NOW = new Date('2024-01-05T10:30:00+08:00');

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

it('runs in the fixed time zone', () => {
  expect(new Date(0).getHours()).toBe(8);
});

describe.each([
  { fn: formatBytes, cases: [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1_572_864, '1.5 MB'], [1_073_741_824, '1.00 GB'], [5 * 1024 ** 4, '5120.00 GB']] },
  { fn: formatEta, cases: [[59.4, '~59s left'], [59.6, '~1m left'], [125, '~2m 5s left'], [-3, '~0s left'], [3600, '~60m left']] },
  // 16:00 UTC is already the next day in Taipei; the date shown is the UTC one.
  { fn: formatUtcDate, cases: [[0, '1970-01-01'], [Date.UTC(2024, 0, 4, 23, 59) / 1000, '2024-01-04']] },
  { fn: folderName, cases: [['/home/me/Photos/', 'Photos'], ['C:\\photos\\2024', '2024'], ['///', '///'], ['', '']] },
  { fn: baseName, cases: [['/home/me/IMG 1.jpg', 'IMG 1.jpg'], ['a\\b/c\\d.png', 'd.png'], ['/home/me/', ''], ['plain', 'plain']] },
  { fn: stageLabel, cases: [['walk', 'Walking…'], ['done', 'Finalizing…'], ['Preparing…', 'Preparing…']] },
  { fn: strategyLabel, cases: [['quality_ai', 'AI quality (composite)'], ['', 'Largest file'], ['nope', 'Largest file']] },
  { fn: formatStamp, cases: [[NOW.getTime() - 3600_000, 'Today 09:30'], [Date.UTC(2024, 0, 4, 17, 5), 'Today 01:05'], [Date.UTC(2023, 11, 31, 1, 2), '2023-12-31 09:02']] },
] as { fn: (x: never) => string; cases: [unknown, string][] }[])('$fn.name', ({ fn, cases }) => {
  it.each(cases)('%j → %s', (input, expected) => {
    expect(fn(input as never)).toBe(expected);
  });
});

describe('folderLabels', () => {
  it.each([
    { name: 'different last folders still show their parent', folders: ['/home/me/.local/share', '/home/me/snap/app/default'], want: ['.local/share', 'app/default'] },
    { name: 'one last name twice: the folders above tell them apart', folders: ['/home/me/a/x/default', '/home/me/b/x/default'], want: ['a/x/default', 'b/x/default'] },
    { name: 'a folder directly under the root', folders: ['/photos', '/home/me/photos'], want: ['/photos', 'me/photos'] },
    { name: 'a trailing slash', folders: ['/home/me/Pictures/'], want: ['me/Pictures'] },
    { name: 'the root', folders: ['/'], want: ['/'] },
  ])('$name', ({ folders, want }) => {
    expect(folderLabels(folders)).toEqual(want);
  });
});

describe('countOf', () => {
  it.each([
    [0, 'photo', undefined, '0 photos'],
    [1, 'photo', undefined, '1 photo'],
    [2, 'file', undefined, '2 files'],
    [1, 'other', undefined, '1 other'],
    [3, 'entry', 'entries', '3 entries'],
  ])('%i %s → %s', (n, one, many, expected) => {
    expect(countOf(n, one, many)).toBe(expected);
  });
});

describe('formatLogTime', () => {
  it.each([
    // The file log's time: Unix seconds with three decimals and "Z"; shown in local time.
    [{ ts: '1704421800.817Z', secs: 1704421800 }, '2024-01-05 10:30:00.817'],
    [{ ts: '1704421800Z', secs: 1704421800 }, '2024-01-05 10:30:00.000'],
    // A time text of another form falls back to the whole seconds, else stays as it is.
    [{ ts: 'soon', secs: 1704421800 }, '2024-01-05 10:30:00'],
    [{ ts: 'soon', secs: 0 }, 'soon'],
  ])('%j → %s', (line, expected) => {
    expect(formatLogTime(line)).toBe(expected);
  });
});

describe('shortFileName', () => {
  it.each([
    ['/p/' + 'a'.repeat(26) + '.jpg', 'a'.repeat(25) + '…'],
    ['/p/' + 'b'.repeat(24) + '.jpg', 'b'.repeat(24) + '.jpg'],
    ['C:\\photos\\', 'C:\\photos\\'],
    ['C:\\photos\\x.jpg', 'x.jpg'],
    // Characters, not UTF-16 units: the emoji is never cut in half.
    ['/p/' + '📷'.repeat(30), '📷'.repeat(25) + '…'],
  ])('%s → %s', (path, expected) => {
    expect(shortFileName({ path })).toBe(expected);
  });
});

describe('formatProfiling', () => {
  it.each([
    [[{ name: 'scan.walk', millis: 210, count: 12 }], 'Walk 210ms×12'],
    [[{ name: 'custom.phase', millis: 5, count: 1 }, { name: 'group.output', millis: 4, count: 2 }], 'custom.phase 5ms · Output 4ms×2'],
    [[], ''],
    [undefined, ''],
  ])('%j → %s', (list, expected) => {
    expect(formatProfiling(list)).toBe(expected);
  });
});

describe('formatDayLabel and formatTimeLabel', () => {
  const locale = (y: number, m: number, d: number) =>
    new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
  it.each([
    ['2024-01-05', 'Today'],
    ['2024-01-04', 'Yesterday'],
    ['2024-1-5', locale(2024, 1, 5)],
    ['2023-12-25', locale(2023, 12, 25)],
    ['2024-00-05', '2024-00-05'],
    ['not-a-date', 'not-a-date'],
    ['2024-01', '2024-01'],
  ])('day %s → %s', (day, expected) => {
    expect(formatDayLabel(day)).toBe(expected);
  });

  it.each([
    ['09:05:03', new Date(2000, 0, 1, 9, 5, 3).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' })],
    ['xx:05:03', 'xx:05:03'],
    ['09:05', '09:05'],
  ])('time %s → %s', (time, expected) => {
    expect(formatTimeLabel(time)).toBe(expected);
  });
});

it('the page default settings', () => {
  const c = pageDefaultConfig();
  expect(c.supported_extensions).toHaveLength(17);
  expect(c).toMatchObject({ pick_strategy: 'sharpness_combined', keep_count: 1, keep_ratio: 0, config_version: 2, feedback_formspree_id: '' });
  c.supported_extensions.push('x');
  expect(pageDefaultConfig().supported_extensions).toHaveLength(17);
});
