import { describe, expect, it } from 'vitest';
import { exposureBar, fileSizeBar, photoExposureBar, photoSharpnessBar, sharpnessBar } from './detailBars';
import { formatBytes } from '../format/formats';
import type { BestPickDetails, PhotoFile } from '../api/types';
import { panForZoom, wheelZoom, zoomIn, zoomLabel, zoomOut } from './viewerZoom';

describe('zoom ladder', () => {
  it('"+" from Fit climbs by 1.25 to 400 %, "−" comes back down to Fit and stops', () => {
    const up: string[] = [];
    let z = 1;
    for (let i = 0; i < 8; i++) up.push(zoomLabel((z = zoomIn(z))));
    expect(up).toEqual(['125%', '156%', '195%', '244%', '305%', '381%', '400%', '400%']);
    const down: string[] = [];
    for (let i = 0; i < 8; i++) down.push(zoomLabel((z = zoomOut(z))));
    expect(down.at(-1)).toBe('Fit');
    expect(zoomOut(1)).toBe(1);
  });

  it.each([
    ['up zooms in by 1.1', 2, -1, 2.2],
    ['down zooms out by 0.9', 2, 3, 1.8],
    ['never below Fit', 1, 3, 1],
    ['never above 4', 3.9, -1, 4],
  ])('wheel: %s', (_, z, delta, expected) => {
    expect(wheelZoom(z, delta)).toBeCloseTo(expected);
  });
});

describe('zoom about a point', () => {
  // A picture point at `at` (from the picture's own top left corner, unzoomed) lands at
  // pan + z × at; zooming about a point keeps it where it was.
  const lands = (pan: { x: number; y: number }, z: number, at: { x: number; y: number }) => ({ x: pan.x + z * at.x, y: pan.y + z * at.y });
  it.each([
    { name: 'in from Fit about the centre', z1: 1, z2: 1.25, pan: { x: 0, y: 0 }, point: { x: 200, y: 150 } },
    { name: 'in about a corner after a drag', z1: 2, z2: 2.2, pan: { x: 30, y: -10 }, point: { x: 10, y: 400 } },
    { name: 'out towards Fit', z1: 2.5, z2: 2, pan: { x: -100, y: -60 }, point: { x: 120, y: 90 } },
  ])('$name', ({ z1, z2, pan, point }) => {
    const at = { x: (point.x - pan.x) / z1, y: (point.y - pan.y) / z1 };
    const next = panForZoom(pan, z1, z2, point);
    const p = lands(next, z2, at);
    expect([p.x, p.y]).toEqual([expect.closeTo(point.x, 6), expect.closeTo(point.y, 6)]);
  });
});

const details = (sharpness: number, exposure: number): BestPickDetails => ({
  strategy: 'quality_ai',
  score: 1,
  sharpness,
  exposure,
  reason: '',
  face_count: 0,
  face_confidence: 0,
});
// The pick of an original kept as the earliest of its copies: a reason, no measures.
const reasonOnly: BestPickDetails = { ...details(0, 0), strategy: '', score: 0, reason: 'original: earliest copy' };
const photo = (size: number): PhotoFile => ({ path: `/p/${size}.jpg`, size, modified_secs: 0, extension: 'jpg' });

describe('detail bars', () => {
  it.each([
    ['sharpness 0.04: 0.8 rounds to 1, shown at the 2 % floor', sharpnessBar(details(0.04, 0.5)), { pct: 2, value: '0.04' }],
    ['sharpness 7: a full bar', sharpnessBar(details(7, 0.5)), { pct: 100, value: '7.00' }],
    ['exposure 0.004: the floor, the value unclamped', exposureBar(details(1, 0.004)), { pct: 2, value: '0%' }],
    ['exposure 0.815', exposureBar(details(1, 0.815)), { pct: 82, value: '82%' }],
    ['no pick details: sharpness', sharpnessBar(null), { pct: 0, value: '—' }],
    ['no pick details: exposure', exposureBar(undefined), { pct: 0, value: '—' }],
    ['details with a reason alone: no sharpness', sharpnessBar(reasonOnly), { pct: 0, value: '—' }],
    ['details with a reason alone: no exposure', exposureBar(reasonOnly), { pct: 0, value: '—' }],
  ])('%s', (_, bar, expected) => {
    expect(bar).toEqual(expected);
  });

  const scored = (tech_score: number | null): PhotoFile => ({ ...photo(1), tech_score });
  it.each([
    ['on the pick, its details win over its score', photoSharpnessBar(details(7, 0.5), scored(40), 'sharpness_fft', true), { pct: 100, value: '7.00', title: 'Of this photo, the one the engine keeps' }],
    // The details measure the pick alone: another photo never shows them as its own.
    ['another photo of a measured group: its own score', photoSharpnessBar(details(7, 0.5), scored(40), 'sharpness_fft', false), { pct: 40, value: '40', title: 'Sharpest (FFT) of this photo, 0 to 100' }],
    ['another photo of a measured group, no sharpness pick: no figure', photoSharpnessBar(details(4.7, 0.5), scored(80), 'quality_ai', false), { pct: 0, value: '—', title: 'Measured on the photo the engine keeps, not on this one' }],
    ['a sharpness pick: the photo score', photoSharpnessBar(null, scored(0.4), 'sharpness_laplacian', false).value, '0'],
    ['a sharpness pick, a score of 0.4: the floor', photoSharpnessBar(null, scored(0.4), 'sharpness_laplacian', true).pct, 2],
    ['another pick: no figure', photoSharpnessBar(reasonOnly, scored(80), 'largest_file', true).value, '—'],
    ['a photo without a score: no figure', photoSharpnessBar(null, scored(null), 'sharpness_combined', true).value, '—'],
    ['an unmeasured group under the pick that measures: says so', photoSharpnessBar(reasonOnly, scored(80), 'quality_ai', true).title, 'Not measured for this group'],
    ['exposure on the pick', photoExposureBar(details(4.7, 0.815), 'quality_ai', true), { pct: 82, value: '82%', title: 'Of this photo, the one the engine keeps' }],
    ['exposure on another photo: none', photoExposureBar(details(4.7, 0.815), 'quality_ai', false), { pct: 0, value: '—', title: 'Measured on the photo the engine keeps, not on this one' }],
  ])('sharpness of one photo: %s', (_, got, expected) => {
    expect(got).toEqual(expected);
  });

  it.each([
    ['half the largest', photo(500), [photo(1000), photo(500)], { pct: 50, value: '500 B' }],
    ['the largest', photo(2048), [photo(2048), photo(10)], { pct: 100, value: '2.0 KB' }],
    ['a group of zero-byte photos counts against 1', photo(0), [photo(0)], { pct: 0, value: '0 B' }],
    ['no photo shown', undefined, [photo(1)], { pct: 0, value: '—' }],
  ])('file size: %s', (_, shown, photos, expected) => {
    expect(fileSizeBar(shown, photos, formatBytes)).toEqual(expected);
  });
});
