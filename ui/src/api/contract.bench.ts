// The scan reply check on a 100,000-photo library (goal: under 300 ms), beside a plain copy
// of the same reply (JSON text to value), measured in the same run as a reference.

import { bench, describe } from 'vitest';
import { checkContract, ScanOutputContract } from './contract';
import { syntheticPhoto } from '../testing/syntheticPhotos';
import type { ScanOutput } from './types';

const FILES = 100_000;


// A third of the photos sit in groups of three, as in a library with many bursts.
const files = Array.from({ length: FILES }, (_, i) => syntheticPhoto(i, 3));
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
