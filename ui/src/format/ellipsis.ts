// Texts cut in their middle: a path keeps its last component, a file name keeps its end and
// extension, so what tells one photo or folder from another stays in view. The cut itself is
// the style sheet's (`MiddleEllipsis`); these give it the parts.

/** A text in the parts a cut keeps in order: `lead` goes first, `head` next, `tail` never. */
export interface EllipsisParts {
  lead: string;
  head: string;
  tail: string;
}

/** Characters a file name keeps whole at its end, its extension among them. */
const NAME_TAIL = 8;

/** A file name: its end (with the extension) stays, the start gives way. */
export function nameParts(name: string): EllipsisParts {
  const chars = Array.from(name);
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? Array.from(name.slice(dot)).length : 0;
  const keep = Math.min(chars.length, Math.max(NAME_TAIL, ext + 3));
  return { lead: '', head: chars.slice(0, chars.length - keep).join(''), tail: chars.slice(chars.length - keep).join('') };
}

/** A path: its last component (with the slash before it) stays, the folders above it give way. */
export function pathParts(path: string): EllipsisParts {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  if (cut < 0 || trimmed === '') return { lead: '', head: '', tail: path };
  return { lead: '', head: path.slice(0, cut), tail: path.slice(cut) };
}

/** The text after a path's last slash (a backslash is an ordinary character of a name). */
export const fileNameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/**
 * For each path, the shortest end that no other path of the list shares: the file name, or as
 * many folders above it as tell it apart ("Backup/IMG_2041.JPG" beside "Trip/IMG_2041.JPG").
 * Returned as the folders part (without its last slash; empty when the name alone tells) and
 * the name. One pass over the list per folder level.
 */
export function distinctEnds(paths: readonly string[]): { dir: string; name: string }[] {
  // Most names of a group are unique: only the paths whose names repeat are split into folders.
  const names = paths.map((p) => {
    const trimmed = p.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1) || p;
  });
  const seen = new Map<string, number>();
  for (const n of names) seen.set(n, (seen.get(n) ?? 0) + 1);
  const out = names.map((name) => ({ dir: '', name }));
  const repeated = paths.flatMap((_, i) => (seen.get(names[i]!)! > 1 ? [i] : []));
  if (repeated.length === 0) return out;

  const split = new Map(repeated.map((i) => [i, paths[i]!.split('/').filter((c) => c !== '')]));
  const parts = (i: number) => split.get(i)!;
  const end = (i: number, n: number) => parts(i).slice(Math.max(0, parts(i).length - n)).join('/');
  let deepest = 1;
  for (const p of split.values()) deepest = Math.max(deepest, p.length);
  let open = repeated;
  for (let n = 2; open.length > 0; n += 1) {
    // Only the paths still open can share an end this long: a settled one is unique at a
    // shorter length, or has no folder left and so an end no longer path can reach.
    const ends = open.map((i) => end(i, n));
    const counts = new Map<string, number>();
    for (const e of ends) counts.set(e, (counts.get(e) ?? 0) + 1);
    // A path that is unique at this level, or that has no folder left to add, is settled.
    open = open.filter((i, k) => {
      const p = parts(i);
      if (counts.get(ends[k]!) !== 1 && n < p.length && n < deepest) return true;
      out[i]!.dir = p.slice(Math.max(0, p.length - n), p.length - 1).join('/');
      return false;
    });
  }
  return out;
}
