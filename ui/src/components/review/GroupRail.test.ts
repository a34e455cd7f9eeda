import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { settle } from '../../testing/testSupport';
import { useScanStore } from '../../stores/scan';
import { group, install, pathOf, photo, setup } from '../../testing/reviewFixtures';
import GroupRail from './GroupRail.vue';

async function rail(count: number, fields: (i: number) => Parameters<typeof group>[1] = () => ({})) {
  const s = setup();
  await install(
    s,
    Array.from({ length: count }, (_, i) => group(`g${i}a g${i}b`, { cluster_id: i, ...fields(i) })),
  );
  const w = mount(GroupRail, { attachTo: document.body });
  await nextTick();
  return { ...s, w, rows: () => w.findAll('.rail-row') };
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('group rail', () => {
  it.each([
    [60, 60, false],
    [61, 11, true],
  ])('%i listed groups draw %i rows (windowed: %s)', async (count, drawn, spacer) => {
    const { rows, w } = await rail(count);
    expect(rows()).toHaveLength(drawn);
    expect(w.find('.rail-spacer').exists()).toBe(spacer);
    if (spacer) expect(w.get('.rail-spacer').attributes('style')).toBe(`height: ${(count - drawn) * 42}px;`);
  });

  it('without groups it says so', async () => {
    const { w } = await rail(0);
    expect(w.get('.rail-empty').text()).toBe('No similar groups yet.Run a scan to start reviewing.');
  });

  it('a place filter lists its groups under their own numbers; a click opens the one clicked', async () => {
    const { rows, review } = await rail(12, (i) => ({ geo_place: i === 4 || i === 9 ? 'Hualien' : 'Taipei' }));
    review.geoFilter = 'Hualien';
    await nextTick();
    expect(rows().map((r) => r.get('.rail-name').text())).toEqual(['Group 5', 'Group 10']);
    await rows()[1]!.trigger('click');
    expect([review.cmpGi, review.detailOpen]).toEqual([9, true]);
  });

  it('one row holds the tab stop: the selected one, or the first while none is', async () => {
    const { w, review } = await rail(5);
    const stops = () => w.findAll('[tabindex="0"]').map((e) => e.attributes('data-rail-gi') ?? 'button');
    expect(stops()).toEqual(['0', 'button']);
    review.selectGroup(3);
    await nextTick();
    expect(stops()).toEqual(['3', 'button']);
  });

  it.each([
    ['ArrowDown on the last row keeps it', 4, 'ArrowDown', 4],
    ['ArrowUp on the first row keeps it', 0, 'ArrowUp', 0],
    ['ArrowRight moves down', 1, 'ArrowRight', 2],
    ['Home selects the first', 3, 'Home', 0],
    ['End selects the last', 1, 'End', 4],
  ])('%s', async (_, from, key, to) => {
    const { rows, review } = await rail(5);
    review.openCompare(from);
    review.closeDetail();
    await nextTick();
    await rows()[from]!.trigger('keydown', { key });
    expect([review.cmpGi, review.detailOpen]).toEqual([to, false]);
    await nextTick();
    expect(document.activeElement?.getAttribute('data-rail-gi')).toBe(String(to));
  });

  it('a row key moves a windowed rail so the row is in view', async () => {
    const { rows, w, review } = await rail(200);
    const list = w.get('.rail-list').element as HTMLElement;
    await rows()[0]!.trigger('keydown', { key: 'End' });
    await nextTick();
    expect(review.cmpGi).toBe(199);
    expect(list.scrollTop).toBe(200 * 42);
    expect(w.find('[data-rail-gi="199"]').exists()).toBe(true);
  });

  it('10,000 rows scrolled to the end draw the last row; one element spans the whole list meanwhile', async () => {
    // WebKit lays out rows it has just been given after the rest of a size container: the list's
    // length must never depend on the drawn rows, or the offset the user reached is pulled back.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('rail-list') ? 400 : 0;
    });
    const { w } = await rail(10_000);
    const list = w.get('.rail-list');
    const extent = list.element.querySelector('.rail-extent');
    expect((extent as HTMLElement | null)?.style.height).toBe(`${10_000 * 42}px`);
    (list.element as HTMLElement).scrollTop = 10_000 * 42 - 400;
    await list.trigger('scroll');
    expect(w.find('[data-rail-place="9999"]').exists()).toBe(true);
    expect(list.element.querySelector('.rail-extent')).toBe(extent);
    expect((extent as HTMLElement).style.height).toBe(`${10_000 * 42}px`);
  });

  it('Enter on a row opens its comparison; Enter on its purge button opens the purge instead', async () => {
    const { rows, review, app } = await rail(3);
    const purge = rows()[1]!.get('.rail-purge');
    await purge.trigger('keydown', { key: 'Enter' });
    // What the browser does for Enter on a button.
    await purge.trigger('click');
    expect([app.modal, review.deleteCtx?.gi, review.cmpGi]).toEqual(['deleteConfirm', 1, null]);
    await rows()[2]!.trigger('keydown', { key: 'Enter' });
    expect([review.cmpGi, review.detailOpen]).toEqual([2, true]);
  });

  it('the head counts the groups the rail holds, live ones of a running scan too', async () => {
    const { w, review } = await rail(2, (i) => ({ geo_place: i === 0 ? 'Hualien' : 'Taipei' }));
    const head = () => [w.get('.rail-head b').text(), w.get('.rail-badge').text()];
    expect(head()).toEqual(['2', '2']);
    review.showPreview([group('l1 l2'), group('l3 l4'), group('l5 l6')]);
    await nextTick();
    expect(head()).toEqual(['3', '3']);
    review.showPreview([group('l1 l2', { geo_place: 'Hualien' }), group('l3 l4'), group('l5 l6')]);
    review.geoFilter = 'Hualien';
    await nextTick();
    expect(head()).toEqual(['3', '1']);
  });

  it.each([
    // Its result replaces the one on show, live groups or not.
    { name: 'a running scan before its live groups show', live: false, off: true },
    { name: 'live groups of a running scan', live: true, off: true },
  ])('$name: purge buttons disabled $off', async ({ live, off }) => {
    const { w, review } = await rail(3);
    useScanStore().scanning = true;
    if (live) review.showPreview([group('q1 q2')]);
    await nextTick();
    const states = w.findAll('.rail-purge').map((b) => (b.element as HTMLButtonElement).disabled);
    expect(states.length > 0 && states.every((d) => d === off)).toBe(true);
  });

  it('rows show the count, the tally and the marks of their group', async () => {
    const { rows, review } = await rail(2, (i) => ({ auto_marked: i === 1, burst: i === 0 ? { photo_count: 2, span_secs: 1, avg_gap_secs: 1 } : null }));
    review.groups[0]!.keepIdxs = new Set([0, 1]);
    review.resetGroupLoad(1, 2);
    review.processed = [0];
    await nextTick();
    const [a, b] = rows();
    expect(a!.get('.rail-count').attributes('title')).toBe('[2/2,0] keeps 2 of 2');
    expect(a!.find('.dot-burst').exists()).toBe(true);
    expect(a!.get('.rail-done').attributes('title')).toBe('Processed');
    // No mark a user would read as "reviewed" when it only says the thumbnails loaded.
    expect(a!.find('.circle-status').exists()).toBe(false);
    expect(b!.get('.rail-name').text()).toBe('Auto-marked');
    expect(b!.attributes('aria-label')).toBe('Auto-marked group, 2 photos, 4.9 KB reclaimable');
    expect(b!.find('.circle-status').exists()).toBe(false);
  });

  it.each([
    { name: 'frames a second apart', burst: { photo_count: 2, span_secs: 1, avg_gap_secs: 1 }, shown: true },
    { name: 'copies of one frame, as saved scans may hold them', burst: { photo_count: 3, span_secs: 0, avg_gap_secs: 0 }, shown: false },
    { name: 'no burst', burst: null, shown: false },
  ])('the burst mark: $name', async ({ burst, shown }) => {
    const { rows } = await rail(1, () => ({ burst }));
    expect(rows()[0]!.find('.dot-burst').exists()).toBe(shown);
  });

  it('each row names the file its group keeps on its first line, the group word below it', async () => {
    const { rows, review } = await rail(2, (i) => ({ auto_marked: i === 0 }));
    review.groups[1]!.keepIdxs = new Set([1]);
    review.groups = [...review.groups];
    await nextTick();
    expect(rows().map((r) => [r.get('.rail-label > :first-child').text(), r.get('.rail-sub .rail-name').text()])).toEqual([
      ['g0a.jpg', 'Auto-marked'],
      ['g1b.jpg', 'Group 2'],
    ]);
  });

  // The rows' kept photos told apart as a grid's tiles are: what a narrow row keeps to the last
  // (the differing pieces and the extension) differs from row to row.
  it.each([
    {
      name: 'camera names that differ only near their end',
      kept: ['IMG_20240101_4501', 'IMG_20240101_4502', 'IMG_20240101_4613'],
      told: ['501.jpg', '502.jpg', '613.jpg'],
    },
    {
      name: 'equal names in different folders',
      kept: ['trip/IMG_4501', 'home/IMG_4501', 'IMG_0007'],
      told: ['trip/4501.jpg', 'home/4501.jpg', '0007.jpg'],
    },
  ])('rows tell their groups apart: $name', async ({ kept, told }) => {
    const { rows, w } = await rail(kept.length, (i) => ({ photos: [photo(kept[i]!), photo(`${kept[i]}_copy`)] }));
    const kept1 = (r: ReturnType<typeof rows>[number]) =>
      r.findAll('.rail-file .tell-differs, .rail-file .tell-fixed').map((p) => p.text()).join('');
    expect(rows().map(kept1)).toEqual(told);
    w.unmount();
  });

  it('the narrow layout is a strip of name pills, windowed too', async () => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(max-width: 899px)', addEventListener() {}, removeEventListener() {} }));
    const { w } = await rail(1000);
    const pills = w.findAll('.rail-pill');
    expect(pills.length).toBeGreaterThan(0);
    expect(pills.length).toBeLessThanOrEqual(40);
    expect(pills[0]!.get('.pill-name').text()).toBe('Group 1');
    expect(w.find('.rail-row').exists()).toBe(false);
  });

  describe('every row stands for the group it shows', () => {
    /** Each drawn row: the first path of its tooltip, and the gi its click and trash act on. */
    async function rowsActingOn(w: Awaited<ReturnType<typeof rail>>) {
      const out: { shows: string; opens: number | null; purges: string[] }[] = [];
      for (const row of w.rows()) {
        const shows = row.attributes('title')!.split('\n')[1]!;
        await row.trigger('click');
        const opens = w.review.cmpGi;
        await row.get('.rail-purge').trigger('click');
        out.push({ shows, opens, purges: w.review.deleteCtx?.paths ?? [] });
        w.review.closeDeleteConfirm();
      }
      return out;
    }
    const expected = (names: string[][]) =>
      names.map((n, gi) => ({ shows: pathOf(n[0]!), opens: gi, purges: n.slice(1).map(pathOf) }));

    it('after a purge left two groups holding one photo, the next folder\'s result shows only its own rows', async () => {
      const w = await rail(0);
      // An exact group and a similar group that start with the same photo; the purge reorders the
      // rail, since every group then frees nothing.
      await install(w, [
        group('a a2', { algo: 'blake3', reclaimable_bytes: 100 }),
        group('a b', { reclaimable_bytes: 50 }),
        group('y1 y2', { reclaimable_bytes: 10 }),
        group('x1 x2', { reclaimable_bytes: 900 }),
      ]);
      await nextTick();
      w.review.deleteAllNonKept();
      w.review.confirmPending();
      await settle();
      await nextTick();
      expect(w.rows().map((r) => r.attributes('title'))).toEqual(['a', 'a', 'y1', 'x1'].map((n) => `[1/2,1] keeps 1 of 2 · 1 moved to the Trash\n${pathOf(n)}`));

      w.review.resetResults();
      const other = [group('q1 q2'), group('z1 z2 z3')];
      w.review.setScanResult(other.flatMap((g) => g.photos), other, '/other', ['/other'], 'sess-2');
      await nextTick();
      expect(await rowsActingOn(w)).toEqual(expected([['q1', 'q2'], ['z1', 'z2', 'z3']]));
    });

    it('live groups keep their rows while the engine extends them', async () => {
      const w = await rail(0);
      useScanStore().scanning = true;
      w.review.showPreview([group('l1 l2'), group('l3 l4')]);
      await nextTick();
      const before = w.rows().map((r) => r.element);
      w.review.showPreview([group('l1 l2 l5')]);
      await nextTick();
      expect(w.rows().map((r) => r.element)).toEqual(before);
      expect(w.rows().map((r) => r.get('.rail-count').text())).toEqual(['3', '2']);
    });

    it('another result starts at its first row', async () => {
      const w = await rail(200);
      const list = w.w.get('.rail-list').element as HTMLElement;
      list.scrollTop = 150 * 42;
      await w.w.get('.rail-list').trigger('scroll');
      expect(w.w.find('[data-rail-place="0"]').exists()).toBe(false);
      const next = Array.from({ length: 200 }, (_, i) => group([photo(`n${i}a`), photo(`n${i}b`)]));
      w.review.setScanResult(next.flatMap((g) => g.photos), next, '/next', ['/next'], 'sess-4');
      await nextTick();
      expect([list.scrollTop, w.w.find('[data-rail-place="0"]').exists()]).toEqual([0, true]);
    });
  });
});
