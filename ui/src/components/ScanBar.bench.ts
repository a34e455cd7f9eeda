// Typing into the folder field while a result of 20,000 photos (5,000 groups, one open in the
// grid) is on the review screen: from a keystroke to its echo in the field and the page's
// redraw that follows (goal: p95 under 50 ms), beside the same keystroke with no result loaded,
// measured in the same run.

import { mount, type VueWrapper } from '@vue/test-utils';
import { afterAll, bench, describe } from 'vitest';
import { nextTick } from 'vue';
import { thumbDirective } from '../images/images';
import { syntheticPhoto } from '../testing/syntheticPhotos';
import { freshPinia, installTestShell, settle } from '../testing/testSupport';
import type { SimilarityGroup } from '../api/types';
import { useReviewStore } from '../stores/review';
import ReviewView from '../views/ReviewView.vue';

const PHOTOS = 20_000;
const PER_GROUP = 4;
const GOAL_MS = 50;
const TEXT = '/usr/share/backgrounds/wallpapers/2019';

function result(photos: number) {
  const files = Array.from({ length: photos }, (_, i) => syntheticPhoto(i, PER_GROUP));
  const groups: SimilarityGroup[] = Array.from({ length: photos / PER_GROUP }, (_, g) => ({
    photos: files.slice(g * PER_GROUP, (g + 1) * PER_GROUP),
    reclaimable_bytes: 6_000_000 + g,
    burst: null,
    auto_marked: g % 5 === 0,
    geo_place: g % 3 === 0 ? 'Taipei' : null,
    best_details: null,
    cluster_id: g,
    algo: 'dhash',
  }));
  return { files, groups };
}

async function screen(photos: number): Promise<{ w: VueWrapper; input: HTMLInputElement }> {
  installTestShell();
  freshPinia();
  const review = useReviewStore();
  if (photos > 0) {
    const { files, groups } = result(photos);
    review.setScanResult(files, groups, '/home/me/Photos', ['/home/me/Photos'], 'bench');
    review.openCompare(0);
  }
  const w = mount(ReviewView, { attachTo: document.body, global: { directives: { thumb: thumbDirective } } });
  await settle();
  await nextTick();
  return { w, input: w.get<HTMLInputElement>('input[aria-label="Folder to scan"]').element };
}

/** One keystroke as the browser delivers it: the key, the field's new text, the input event. */
async function keystroke(input: HTMLInputElement, i: number): Promise<number> {
  const t0 = performance.now();
  const ch = TEXT[i % TEXT.length]!;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true }));
  input.value = i % TEXT.length === 0 ? ch : input.value + ch;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true }));
  await nextTick();
  return performance.now() - t0;
}

const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)] ?? 0;
const figures: Record<string, number[]> = { loaded: [], empty: [] };
afterAll(() => {
  const line = (k: string) => `${k}: p95 ${p95(figures[k]!).toFixed(2)} ms over ${figures[k]!.length} keys`;
  console.log(`[keystroke to echo] ${line('loaded')} (goal < ${GOAL_MS} ms) · reference ${line('empty')}`);
});

describe(`typing into the folder field with ${PHOTOS} photos on the review screen`, async () => {
  const loaded = await screen(PHOTOS);
  let i = 0;
  bench(`keystroke to echo, ${PHOTOS} photos loaded (goal p95 < ${GOAL_MS} ms)`, async () => {
    figures.loaded!.push(await keystroke(loaded.input, i++));
  }, { iterations: 400, warmupIterations: 20 });
  const empty = await screen(0);
  let j = 0;
  bench('reference: the same keystroke with no result', async () => {
    figures.empty!.push(await keystroke(empty.input, j++));
  }, { iterations: 400, warmupIterations: 20 });
});
