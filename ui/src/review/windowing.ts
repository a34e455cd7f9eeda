// Windowing arithmetic of the long lists of the review screen: the group rail (fixed row
// pitch), the narrow-layout group strip (fixed pill pitch along x) and the photo grid (rows of
// tiles measured from the layout). Pure functions, so the numbers can be checked exactly.

/** Rail rows: a 40 px row and a 2 px gap, at every font scale. */
export const RAIL_PITCH = 42;
/** The rail draws every row up to this many listed groups. */
export const RAIL_WINDOW_FROM = 61;
/** Rows drawn beyond each edge of the visible area. */
export const RAIL_OVERSCAN = 5;
/** Pills of the narrow strip: 120 px wide and a 4 px gap. */
export const STRIP_PITCH = 124;
export const STRIP_OVERSCAN = 3;
/** The grid draws every tile up to this many photos. */
export const GRID_WINDOW_FROM = 51;
/** The grid is windowed only while at least this wide. */
export const GRID_MIN_WIDTH = 120;
export const NARROW_QUERY = '(max-width: 899px)';

export interface RowWindow {
  /** First drawn row and the one after the last, in list places. */
  first: number;
  end: number;
  topPad: number;
  bottomPad: number;
}

/**
 * Rows of a fixed pitch to draw for a scroll offset and a visible extent: the rows covering
 * the view plus `overscan` before and `2 × overscan` in all after the first one drawn.
 */
export function fixedPitchWindow(
  count: number,
  scroll: number,
  visible: number,
  pitch: number = RAIL_PITCH,
  overscan: number = RAIL_OVERSCAN,
): RowWindow {
  const n = Math.max(0, Math.floor(count));
  const cover = Math.max(1, Math.ceil(Math.max(0, visible) / pitch));
  const first = Math.min(n, Math.max(0, Math.floor(Math.max(0, scroll) / pitch) - overscan));
  const end = Math.min(n, first + cover + 2 * overscan);
  return { first, end, topPad: first * pitch, bottomPad: Math.max(0, (n - end) * pitch) };
}

/**
 * The length a whole list of fixed-pitch rows scrolls over, with the list's own padding along
 * the scroll axis: the extent of the list's sizer element.
 */
export function fixedPitchExtent(count: number, pitch: number = RAIL_PITCH, padding = 0): number {
  return Math.max(0, Math.floor(count)) * pitch + Math.max(0, padding);
}

/** Every row, no spacers. */
export function wholeWindow(count: number): RowWindow {
  return { first: 0, end: Math.max(0, Math.floor(count)), topPad: 0, bottomPad: 0 };
}

/**
 * The scroll offset that brings an item at `start` of extent `size` into a view of `visible`
 * scrolled to `offset`: unchanged when it is already inside.
 */
export function offsetToShow(start: number, size: number, offset: number, visible: number): number {
  if (start < offset) return start;
  if (start + size > offset + visible) return start + size - visible;
  return offset;
}

export interface GridWindowInput {
  count: number;
  cols: number;
  rowH: number;
  scrollTop: number;
  viewH: number;
  overscanRows?: number;
}

export interface GridWindow {
  start: number;
  end: number;
  topPad: number;
  bottomPad: number;
}

/** The tiles of a grid to draw (end excluded) and the spacer heights around them. */
export function gridWindow({ count, cols, rowH, scrollTop, viewH, overscanRows = 1 }: GridWindowInput): GridWindow {
  const n = Math.max(0, Math.floor(count));
  if (n === 0) return { start: 0, end: 0, topPad: 0, bottomPad: 0 };
  const c = Math.max(1, Math.floor(cols));
  if (!(rowH > 0)) return { start: 0, end: n, topPad: 0, bottomPad: 0 };
  const rows = Math.ceil(n / c);
  const o = Math.max(0, Math.floor(overscanRows));
  const top = Math.max(0, scrollTop);
  const h = Math.max(0, viewH);
  const firstRow = Math.min(rows - 1, Math.max(0, Math.floor(top / rowH) - o));
  const lastRow = Math.min(rows, Math.ceil((top + h) / rowH) + o);
  const start = Math.min(n, firstRow * c);
  const end = Math.min(n, Math.max(start + 1, lastRow * c));
  return {
    start,
    end,
    topPad: firstRow * rowH,
    bottomPad: Math.max(0, (rows - Math.ceil(end / c)) * rowH),
  };
}

/**
 * The height a whole windowed grid scrolls over when its last row is drawn: every tile row at
 * the measured pitch and the grid's own padding (0 while the rows are not measured). Rounded
 * down, so it never reaches past the drawn grid.
 */
export function gridExtent(count: number, cols: number, rowH: number, padding = 0): number {
  const n = Math.max(0, Math.floor(count));
  if (n === 0 || !(rowH > 0)) return 0;
  return Math.floor(Math.ceil(n / Math.max(1, Math.floor(cols))) * rowH + Math.max(0, padding));
}

/** The number of tracks of a computed column template ("100px 100px", "none" → 0). */
export function countGridTracks(template: string | null | undefined): number {
  return (template ?? '').split(' ').filter((part) => part !== '' && part !== 'none').length;
}

export interface GridMeasure {
  cols: number;
  rowH: number;
}

/** The height of a tile's name line, below its image (fixed pixels, as the tile's own). */
export const TILE_CAPTION_H = 18;

/**
 * A grid row's height when no tile can be measured: the tile width from the content width,
 * the gap and the columns, a 4 : 3 image, the name line under it, a 1 px border around both
 * and the gap below.
 */
export function estimateRowHeight(contentWidth: number, cols: number, gap: number): number {
  if (!(contentWidth > 0)) return 0;
  const c = Math.max(1, cols);
  const tileW = (contentWidth - (c - 1) * gap) / c;
  return Math.round(tileW * 0.75) + TILE_CAPTION_H + 2 + gap;
}

/** The grid's tile settings: the least tile width, the gap and the list's padding on each side. */
export interface GridTileSettings {
  minTile: number;
  gap: number;
  pad: number;
}
/** As the grid's style sets them, and in a grid pane of at most `GRID_NARROW_WIDTH` px. */
export const GRID_TILES: GridTileSettings = { minTile: 132, gap: 8, pad: 12 };
export const GRID_TILES_NARROW: GridTileSettings = { minTile: 96, gap: 6, pad: 8 };
export const GRID_NARROW_WIDTH = 420;

/**
 * The layout a grid of `width` px takes from its tile settings, before anything of it could be
 * measured: as many columns of at least the least tile width as fit (at least 1), the row from
 * their width. 0 high without a width.
 */
export function estimateGridLayout(width: number, tiles?: GridTileSettings): GridMeasure {
  if (!(width > 0)) return { cols: 1, rowH: 0 };
  const t = tiles ?? (width <= GRID_NARROW_WIDTH ? GRID_TILES_NARROW : GRID_TILES);
  const content = Math.max(0, width - 2 * t.pad);
  const cols = Math.max(1, Math.floor((content + t.gap) / (t.minTile + t.gap)));
  return { cols, rowH: estimateRowHeight(content, cols, t.gap) };
}

/** Whether a new measurement is worth storing (the columns changed or the row moved by > 0.5). */
export function measureChanged(old: GridMeasure, next: GridMeasure): boolean {
  return old.cols !== next.cols || Math.abs(old.rowH - next.rowH) > 0.5;
}
