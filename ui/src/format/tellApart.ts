// What tells the photos of one group apart, as pieces of their labels that a narrow line gives
// up in order: the parts the photo shares with the others go first (a shared start keeps its
// end, next to what differs), the part that differs last, the extension never. Equal names in
// different folders are told apart by the folder that differs, which then stays in view.

import { distinctEnds } from './ellipsis';

/**
 * `shared-start`: shared with the others, gives way first; `shared`: shared, gives way next
 * (the last characters of a shared start, beside what differs, are such a piece); `differs`:
 * what tells this photo apart, cut last; `fixed`: never cut (an extension, a slash).
 */
export type PieceKind = 'shared-start' | 'shared' | 'differs' | 'fixed';

export interface Piece {
  text: string;
  kind: PieceKind;
}

/** Code units two texts share at their start, never ending inside a surrogate pair. */
function commonPrefix(a: string, b: string): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n > 0 && n < a.length && /[\uD800-\uDBFF]/.test(a[n - 1]!) ? n - 1 : n;
}

/** Code units two texts share at their end, never starting inside a surrogate pair. */
function commonSuffix(a: string, b: string): number {
  let n = 0;
  while (n < a.length && n < b.length && a[a.length - 1 - n] === b[b.length - 1 - n]) n++;
  return n > 0 && n < a.length && /[\uDC00-\uDFFF]/.test(a[a.length - n]!) ? n - 1 : n;
}

/** Code units of a name's extension with its dot (0 without one, or for a dot file). */
function extLength(name: string): number {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.length - dot : 0;
}

const piece = (text: string, kind: PieceKind): Piece[] => (text === '' ? [] : [{ text, kind }]);

/** Characters of a shared start kept beside what differs, so the cut reads "IMG…204" + "1". */
const START_TAIL = 3;

/** A shared start: its head gives way first, its last characters next. */
function sharedStart(text: string): Piece[] {
  const cs = Array.from(text);
  if (cs.length <= START_TAIL + 1) return piece(text, 'shared');
  return [...piece(cs.slice(0, -START_TAIL).join(''), 'shared-start'), ...piece(cs.slice(-START_TAIL).join(''), 'shared')];
}

/** Orders texts by their ends: the last code units first. */
function compareEnds(a: string, b: string): number {
  let i = a.length - 1;
  let j = b.length - 1;
  for (; i >= 0 && j >= 0; i--, j--) {
    const d = a.charCodeAt(i) - b.charCodeAt(j);
    if (d !== 0) return d;
  }
  return i - j;
}
const compareStarts = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The first and the last of texts in an order. */
function extremes(texts: readonly string[], order: (a: string, b: string) => number): [string, string] {
  let lo = texts[0]!;
  let hi = texts[0]!;
  for (const t of texts) {
    if (order(t, lo) < 0) lo = t;
    if (order(t, hi) > 0) hi = t;
  }
  return [lo, hi];
}

/**
 * The shared start and end of each of a group's names against every other name of it (equal
 * names left out: their folders tell them). The shortest shared start over all the others is
 * that with the first or the last name in sorted order, so the group costs two passes, not a
 * comparison of every pair; the same for ends, in the order of reversed names.
 */
function sharedEnds(names: readonly string[]): { pre: number; suf: number; rivals: boolean }[] {
  const [a, z] = extremes(names, compareStarts);
  if (a === z) return names.map(() => ({ pre: 0, suf: 0, rivals: false }));
  const [ra, rz] = extremes(names, compareEnds);
  const least = (own: string, ends: [string, string], measure: (x: string, y: string) => number) =>
    Math.min(own === ends[0] ? Infinity : measure(own, ends[0]), own === ends[1] ? Infinity : measure(own, ends[1]));
  return names.map((own) => ({ pre: least(own, [a, z], commonPrefix), suf: least(own, [ra, rz], commonSuffix), rivals: true }));
}

/**
 * A name as pieces: the start it shares with the others, what differs, the end it shares, the
 * extension. Without another name to set it against, its stem is a shared start when equal
 * names stand beside it (their folders tell them), else what it is.
 */
function nameLabel(name: string, ends: { pre: number; suf: number; rivals: boolean }, equalBeside: boolean): Piece[] {
  const stemEnd = name.length - extLength(name);
  if (!ends.rivals) {
    const stem = name.slice(0, stemEnd);
    return [...(equalBeside ? sharedStart(stem) : piece(stem, 'differs')), ...piece(name.slice(stemEnd), 'fixed')];
  }
  const start = Math.min(ends.pre, stemEnd);
  // The shared end stops at the extension, and never reaches into the shared start.
  const end = Math.max(start, Math.min(stemEnd, name.length - ends.suf));
  return [
    ...sharedStart(name.slice(0, start)),
    ...piece(name.slice(start, end), 'differs'),
    ...piece(name.slice(end, stemEnd), 'shared'),
    ...piece(name.slice(stemEnd), 'fixed'),
  ];
}

/**
 * The label of each path of a group: the folders that tell equal names apart (the first of them
 * differs, the ones below it are shared) and a slash, then the name against the other names.
 */
export function tellApart(paths: readonly string[]): Piece[][] {
  const labels = distinctEnds(paths);
  const names = labels.map((e) => e.name);
  const ends = sharedEnds(names);
  const counts = new Map<string, number>();
  for (const n of names) counts.set(n, (counts.get(n) ?? 0) + 1);
  return labels.map(({ dir, name }, i) => {
    const pieces: Piece[] = [];
    if (dir !== '') {
      const cut = dir.indexOf('/');
      pieces.push(...piece(cut < 0 ? dir : dir.slice(0, cut), 'differs'));
      pieces.push(...piece(cut < 0 ? '' : dir.slice(cut), 'shared'));
      pieces.push({ text: '/', kind: 'fixed' });
    }
    pieces.push(...nameLabel(name, ends[i]!, (counts.get(name) ?? 0) > 1));
    return pieces;
  });
}

/**
 * A path as the pieces of one line: the folders above its own folder give way first, its own
 * folder next, its name last.
 */
export function pathLabel(path: string): Piece[] {
  const cut = path.lastIndexOf('/');
  if (cut < 0) return piece(path, 'differs');
  const above = cut > 0 ? path.lastIndexOf('/', cut - 1) : -1;
  return [...piece(path.slice(0, above + 1), 'shared-start'), ...piece(path.slice(above + 1, cut + 1), 'shared'), ...piece(path.slice(cut + 1), 'differs')];
}

/** The label as one text. */
export const labelText = (pieces: readonly Piece[]) => pieces.map((p) => p.text).join('');
