// The icon set: named glyphs on a 24 × 24 box, drawn in the current text colour. Line glyphs
// are stroked (1.8, round caps and joins, no fill); "-filled" and solid glyphs are filled.

export interface Glyph {
  d: string;
  /** Filled instead of stroked. */
  solid?: boolean;
}

/** A gear outline with `teeth` teeth and a round hole, as one path (even-odd fill). */
function gear(teeth: number, outer: number, inner: number, hole: number): string {
  const step = (2 * Math.PI) / teeth;
  const at = (r: number, a: number) =>
    `${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`;
  const pts: string[] = [];
  for (let k = 0; k < teeth; k++) {
    const a = k * step;
    pts.push(at(inner, a - step * 0.5), at(outer, a - step * 0.22), at(outer, a + step * 0.22));
  }
  const ring = `M${pts.join('L')}Z`;
  return `${ring}M${12 - hole} 12a${hole} ${hole} 0 1 0 ${2 * hole} 0a${hole} ${hole} 0 1 0 ${-2 * hole} 0z`;
}

const CIRCLE = 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z';
const DISC = 'M12 2.5a9.5 9.5 0 1 0 0 19 9.5 9.5 0 0 0 0-19z';
const HOUSE = 'M3.5 10.5 12 3.5l8.5 7V20a1 1 0 0 1-1 1H15v-6H9v6H4.5a1 1 0 0 1-1-1z';
const TILES = 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z';
const BUBBLE = 'M4 4.5h16v12H9.5L4 20.5z';
const HEART = 'M12 20s-7.5-4.6-7.5-10.2A4.2 4.2 0 0 1 12 7.2a4.2 4.2 0 0 1 7.5 2.6C19.5 15.4 12 20 12 20z';

export const GLYPHS: Readonly<Record<string, Glyph>> = {
  home: { d: HOUSE },
  'home-filled': { d: HOUSE, solid: true },
  review: { d: TILES },
  'review-filled': { d: TILES, solid: true },
  feedback: { d: `${BUBBLE}M8 9h8M8 12.5h5` },
  'feedback-filled': { d: BUBBLE, solid: true },
  settings: { d: gear(8, 9.2, 7, 3) },
  'settings-filled': { d: gear(8, 9.8, 7.4, 2.8), solid: true },
  about: { d: `${CIRCLE}M12 11v5.5M12 7.6v.01` },
  'about-filled': { d: `${DISC}M11 10.5h2v6.5h-2zM11 6.6h2v2h-2z`, solid: true },
  dev: { d: 'M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16' },
  'dev-filled': {
    d: 'M4 3h16a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zM9.5 8.5 6 12l3.5 3.5 1.1-1.1L8.2 12l2.4-2.4zM14.5 8.5l-1.1 1.1 2.4 2.4-2.4 2.4 1.1 1.1L18 12z',
    solid: true,
  },
  history: { d: 'M3.8 12a8.2 8.2 0 1 0 2.4-5.8M3.5 3.8v4h4M12 7.5V12l3.2 2' },
  'history-filled': { d: `${DISC}M11 6.5h2v5l3.3 1.9-1 1.7L11 12.6z`, solid: true },
  trash: { d: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6' },
  export: { d: 'M12 3.5V15M7 8.5l5-5 5 5M5 14v6h14v-6' },
  cancel: { d: `${CIRCLE}M5.6 5.6l12.8 12.8` },
  close: { d: 'M6 6l12 12M18 6 6 18' },
  folder: { d: 'M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z' },
  browse: { d: 'M3 18V6a1 1 0 0 1 1-1h5l2 2h8a1 1 0 0 1 1 1v2M3 18l2.5-8H22l-2.5 8z' },
  pin: { d: 'M9 3.5h6l-1 5.5 4 4H6l4-4zM12 13v7.5' },
  check: { d: 'M5 12.5l4.5 4.5L19 7.5' },
  warning: { d: 'M12 3.5 2.5 20h19zM12 10v4.5M12 17.3v.01' },
  info: { d: `${CIRCLE}M12 11v5.5M12 7.6v.01` },
  log: { d: 'M5 4h14v16H5zM8.5 8.5h7M8.5 12h7M8.5 15.5h4' },
  refresh: { d: 'M20 4.5v5h-5M19.4 14.5a7.8 7.8 0 1 1-1.8-8.1L20 9.5' },
  minimize: { d: 'M6 12h12' },
  maximize: { d: 'M6.5 6.5h11v11h-11z' },
  restore: { d: 'M8.5 8.5h10v10h-10zM5.5 15.5v-10h10' },
  'sidebar-toggle': { d: 'M4 5h16v14H4zM9.5 5v14' },
  expand: { d: 'M4 10V4h6M20 14v6h-6M4 4l6 6M20 20l-6-6' },
  undo: { d: 'M9 5.5 4 10.5l5 5M4 10.5h10a5 5 0 0 1 0 10h-3' },
  zoom: { d: 'M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5 20 20M8 10.5h5M10.5 8v5' },
  keep: { d: HEART },
  'keep-filled': { d: HEART, solid: true },
  engine: { d: 'M8 8h8v8H8zM10 4v4M14 4v4M10 16v4M14 16v4M4 10h4M4 14h4M16 10h4M16 14h4' },
  plus: { d: 'M12 5v14M5 12h14' },
  layers: { d: 'M12 4 3 9l9 5 9-5zM3 14l9 5 9-5' },
  geo: { d: 'M12 21s-6.5-6-6.5-11a6.5 6.5 0 0 1 13 0c0 5-6.5 11-6.5 11zM12 7.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5z' },
};
