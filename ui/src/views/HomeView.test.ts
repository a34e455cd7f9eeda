import { mount } from '@vue/test-utils';
import { beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { addScanHistory } from '../scan/scanHistory';
import { freshPinia, installTestShell } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import { useReviewStore } from '../stores/review';
import { useScanStore } from '../stores/scan';
import HomeView from './HomeView.vue';

function mountHome() {
  const fake = installTestShell();
  const pinia = freshPinia();
  const w = mount(HomeView, { global: { plugins: [pinia] } });
  return { w, fake, app: useAppStore(), review: useReviewStore(), scan: useScanStore() };
}

beforeEach(() => localStorage.clear());

describe('home view', () => {
  it('without history or a result it shows only the hero, with the scan details open', () => {
    const { w } = mountHome();
    expect(w.get('.home-hero h2').text()).toBe('Find similar photos, free up disk space');
    expect(w.find('.home-history').exists()).toBe(false);
    expect(w.find('.home-scan-summary').exists()).toBe(false);
    expect(w.get('.scan-detail-toggle').attributes('aria-expanded')).toBe('true');
    expect(w.get('.sd-none').text()).toBe('No files were skipped on the last scan.');
  });

  it('a history entry fills the folder box and starts nothing', async () => {
    addScanHistory('/old', new Date(2020, 0, 2, 9, 5).getTime());
    addScanHistory('/new');
    const { w, app, fake } = mountHome();
    const items = w.findAll('.history-list li');
    expect(items.map((i) => i.get('.history-folder').text())).toEqual(['/new', '/old']);
    expect(items[1]!.get('.history-when').text()).toBe('2020-01-02 09:05');
    expect(items[0]!.get('.history-when').text()).toMatch(/^Today \d\d:\d\d$/);
    await items[1]!.get('button').trigger('click');
    expect([app.folder, app.statusText]).toEqual(['/old', 'History: folder filled — press Start Scan']);
    expect(fake.calls.some((c) => c.cmd === 'scan_folder' || c.cmd === 'estimate_scan_cost')).toBe(false);
  });

  it('the last-scan card shows the amount as a byte size and leads to the review', async () => {
    const { w, app, review } = mountHome();
    review.lastScan = { fileCount: 1200, groupCount: 40, freed: 1_610_612_736, folder: '/photos/trip' };
    await nextTick();
    const card = w.get('.home-scan-summary');
    expect(card.get('.hint').attributes('title')).toBe('/photos/trip');
    expect(card.get('p').text()).toBe('1200 photos · 40 similar groups · about 1.50 GB reclaimable. Review it now or scan a new folder above.');
    await card.get('button.btn.primary.big').trigger('click');
    expect(app.page).toBe('review');
  });

  it.each([
    { name: 'every skipped path sent', skipped: 205, paths: 205, more: '…and 5 more (list capped at 200)' },
    { name: 'more skipped than paths sent', skipped: 6754, paths: 1000, more: '…and 6554 more (list capped at 200)' },
    { name: 'fewer paths than the list holds', skipped: 250, paths: 150, more: '…and 100 more (list capped at 200)' },
    { name: 'all listed', skipped: 200, paths: 200, more: null },
  ])('skipped files: the "more" count is every skipped file not listed ($name)', async ({ skipped, paths, more }) => {
    const { w, scan } = mountHome();
    scan.$patch({ skipped, skippedPaths: Array.from({ length: paths }, (_, i) => `/bad/${i}.jpg`) });
    await nextTick();
    expect(w.get('.sd-skipped-badge').text()).toBe(`${skipped} skipped`);
    expect(w.findAll('.sd-skipped-item')).toHaveLength(Math.min(paths, 200));
    expect(w.find('.sd-more').exists() ? w.get('.sd-more').text() : null).toBe(more);
  });

  it('scan details: live totals while scanning, the last totals after, more than 200 skipped files capped', async () => {
    const { w, app, scan } = mountHome();
    app.folder = '/photos';
    scan.$patch({ scanning: true, folder: '/photos', scanFilesLive: 7, scanGroupsLive: 2, scanFreedLive: 2048, scanCount: 99 });
    await nextTick();
    const value = (k: string) => w.findAll('.sd-row').find((r) => r.get('.sd-k').text() === k)?.get('.sd-v').text();
    expect(value('Folder')).toBe('/photos');
    expect(value('Scanned')).toBe('7 photos · 2 groups · 2.0 KB reclaimable');
    const paths = Array.from({ length: 205 }, (_, i) => `/bad/${i}.jpg`);
    scan.$patch({ scanning: false, scanCount: 10, scanGroups: 1, scanFreed: 0, skipped: 205, skippedPaths: paths, perfDetail: 'Walk 5ms\nsecond line' });
    await nextTick();
    expect(value('Scanned')).toBe('10 photos · 1 group · 0 B reclaimable');
    expect(value('Timing')).toBe('Walk 5ms');
    expect(w.get('.sd-skipped-badge').text()).toBe('205 skipped');
    expect(w.findAll('.sd-skipped-item')).toHaveLength(200);
    expect(w.get('.sd-more').text()).toBe('…and 5 more (list capped at 200)');
    await w.get('.scan-detail-toggle').trigger('click');
    expect(w.find('.scan-detail-body').exists()).toBe(false);
    // The folder is the one scanned: one typed since stands beside no totals of its own.
    app.folder = '/typed/since';
    await w.get('.scan-detail-toggle').trigger('click');
    expect(value('Folder')).toBe('/photos');
    scan.folder = '';
    await nextTick();
    expect(value('Folder')).toBe('—');
  });

  it('scan details: each skipped file with why, when the result says', async () => {
    const { w, scan } = mountHome();
    const head = () => w.get('.sd-skipped-head').text();
    scan.$patch({ skipped: 2, skippedPaths: ['/p/shut.jpg', '/p/notes.jpg'] });
    await nextTick();
    // A saved result of an older version lists no reasons.
    expect(head()).toBe('Skipped files (unreadable, empty or too small to compare — kept out of analysis):');
    expect(w.findAll('.sd-reason')).toHaveLength(0);
    scan.skippedReasons = ['no permission to read this file', 'not a photo it could read (damaged, or another format under this name)'];
    await nextTick();
    expect(head()).toBe('Skipped files, each with why (kept out of analysis):');
    expect(w.findAll('.sd-skipped-item').map((i) => [i.get('code').text(), i.get('.sd-reason').text()])).toEqual([
      ['/p/shut.jpg', 'no permission to read this file'],
      ['/p/notes.jpg', 'not a photo it could read (damaged, or another format under this name)'],
    ]);
  });
});
