import { beforeEach, describe, expect, it, vi } from 'vitest';
import { localPrefs } from './localPrefs';

const KEY = 'zeph.fontSize';

beforeEach(() => localStorage.clear());

describe('getNumber with bounds 10..24 and fallback 16', () => {
  it.each([
    [null, 16],
    ['24', 24],
    ['10', 10],
    ['25', 16],
    ['9', 16],
    ['abc', 16],
    ['', 16],
    ['Infinity', 16],
    ['12.5', 12.5],
  ])('stored %j gives %d', (stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(localPrefs.getNumber(KEY, 10, 24, 16)).toBe(expected);
  });
});

describe('flags and texts', () => {
  it.each([
    [null, true, true],
    ['1', false, true],
    ['true', true, false],
    ['0', true, false],
  ])('getBool of stored %j with fallback %j gives %j', (stored, fallback, expected) => {
    if (stored !== null) localStorage.setItem('zeph.sidebarPinned', stored);
    expect(localPrefs.getBool('zeph.sidebarPinned', fallback)).toBe(expected);
  });

  it('setBool stores "1" for true and leaves no key for false', () => {
    localPrefs.setBool('zeph.sidebarPinned', true);
    expect(localStorage.getItem('zeph.sidebarPinned')).toBe('1');
    localPrefs.setBool('zeph.sidebarPinned', false);
    expect(localStorage.getItem('zeph.sidebarPinned')).toBeNull();
  });

  it('getRaw falls back only when absent; setNumber stores decimal text', () => {
    expect(localPrefs.getRaw('zeph.x', 'fb')).toBe('fb');
    localPrefs.setRaw('zeph.x', '');
    expect(localPrefs.getRaw('zeph.x', 'fb')).toBe('');
    localPrefs.setNumber(KEY, 18);
    expect(localStorage.getItem(KEY)).toBe('18');
    localPrefs.remove(KEY);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('a storage that throws', () => {
  it.each([
    ['storage methods throw', () => {
      for (const m of ['getItem', 'setItem', 'removeItem'] as const)
        vi.spyOn(Storage.prototype, m).mockImplementation(() => {
          throw new DOMException('quota', 'QuotaExceededError');
        });
    }],
    ['the storage itself cannot be reached', () => {
      vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    }],
  ])('%s: reads give their fallbacks, writes do nothing', (_name, breakStorage) => {
    breakStorage();
    expect(localPrefs.getRaw('zeph.a', 'fb')).toBe('fb');
    expect(localPrefs.getBool('zeph.a', true)).toBe(true);
    expect(localPrefs.getNumber(KEY, 10, 24, 16)).toBe(16);
    expect(() => {
      localPrefs.setRaw('zeph.a', 'x');
      localPrefs.setBool('zeph.a', true);
      localPrefs.setBool('zeph.a', false);
      localPrefs.setNumber(KEY, 12);
      localPrefs.remove(KEY);
    }).not.toThrow();
  });
});
