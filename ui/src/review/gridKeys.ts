// The photo grid's own keys: the arrows step through the tiles as they stand (left and right
// one photo, up and down one row), Home and End go to the first and the last photo. The group
// steps of the page's arrow keys belong to the rail and to the page outside the grid.

/** Where a key moves the selected photo of `count` in `cols` columns; null for other keys. */
export function gridStep(key: string, pi: number, count: number, cols: number): number | null {
  if (count <= 0) return null;
  const c = Math.max(1, Math.floor(cols));
  const last = count - 1;
  const at = Math.min(Math.max(0, pi), last);
  switch (key) {
    case 'ArrowLeft':
      return Math.max(0, at - 1);
    case 'ArrowRight':
      return Math.min(last, at + 1);
    case 'ArrowUp':
      return at - c >= 0 ? at - c : at;
    case 'ArrowDown':
      return at + c <= last ? at + c : at;
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return null;
  }
}
