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
  const split = paths.map((p) => p.split('/').filter((c) => c !== ''));
  const depth = split.map(() => 0);
  const end = (i: number, n: number) => split[i]!.slice(Math.max(0, split[i]!.length - n)).join('/');
  let open = split.map((_, i) => i);
  const deepest = Math.max(1, ...split.map((parts) => parts.length));
  for (let n = 1; open.length > 0; n += 1) {
    const counts = new Map<string, number>();
    for (let i = 0; i < split.length; i++) counts.set(end(i, n), (counts.get(end(i, n)) ?? 0) + 1);
    // A path that is unique at this level, or that has no folder left to add, is settled.
    open = open.filter((i) => {
      if (counts.get(end(i, n)) !== 1 && n < split[i]!.length && n < deepest) return true;
      depth[i] = n;
      return false;
    });
  }
  return split.map((parts, i) => {
    const name = parts[parts.length - 1] ?? paths[i] ?? '';
    return { dir: parts.slice(Math.max(0, parts.length - depth[i]!), parts.length - 1).join('/'), name };
  });
}
