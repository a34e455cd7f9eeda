// Photos of a made-up library for the benchmarks: realistic paths and every field filled.

import type { PhotoFile } from '../api/types';

/** Photo i of a library whose groups hold `perGroup` consecutive photos, the first recommended. */
export function syntheticPhoto(i: number, perGroup: number): PhotoFile {
  return {
    path: `/home/me/Photos/${2010 + (i % 14)}/${String(i % 12).padStart(2, '0')}/IMG_${String(i).padStart(6, '0')}.jpg`,
    size: 2_000_000 + i,
    modified_secs: 1_600_000_000 + i,
    extension: 'jpg',
    captured_at: '2021-07-14T10:22:31',
    gps: i % 3 === 0 ? { lat: 25.03, lon: 121.56, alt_m: null } : null,
    blake3: i.toString(16).padStart(64, '0'),
    iso: 100,
    shutter_secs: 0.004,
    fnumber: 1.8,
    width: 4032,
    height: 3024,
    tech_score: 0.5,
    aesthetic_score: null,
    composite_score: 0.71,
    recommended: i % perGroup === 0,
    cluster_id: Math.floor(i / perGroup),
  };
}
