// The page's presentation preferences in local storage. Storage can throw (quota, disabled
// storage, a sandboxed origin): a read then yields its fallback and a write does nothing.

/** Keys the page keeps; all begin with "zeph.". */
export const PREF_KEYS = {
  sidebarPinned: 'zeph.sidebarPinned',
  fontSize: 'zeph.fontSize',
  logPanelHeight: 'zeph.logPanelHeight',
  railWidth: 'zeph.railWidth',
  detailWidth: 'zeph.detailWidth',
  keepPolicy: 'zeph.keepPolicy.v1',
  scanHistory: 'zeph.scanHistory',
} as const;

function read(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(apply: (s: Storage) => void): void {
  try {
    apply(globalThis.localStorage);
  } catch {
    // a preference that cannot be stored is simply not kept
  }
}

export const localPrefs = {
  /** The stored text, or the fallback when absent. */
  getRaw(key: string, fallback = ''): string {
    return read(key) ?? fallback;
  },
  /** Absent: the fallback; "1": true; any other text: false. */
  getBool(key: string, fallback = false): boolean {
    const v = read(key);
    return v === null ? fallback : v === '1';
  },
  /** The stored number when it is finite and within [min, max], else the fallback. */
  getNumber(key: string, min: number, max: number, fallback: number): number {
    const v = read(key);
    if (v === null || v.trim() === '') return fallback;
    const n = Number(v);
    return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
  },
  setRaw(key: string, value: string): void {
    write((s) => s.setItem(key, value));
  },
  /** true stores "1"; false removes the key. */
  setBool(key: string, value: boolean): void {
    write((s) => (value ? s.setItem(key, '1') : s.removeItem(key)));
  },
  setNumber(key: string, value: number): void {
    write((s) => s.setItem(key, String(value)));
  },
  remove(key: string): void {
    write((s) => s.removeItem(key));
  },
};
