import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addScanHistory, readScanHistory } from './scanHistory';

const KEY = 'zeph.scanHistory';

beforeEach(() => localStorage.clear());

describe('scan history', () => {
  it('ten folders and then the first again: ten entries, that folder first, the oldest other dropped', () => {
    for (let i = 0; i < 10; i++) addScanHistory(`/f${i}`, 1000 + i);
    addScanHistory('/f0', 2000);
    const list = readScanHistory();
    expect(list.map((e) => e.folder)).toEqual(['/f0', '/f9', '/f8', '/f7', '/f6', '/f5', '/f4', '/f3', '/f2', '/f1']);
    expect(list[0]).toEqual({ folder: '/f0', ts: 2000 });
    addScanHistory('/f10', 3000);
    expect(readScanHistory().map((e) => e.folder)).toEqual(['/f10', '/f0', '/f9', '/f8', '/f7', '/f6', '/f5', '/f4', '/f3', '/f2']);
  });

  it('the same folder twice is one entry; a folder differing in case or a trailing slash is another', () => {
    addScanHistory('/Photos', 1);
    addScanHistory('/Photos', 2);
    addScanHistory('/photos', 3);
    addScanHistory('/Photos/', 4);
    expect(readScanHistory()).toEqual([
      { folder: '/Photos/', ts: 4 },
      { folder: '/photos', ts: 3 },
      { folder: '/Photos', ts: 2 },
    ]);
  });

  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['not an array', '{"folder":"/a"}'],
    ['entries without a folder text', '[1, null, "x", {"folder": ""}, {"folder": 7}, {"ts": 5}]'],
  ])('a stored value that is %s reads as an empty list', (_name, stored) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(readScanHistory()).toEqual([]);
  });

  it('keeps the good entries of a mixed list, a bad time read as 0', () => {
    localStorage.setItem(KEY, '[{"folder":"/a","ts":5}, 3, {"folder":"/b","ts":"soon"}]');
    expect(readScanHistory()).toEqual([
      { folder: '/a', ts: 5 },
      { folder: '/b', ts: 0 },
    ]);
  });

  it('storage that refuses writes loses the entry without an error', () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error('quota'); }, removeItem() {} };
    vi.stubGlobal('localStorage', refusing);
    expect(() => addScanHistory('/a')).not.toThrow();
    expect(readScanHistory()).toEqual([]);
    vi.unstubAllGlobals();
  });
});
