// The scan reply check on a 100,000-photo library (goal: under 300 ms), beside a plain copy
// of the same reply (JSON text to value), measured in the same run as a reference.

import { bench, describe } from 'vitest';
import { checkContract, ScanOutputContract } from './contract';
import type { PhotoFile, ScanOutput } from './types';

const FILES = 100_000;

function photo(i: number): PhotoFile {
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
    recommended: i % 3 === 0,
    cluster_id: Math.floor(i / 3),
  };
}

// A third of the photos sit in groups of three, as in a library with many bursts.
const files = Array.from({ length: FILES }, (_, i) => photo(i));
const groups = Array.from({ length: FILES / 9 }, (_, g) => ({
  photos: [files[g * 3]!, files[g * 3 + 1]!, files[g * 3 + 2]!],
  reclaimable_bytes: 4_000_000,
  burst: null,
  auto_marked: false,
  geo_place: null,
  best_details: null,
  cluster_id: g,
  algo: 'dhash',
}));
const reply: ScanOutput = {
  files,
  groups,
  file_count: FILES,
  group_count: groups.length,
  skipped: 0,
  skipped_paths: [],
  scan_ms: 90_000,
  hash_ms: 60_000,
  profiling: [],
  config: {} as ScanOutput['config'],
  pipeline_report: null,
  notice: null,
  session_id: '0123456789abcdef',
};
const text = JSON.stringify(reply);

describe(`scan reply of ${FILES} photos`, () => {
  bench('checkContract (goal < 300 ms)', () => {
    checkContract('scan_folder reply', ScanOutputContract, reply);
  }, { iterations: 10, warmupIterations: 2 });
  bench('reference: JSON.parse of the same reply', () => {
    JSON.parse(text);
  }, { iterations: 10, warmupIterations: 2 });
});
