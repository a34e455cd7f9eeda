import { describe, expect, it } from 'vitest';
import {
  countGridTracks,
  estimateGridLayout,
  estimateRowHeight,
  fixedPitchExtent,
  fixedPitchWindow,
  gridExtent,
  gridWindow,
  measureChanged,
  offsetToShow,
  STRIP_OVERSCAN,
  STRIP_PITCH,
} from './windowing';

describe('gridWindow', () => {
  it.each([
    ['no photos', { count: 0, cols: 4, rowH: 100, scrollTop: 500, viewH: 300 }, { start: 0, end: 0, topPad: 0, bottomPad: 0 }],
    ['rows not measured yet', { count: 70, cols: 4, rowH: 0, scrollTop: 500, viewH: 300 }, { start: 0, end: 70, topPad: 0, bottomPad: 0 }],
    ['the middle of 100 photos', { count: 100, cols: 4, rowH: 100, scrollTop: 1000, viewH: 350 }, { start: 36, end: 60, topPad: 900, bottomPad: 1000 }],
    ['the top, no overscan above', { count: 100, cols: 4, rowH: 100, scrollTop: 0, viewH: 350 }, { start: 0, end: 20, topPad: 0, bottomPad: 2000 }],
    ['scrolled past the end', { count: 10, cols: 4, rowH: 100, scrollTop: 5000, viewH: 350 }, { start: 8, end: 10, topPad: 200, bottomPad: 0 }],
    ['fractional and invalid inputs', { count: 9.7, cols: 0, rowH: 50, scrollTop: -20, viewH: -5 }, { start: 0, end: 1, topPad: 0, bottomPad: 400 }],
  ])('%s', (_, input, expected) => {
    expect(gridWindow(input)).toEqual(expected);
  });

  it('draws every visible tile and the spacers fill the rest exactly', () => {
    // Seeded, so a failure can be replayed.
    let seed = 20_240_501;
    const rnd = (n: number) => {
      seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
      return seed % n;
    };
    for (let k = 0; k < 500; k++) {
      const count = 1 + rnd(600);
      const cols = 1 + rnd(8);
      const rowH = 20 + rnd(200);
      const rows = Math.ceil(count / cols);
      const viewH = rnd(900);
      const scrollTop = rnd(rows * rowH + 200);
      const w = gridWindow({ count, cols, rowH, scrollTop, viewH });
      const drawnRows = Math.ceil(w.end / cols) - w.start / cols;
      expect(w.start % cols).toBe(0);
      expect(w.topPad + drawnRows * rowH + w.bottomPad).toBe(rows * rowH);
      // The sizer holds what the spacers and the drawn rows fill, wherever the window is.
      expect(gridExtent(count, cols, rowH)).toBe(w.topPad + drawnRows * rowH + w.bottomPad);
      const firstVisible = Math.min(count - 1, Math.floor(scrollTop / rowH) * cols);
      const lastVisible = Math.min(count, Math.ceil((scrollTop + viewH) / rowH) * cols);
      expect(w.start).toBeLessThanOrEqual(firstVisible);
      expect(w.end).toBeGreaterThanOrEqual(Math.max(lastVisible, w.start + 1));
    }
  });
});

describe('rail window (42 px pitch, 5 rows beyond each edge)', () => {
  it.each([
    ['1,000 groups scrolled to 4200 with 630 visible', 1000, 4200, 630, { first: 95, end: 120, topPad: 3990, bottomPad: 36_960 }],
    ['the top', 1000, 0, 630, { first: 0, end: 25, topPad: 0, bottomPad: 40_950 }],
    ['nothing measured yet', 1000, 0, 0, { first: 0, end: 11, topPad: 0, bottomPad: 41_538 }],
    ['near the end', 100, 4000, 630, { first: 90, end: 100, topPad: 3780, bottomPad: 0 }],
  ])('%s', (_, count, scroll, visible, expected) => {
    expect(fixedPitchWindow(count, scroll, visible)).toEqual(expected);
  });

  it('the list extent is what the spacers and the drawn rows fill at any offset, padding added', () => {
    for (let s = 0; s < 10_000 * 42; s += 997) {
      const w = fixedPitchWindow(10_000, s, 630);
      expect(fixedPitchExtent(10_000)).toBe(w.topPad + (w.end - w.first) * 42 + w.bottomPad);
    }
    expect(fixedPitchExtent(10_000, STRIP_PITCH, 12)).toBe(10_000 * 124 + 12);
  });

  it('10,000 groups never draw more than 40 rows at any offset', () => {
    for (let s = 0; s < 10_000 * 42; s += 997) expect(fixedPitchWindow(10_000, s, 630).end - fixedPitchWindow(10_000, s, 630).first).toBeLessThanOrEqual(40);
  });

  it('the narrow strip windows along x with its own pitch', () => {
    expect(fixedPitchWindow(10_000, 124 * 50, 800, STRIP_PITCH, STRIP_OVERSCAN)).toEqual({
      first: 47,
      end: 60,
      topPad: 47 * 124,
      bottomPad: (10_000 - 60) * 124,
    });
  });
});

describe('layout helpers', () => {
  it.each([
    ['100px 100px 100px', 3],
    ['none', 0],
    ['', 0],
    ['  120px   120px ', 2],
  ])('countGridTracks(%j) = %i', (template, n) => {
    expect(countGridTracks(template)).toBe(n);
  });

  it.each([
    ['above the view', 100, 42, 300, 630, 100],
    ['below the view', 1000, 42, 300, 630, 412],
    ['inside', 400, 42, 300, 630, 300],
  ])('offsetToShow: %s', (_, start, size, offset, visible, expected) => {
    expect(offsetToShow(start, size, offset, visible)).toBe(expected);
  });

  it.each([
    ['no photos', 0, 4, 151, 24, 0],
    ['rows not measured', 70, 4, 0, 24, 0],
    ['a part row counts whole, padding added', 9, 4, 151, 24, 3 * 151 + 24],
    ['fractional rows round down, never past the grid', 3, 1, 100.7, 0, 302],
  ])('gridExtent: %s', (_, count, cols, rowH, padding, expected) => {
    expect(gridExtent(count, cols, rowH, padding)).toBe(expected);
  });

  it('estimates a row from the content width, columns and gap; 0 without a width', () => {
    // (776 - 3 × 8) / 4 = 188 wide → 141 high, + 18 name line + 2 border + 8 gap.
    expect(estimateRowHeight(776, 4, 8)).toBe(169);
    expect(estimateRowHeight(0, 4, 8)).toBe(0);
  });

  it.each([
    // 776 px of content: five columns of at least 132 px with 8 px gaps, 148.8 wide → 112 + 18 + 2 + 8.
    ['a wide grid', 800, { cols: 5, rowH: 140 }],
    // Up to 420 px the narrow settings: 384 px of content, three of at least 96 px with 6 px gaps.
    ['a narrow grid', 400, { cols: 3, rowH: 119 }],
    ['narrower than one tile: one column of the whole width', 100, { cols: 1, rowH: 89 }],
    ['no width yet', 0, { cols: 1, rowH: 0 }],
  ])('estimateGridLayout: %s', (_, width, expected) => {
    expect(estimateGridLayout(width)).toEqual(expected);
  });

  it.each([
    [{ cols: 4, rowH: 120 }, { cols: 4, rowH: 120.4 }, false],
    [{ cols: 4, rowH: 120 }, { cols: 4, rowH: 120.6 }, true],
    [{ cols: 4, rowH: 120 }, { cols: 5, rowH: 120 }, true],
  ])('measureChanged(%j, %j) = %s', (old, next, changed) => {
    expect(measureChanged(old, next)).toBe(changed);
  });
});
