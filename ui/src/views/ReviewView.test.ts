import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { thumbDirective } from '../images/images';
import { PREFETCH_DELAY_MS, PREFETCH_IDLE_FALLBACK_MS } from '../images/prefetch';
import { useKeepPolicyStore } from '../stores/keepPolicy';
import { FOLDER, group, install, setup } from '../testing/reviewFixtures';
import { useScanStore } from '../stores/scan';
import { useSessionsStore } from '../stores/sessions';
import { deferred, withStatusNote } from '../testing/testSupport';
import { ImageSpy } from '../testing/testImages';
import type { ScanSessionMeta } from '../api/types';
import ReviewView from './ReviewView.vue';

async function screen(groups = [group('a b c'), group('d e')], stored: Record<string, string> = {}, handlers = {}) {
  const s = setup(handlers);
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  if (groups.length > 0) await install(s, groups);
  const w = mount(withStatusNote(ReviewView), { attachTo: document.body, global: { directives: { thumb: thumbDirective } } });
  await flushPromises();
  return { ...s, w, scan: useScanStore() };
}

const session = (id: string, folder: string, file_count = 10): ScanSessionMeta => ({
  id,
  folder,
  file_count,
  group_count: 3,
  reclaimable_bytes: 0,
  skipped: 0,
  created_ts: 1_714_557_600,
});

// A screen left mounted keeps its timers (the detail pane's delayed preview among them), which
// could make its stores the active ones in the middle of a later test.
enableAutoUnmount(afterEach);
afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('review screen', () => {
  it('no result, no scan: the empty state, no action bar, the rail says why', async () => {
    const { w } = await screen([]);
    expect(w.get('.review-empty h3').text()).toBe('No similar groups');
    expect(w.find('.review-actions').exists()).toBe(false);
    expect(w.get('.rail-empty').text()).toContain('No similar groups yet.');
    expect(w.find('.review-split').exists()).toBe(true);
  });

  it('a scan that fails while the screen shows says why, and the result on screen stays', async () => {
    const { w, scan, review, app } = await screen(undefined, {}, {
      scan_folder: () => {
        throw 'folder not found: /gone';
      },
    });
    vi.useFakeTimers();
    const run = scan.startScan('/gone');
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(w.get('.status-note.is-error').text()).toBe('Scan failed: folder not found: /gone');
    expect(review.groups).toHaveLength(2);
    // The error stays until the next message; the status bar and the review say what is shown.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(w.get('.status-note.is-error').text()).toBe('Scan failed: folder not found: /gone');
    expect(app.sbText).toBe('Scan failed');
    expect(w.get('.ra-folder').text()).toBe(`Results of ${FOLDER}`);
    expect(w.get('.ra-folder').attributes('title')).toBe(FOLDER);
    // Cut to fit, the path keeps its last folder whole.
    expect(w.get('.ra-folder .mid-tail').text()).toBe('/Photos');
    app.setStatus('Group 1: kept photo 2');
    await nextTick();
    expect(w.get('.status-note').classes()).not.toContain('is-error');
  });

  it('an empty result after a scan says what the scan found, not to start one', async () => {
    const { w, review } = await screen([]);
    review.lastScan = { fileCount: 0, groupCount: 0, freed: 0, folder: '/home/me/Empty' };
    await nextTick();
    expect(w.get('.review-empty h3').text()).toBe('No photos found');
    expect(w.get('.review-empty p').text()).toContain('/home/me/Empty holds no photos Tidewright can read');
  });

  it('a running scan without live groups yet: "Scanning…"', async () => {
    const { w, scan } = await screen([]);
    scan.scanning = true;
    await nextTick();
    expect(w.get('.review-empty h3').text()).toBe('Scanning…');
  });

  it('live groups: the banner counts them, the action bar hides', async () => {
    const { w, scan, review } = await screen();
    scan.$patch({ scanning: true, stage: 'cluster', indeterminate: false, barPct: 61 });
    review.showPreview([group('x y'), group('z w'), group('u v')]);
    await nextTick();
    expect(w.get('.review-banner').text()).toBe(
      'Found 3 groups so far — Clustering groups · 61%, full results will refresh automatically',
    );
    expect(w.find('.review-actions').exists()).toBe(false);
    expect(w.find('.session-tabs').exists()).toBe(false);
  });

  it('the summary and the purge button follow the keep sets; at 0 the button is disabled', async () => {
    const { w, review } = await screen();
    const purge = () => w.findAll('.ra-buttons button')[2]!;
    // The result's files before the purge, and what the purge would free.
    expect(w.get('.ra-counts').text()).toBe('2 groups · 5 files · 2.9 KB to free');
    expect(purge().text()).toBe('Purge all others (3)');
    review.groups[0]!.keepIdxs = new Set([0, 1, 2]);
    review.groups[1]!.keepIdxs = new Set([0, 1]);
    await nextTick();
    expect([purge().text(), (purge().element as HTMLButtonElement).disabled]).toEqual(['Purge all others (0)', true]);
    expect(w.get('.ra-counts').text()).toBe('2 groups · 5 files · 0 B to free');
  });

  it('both export buttons wait while either export runs', async () => {
    const report = deferred<string>();
    const { w, count } = await screen(undefined, {}, { export_scan_report: () => report.promise });
    const [rep, csv] = w.findAll('.ra-buttons button');
    await rep!.trigger('click');
    expect([rep!.text(), (rep!.element as HTMLButtonElement).disabled, (csv!.element as HTMLButtonElement).disabled]).toEqual([
      'Building report…',
      true,
      true,
    ]);
    await csv!.trigger('click');
    report.resolve('/home/me/Downloads/r.html');
    await flushPromises();
    expect([rep!.text(), (csv!.element as HTMLButtonElement).disabled, count('export_csv')]).toEqual(['Export report', false, 0]);
  });

  it('a place chip filters; clicking the active one clears the filter', async () => {
    const { w, review } = await screen([group('a b', { geo_place: 'Hualien' }), group('c d', { geo_place: 'Taipei' }), group('e f', { geo_place: 'Hualien' })]);
    const chips = () => w.findAll('.ra-places .chip');
    expect(chips().map((c) => c.text())).toEqual(['Hualien (2)', 'Taipei (1)']);
    await chips()[0]!.trigger('click');
    expect([review.geoFilter, w.findAll('.rail-row').length]).toEqual(['Hualien', 2]);
    await chips()[0]!.trigger('click');
    expect(review.geoFilter).toBe(null);
  });

  it('the keep rule: presets apply at once, "custom" only while custom rules are in force', async () => {
    const { w, review } = await screen();
    const select = w.get('select');
    expect(w.findAll('option').map((o) => o.attributes('value'))).not.toContain('__custom');
    const preset = useKeepPolicyStore().allPresets[0]!;
    await select.setValue(preset.id);
    expect([useKeepPolicyStore().presetId, (select.element as HTMLSelectElement).value]).toEqual([preset.id, preset.id]);
    useKeepPolicyStore().policy.rules = [{ id: 'x', field: 'size', op: 'lte', value: '9', action: 'drop' }];
    await nextTick();
    expect([(select.element as HTMLSelectElement).value, w.get('.ra-rule .hint').text()]).toEqual(['__custom', 'drop size']);
    const spy = vi.spyOn(review, 'applyKeepRule');
    await select.setValue('__custom');
    expect(spy).not.toHaveBeenCalled();
  });

  it('the keep-memory notice offers to forget', async () => {
    const { w, review } = await screen();
    review.memoryRestored = 1;
    await nextTick();
    expect(w.get('.ra-memory').text()).toBe('1 group kept your choices from the last review of this folder. Forget them');
  });

  it.each([
    ['a width in bounds', '300', '300px'],
    ['one above the bounds', '500', '180px'],
    ['text', 'abc', '180px'],
  ])('stored rail width: %s', async (_, stored, shown) => {
    const { w } = await screen(undefined, { 'zeph.railWidth': stored });
    expect((w.get('.review-split').element as HTMLElement).style.getPropertyValue('--rail-w')).toBe(shown);
  });

  it.each([
    ['the rail splitter 1000 px right stops at 420', '.splitter-rail', 1000, 'zeph.railWidth', '420'],
    ['the detail splitter 50 px right narrows the detail', '.splitter-detail', 50, 'zeph.detailWidth', '280'],
  ])('%s and is stored', async (_, selector, dx, key, stored) => {
    const { w, review } = await screen();
    review.openCompare(0);
    await nextTick();
    await w.get(selector).trigger('mousedown', { clientX: 100 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 100 + dx }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(localStorage.getItem(key)).toBe(stored);
  });

  it('leaving the screen mid-drag stores nothing', async () => {
    const { w } = await screen();
    await w.get('.splitter-rail').trigger('mousedown', { clientX: 100 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 200 }));
    w.unmount();
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(localStorage.getItem('zeph.railWidth')).toBe(null);
  });

  it('the detail pane shows only for a selected group that is open, and the split makes room for it', async () => {
    const { w, review } = await screen();
    // The split's mark lets the grid head wrap clear of the pane where the pane floats.
    const shown = () => [w.find('.detail').exists(), w.get('.review-split').classes('with-detail')];
    expect(shown()).toEqual([false, false]);
    review.openCompare(1);
    await nextTick();
    expect(shown()).toEqual([true, true]);
    review.cmpGi = 7;
    await nextTick();
    expect([...shown(), w.get('.grid-title').text()]).toEqual([false, false, 'Group 1']);
  });

  it('saved scans: chips with their tooltip, and removal asks first', async () => {
    // The shell lists the same scans, so a late reload of the list cannot empty it.
    const saved = [session('s1', '/home/me/Photos/Trip/', 20_001), session('s2', '/home/me/Old', 20_000)];
    const { w, review } = await screen(undefined, {}, { list_scan_sessions: () => saved });
    const sessions = useSessionsStore();
    await sessions.refresh();
    sessions.activeId = 's2';
    await nextTick();
    // With a result on show the scan card is one line; the saved scans open on request.
    expect([w.find('.review-scan.folded').exists(), w.findAll('.st-chip').length]).toEqual([true, 0]);
    await w.get('.review-saved-toggle').trigger('click');
    expect(w.get('.review-saved-toggle').text()).toContain('Saved scans (2)');
    const mains = w.findAll('.st-main');
    expect(mains.map((m) => m.attributes('title'))).toEqual([
      '/home/me/Photos/Trip/ — Over 20,000 photos — open it explicitly',
      '/home/me/Old',
    ]);
    expect([mains[0]!.get('.st-name').text(), mains[0]!.get('.st-sub').text(), mains[1]!.attributes('aria-current')]).toEqual([
      'Photos/Trip',
      '3 groups · 2024-05-01',
      'true',
    ]);
    await w.findAll('.st-remove')[0]!.trigger('click');
    expect(review.pendingConfirm?.message).toBe(
      'Remove the saved scan of “Photos/Trip”?\n\nThe photos and any cleanup you already did are not affected — only the saved review progress is discarded.',
    );
    review.cancelPending();
    await nextTick();
    expect(w.findAll('.st-chip')).toHaveLength(2);
  });

  it('a result arriving on the screen warms the first thumbnails once, 1.1 s later without an idle callback', async () => {
    vi.useFakeTimers();
    const spy = new ImageSpy().install();
    const { review } = await screen([]);
    const big = Array.from({ length: 5 }, (_, g) => group(Array.from({ length: 20 }, (_, i) => `g${g}p${i}`).join(' ')));
    review.setScanResult(big.flatMap((g) => g.photos), big, '/home/me/Photos', ['/home/me/Photos'], 's');
    await nextTick();
    await vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS + PREFETCH_IDLE_FALLBACK_MS - 1);
    const before = spy.created.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(spy.created.length - before).toBe(36);
  });
});
