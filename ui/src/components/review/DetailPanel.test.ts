import { enableAutoUnmount, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import type { BestPickDetails } from '../../api/types';
import { useLightboxStore } from '../../stores/lightbox';
import { fullCache, resetImageLoader } from '../../images/images';
import { group, install, pathOf, photo, setup } from '../../testing/reviewFixtures';
import DetailPanel from './DetailPanel.vue';

const DETAILS: BestPickDetails = { strategy: 'quality_ai', score: 70, sharpness: 0.04, exposure: 0.815, reason: 'sharpest of 3', face_count: 0, face_confidence: 0 };

async function pane(gi = 0, details: BestPickDetails | null = null) {
  const s = setup();
  await install(s, [
    group([photo('a', 1000, { captured_at: '2024-05-01T10:20:30', width: 4000, height: 3000, iso: 200 }), photo('b', 500), photo('c', 250)], {
      best_details: details,
    }),
  ]);
  s.review.openDetail(0, 1);
  const w = mount(DetailPanel, { props: { gi }, attachTo: document.body });
  await nextTick();
  return { ...s, w };
}

const bars = (w: Awaited<ReturnType<typeof pane>>['w']) =>
  w.findAll('.detail-bar').map((b) => [b.get('.bar-caption').text(), b.get('.bar-fill').attributes('style'), b.get('.bar-value').text()]);

// Unmounting ends each pane's deferred preview request, so none fires after the file's
// environment is gone.
enableAutoUnmount(afterEach);
afterEach(() => {
  document.body.innerHTML = '';
});

describe('detail pane', () => {
  it('a group that vanished shows "No group open"', async () => {
    const { w } = await pane(7);
    expect(w.get('.detail-none').text()).toBe('No group open');
  });

  it('without pick details both quality bars are empty; the size bar is against the largest', async () => {
    const { w } = await pane();
    expect(bars(w)).toEqual([
      ['Sharpness', 'width: 0%;', '—'],
      ['Exposure', 'width: 0%;', '—'],
      ['File size', 'width: 50%;', '500 B'],
    ]);
    expect(w.find('.detail-reason').exists()).toBe(false);
  });

  it('under a sharpness pick without pick details, each photo shows its own score', async () => {
    const s = setup();
    await install(s, [group([photo('a', 1000, { tech_score: 91.6 }), photo('b', 500, { tech_score: 60.2 })])]);
    s.review.openDetail(0, 1);
    const w = mount(DetailPanel, { props: { gi: 0 }, attachTo: document.body });
    await nextTick();
    expect(bars(w).slice(0, 2)).toEqual([
      ['Sharpness', 'width: 60%;', '60'],
      ['Exposure', 'width: 0%;', '—'],
    ]);
    expect(w.findAll('.detail-bar').slice(0, 2).map((b) => b.attributes('title'))).toEqual([
      'Combined sharpness of this photo, 0 to 100',
      'Measured when the pick is AI quality (composite)',
    ]);
    s.review.selectPhoto(0);
    await nextTick();
    expect(bars(w)[0]).toEqual(['Sharpness', 'width: 92%;', '92']);
  });

  it('with pick details: the bars on the photo they measure (the first), none on another; the reason', async () => {
    const { w, review } = await pane(0, DETAILS);
    // The second photo would otherwise read the first one's figures as its own.
    expect(bars(w).slice(0, 2)).toEqual([
      ['Sharpness', 'width: 0%;', '—'],
      ['Exposure', 'width: 0%;', '—'],
    ]);
    review.selectPhoto(0);
    await nextTick();
    expect(bars(w).slice(0, 2)).toEqual([
      ['Sharpness', 'width: 2%;', '0.04'],
      ['Exposure', 'width: 82%;', '82%'],
    ]);
    expect(w.get('.detail-reason').text()).toBe('AI pick: sharpest of 3');
  });

  it('the facts of the shown photo join what it has', async () => {
    const { w, review } = await pane();
    expect(w.get('.detail-facts').text()).toBe('500 B');
    review.selectPhoto(0);
    await nextTick();
    expect([w.get('.detail-name').text(), w.get('.detail-facts').text()]).toEqual(['a.jpg', '1000 B · 2024-05-01 10:20:30 · 4000×3000 · ISO 200']);
  });

  it('the heart: no badge with one kept, the set size with two; a click toggles without opening the viewer', async () => {
    const { w, review } = await pane();
    const heart = () => w.get('.detail-heart');
    expect([heart().attributes('aria-label'), heart().find('.detail-badge').exists()]).toEqual(['Keep this photo', false]);
    await heart().trigger('click');
    expect([heart().attributes('aria-pressed'), heart().get('.detail-badge').text()]).toEqual(['true', '2']);
    expect([[...review.groups[0]!.keepIdxs!], useLightboxStore().open]).toEqual([[0, 1], false]);
    await w.get('.detail-preview').trigger('click');
    expect([useLightboxStore().open, useLightboxStore().pi]).toEqual([true, 1]);
  });

  it('a picture that fails to show gives way to "Preview unavailable"', async () => {
    resetImageLoader();
    fullCache.set(pathOf('b'), 'zeph-full://localhost/full/gone');
    const { w } = await pane();
    await w.get('.detail-preview img').trigger('error');
    expect([w.find('.detail-preview img').exists(), w.get('.detail-unavailable').text()]).toEqual([false, 'Preview unavailable']);
  });

  it('Close closes the pane', async () => {
    const { w, review } = await pane();
    await w.get('.detail-head button').trigger('click');
    expect(review.detailOpen).toBe(false);
  });
});
