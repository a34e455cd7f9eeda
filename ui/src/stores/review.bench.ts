// Installing a 100,000-photo result of 10,000 groups (goal: under 800 ms from the reply's text
// to the rail order and the summary), and one keep toggle with the summary (goal: under 5 ms),
// each beside a reference measured in the same run: the reply's JSON.parse alone, and one
// plain pass over every grouped photo's size.

import { createPinia, setActivePinia } from 'pinia';
import { bench, describe } from 'vitest';
import { checkContract, ScanOutputContract } from '../api/contract';
import { syntheticPhoto } from '../testing/syntheticPhotos';
import type { ScanOutput, SimilarityGroup } from '../api/types';
import { useReviewStore } from './review';

const FILES = 100_000;
const GROUPS = 10_000;
const PER_GROUP = FILES / GROUPS;


const files = Array.from({ length: FILES }, (_, i) => syntheticPhoto(i, PER_GROUP));
const groups: SimilarityGroup[] = Array.from({ length: GROUPS }, (_, g) => ({
  photos: files.slice(g * PER_GROUP, (g + 1) * PER_GROUP),
  reclaimable_bytes: 18_000_000 + (g % 97) * 1000,
  burst: null,
  auto_marked: g % 5 === 0,
  geo_place: g % 3 === 0 ? 'Taipei' : null,
  best_details: null,
  cluster_id: g,
  algo: 'dhash',
}));
const text = JSON.stringify({
  files,
  groups,
  file_count: FILES,
  group_count: GROUPS,
  skipped: 0,
  skipped_paths: [],
  scan_ms: 90_000,
  hash_ms: 60_000,
  profiling: [],
  config: {},
  pipeline_report: null,
  notice: null,
  session_id: '0123456789abcdef',
} satisfies Omit<ScanOutput, 'config'> & { config: object });

// A bridge that answers every command at once with nothing, so only the page's work is timed.
window.__zeph = { version: 'bench', invoke: () => Promise.resolve(null), listen: () => () => {} };
setActivePinia(createPinia());
const review = useReviewStore();

function installReply(): number {
  const reply = checkContract('scan_folder reply', ScanOutputContract, JSON.parse(text) as ScanOutput);
  review.resetResults();
  review.setScanResult(reply.files, reply.groups, '/home/me/Photos', ['/home/me/Photos'], reply.session_id);
  return review.visibleGroups.length + review.sim.files_to_delete;
}

describe(`a result of ${FILES} photos in ${GROUPS} groups`, () => {
  bench('parse, check, install, rail order and summary (goal < 800 ms)', () => void installReply(), { iterations: 8, warmupIterations: 2 });
  bench('reference: JSON.parse of the same reply', () => {
    JSON.parse(text);
  }, { iterations: 8, warmupIterations: 2 });
});

describe('one keep toggle', () => {
  let n = 0;
  bench('toggle and summary (goal < 5 ms)', () => {
    n++;
    review.toggleKeep(n % GROUPS, 1 + (Math.floor(n / GROUPS) % (PER_GROUP - 1)));
    if (review.sim.files_to_delete < 0) throw new Error('impossible summary');
  }, { iterations: 500, warmupIterations: 20, setup: () => void installReply() });
  bench('reference: one pass over every grouped photo size', () => {
    let total = 0;
    for (const g of review.groups) for (const p of g.photos) total += p.size;
    if (total < 0) throw new Error('impossible total');
  }, { iterations: 500, warmupIterations: 20 });
});
