import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { thumbDirective } from '../../images/images';
import { useEngineMenuStore } from '../../stores/engineMenu';
import { useLightboxStore } from '../../stores/lightbox';
import { FOLDER, group, install, photo, setup } from '../../testing/reviewFixtures';
import { settle } from '../../testing/testSupport';
import { useScanStore } from '../../stores/scan';
import { FakeIntersectionObserver } from '../../testing/testImages';
import PhotoGrid from './PhotoGrid.vue';

const names = (n: number) => Array.from({ length: n }, (_, i) => `p${i}`).join(' ');

async function grid(sizes: number[], gi = 0) {
  const s = setup();
  await install(s, sizes.map((n) => group(names(n).replace(/p/g, `g${sizes.indexOf(n)}p`))));
  const w = mount(PhotoGrid, { props: { gi }, attachTo: document.body, global: { directives: { thumb: thumbDirective } } });
  await nextTick();
  return { ...s, w, tiles: () => w.findAll('.tile') };
}

/** A laid-out grid of four 188 px columns with 8 px gaps, 400 px high. */
function layOutGrids() {
  const real = window.getComputedStyle.bind(window);
  vi.spyOn(window, 'getComputedStyle').mockImplementation((el: Element) => {
    const style = real(el);
    if (!el.classList.contains('grid-list')) return style;
    return { ...style, gridTemplateColumns: '188px 188px 188px 188px', columnGap: '8px', paddingLeft: '12px', paddingRight: '12px', paddingTop: '12px', paddingBottom: '12px' } as CSSStyleDeclaration;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('grid-list') ? 800 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('grid-list') ? 400 : 0;
  });
}

beforeEach(() => FakeIntersectionObserver.install());
afterEach(() => {
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('photo grid', () => {
  it('heads the group with its purge button, counts and engine', async () => {
    const { w } = await grid([6]);
    expect(w.get('.grid-title').text()).toBe('Group 1');
    expect(w.get('.btn.danger').text()).toBe('Purge others in this group (5)');
    expect(w.get('.grid-meta').text()).toBe('6 photos · keep 1 · frees 4.9 KB');
    expect(w.get('.grid-engine').text()).toBe('Combined sharpness');
    expect(w.get('.grid-engine').attributes('title')).toBe('Current: Combined sharpness — click to try another');
  });

  it('each tile names its photo under the picture, with the folders that tell equal names apart', async () => {
    const s = setup();
    const at = (path: string) => ({ ...photo('x'), path });
    await install(s, [
      group([at('/home/me/Pictures/Lisbon 2023/IMG_2041.JPG'), at('/home/me/Backup/Phone/IMG_2041.JPG'), at('/home/me/Pictures/Lisbon 2023/IMG_2041 (1).JPG')]),
    ]);
    const w = mount(PhotoGrid, { props: { gi: 0 }, attachTo: document.body, global: { directives: { thumb: thumbDirective } } });
    await nextTick();
    // What stays in view when the caption is cut: the folder for equal names, the added part
    // for the copy; the extension always.
    const kept = (c: { findAll(s: string): { text(): string }[] }) =>
      c.findAll('.tell-differs, .tell-fixed').map((p) => p.text()).join('');
    expect(w.findAll('.tile-caption').map(kept)).toEqual(['Lisbon 2023/.JPG', 'Phone/.JPG', '(1).JPG']);
    expect(w.findAll('.tile-caption').map((c) => c.text())).toEqual(['Lisbon 2023/IMG_2041.JPG', 'Phone/IMG_2041.JPG', 'IMG_2041 (1).JPG']);
    // The tooltip adds the whole path to the name and size.
    expect(w.findAll('.tile')[1]!.attributes('title')).toBe('IMG_2041.JPG · 1000 B\n/home/me/Backup/Phone/IMG_2041.JPG');
  });

  it('without the group: the hint to pick one', async () => {
    const { w } = await grid([2], 4);
    expect(w.get('.grid-title').text()).toBe('No group selected');
    expect(w.get('.grid-empty h3').text()).toBe('Select a group on the left');
    expect(w.find('.btn.danger').exists()).toBe(false);
  });

  it('every photo kept: "(0)", and a click only reports that there is nothing to delete', async () => {
    const { w, review, app, count } = await grid([3]);
    review.groups[0]!.keepIdxs = new Set([0, 1, 2]);
    await nextTick();
    const purge = w.get('.btn.danger');
    expect(purge.text()).toBe('Purge others in this group (0)');
    await purge.trigger('click');
    expect([app.statusText, app.modal, count('delete_to_trash')]).toEqual(['Nothing to delete in this group', null, 0]);
    expect(w.emitted('before-delete')).toHaveLength(1);
  });

  it.each([
    // The running scan's result replaces the one on show: no purge of it; an engine trial
    // waits only while live groups stand in for it.
    { name: 'a running scan before its live groups show', live: false, purge: true, engine: false },
    { name: 'live groups of a running scan', live: true, purge: true, engine: true },
  ])('$name: purge disabled $purge, engine disabled $engine', async ({ live, purge, engine }) => {
    const { w, review } = await grid([3]);
    useScanStore().scanning = true;
    if (live) review.showPreview([group('q1 q2 q3')]);
    await nextTick();
    const disabled = (sel: string) => (w.get(sel).element as HTMLButtonElement).disabled;
    expect([disabled('.btn.danger'), disabled('.grid-engine')]).toEqual([purge, engine]);
  });

  it('the head counts what the purge of the group moves now, after every keep change', async () => {
    const { w, review } = await grid([6]);
    review.toggleKeep(0, 1);
    await nextTick();
    expect([w.get('.btn.danger').text(), w.get('.grid-meta').text()]).toEqual([
      'Purge others in this group (4)',
      '6 photos · keep 2 · frees 3.9 KB',
    ]);
  });

  it('a photo another group keeps is neither counted nor marked as deleted', async () => {
    const s = setup();
    const [a, b, c] = ['a', 'b', 'c'].map((n) => photo(n, 1024));
    s.review.setScanResult([a!, b!, c!], [group([a!, c!]), group([a!, b!])], FOLDER, [FOLDER], 'sess-1');
    await settle();
    s.review.groups[1]!.keepIdxs = new Set([1]);
    const w = mount(PhotoGrid, { props: { gi: 1 }, attachTo: document.body, global: { directives: { thumb: thumbDirective } } });
    await nextTick();
    expect([w.get('.btn.danger').text(), w.get('.grid-meta').text()]).toEqual([
      'Purge others in this group (0)',
      '2 photos · keep 1 · frees 0 B',
    ]);
    expect(w.findAll('.tile').map((t) => [t.attributes('aria-label'), t.classes('doomed')])).toEqual([
      ['a.jpg — photo 1 of 2, kept in another group', false],
      ['b.jpg — photo 2 of 2, kept', false],
    ]);
  });

  it('while a trial runs the engine button says what it scores', async () => {
    const { w } = await grid([4]);
    useEngineMenuStore().busy = true;
    await nextTick();
    expect(w.get('.grid-engine').text()).toBe('Scoring 4 photos…');
  });

  it('a click selects and opens the detail, a double click the viewer, the check toggles only the keep', async () => {
    const { tiles, review } = await grid([3]);
    await tiles()[2]!.trigger('click');
    expect([review.cmpGi, review.cmpPi, review.detailOpen]).toEqual([0, 2, true]);
    await tiles()[1]!.trigger('dblclick');
    const lightbox = useLightboxStore();
    expect([lightbox.open, lightbox.gi, lightbox.pi]).toEqual([true, 0, 1]);
    await tiles()[1]!.get('.tile-check').trigger('click');
    expect([[...review.groups[0]!.keepIdxs!], review.cmpPi]).toEqual([[0, 1], 2]);
    await tiles()[1]!.trigger('keydown', { key: 'Enter' });
    expect(review.cmpPi).toBe(1);
  });

  it('arrows on a tile step the photos as the tiles stand, never the group; the page handler does not see them', async () => {
    layOutGrids();
    const { tiles, review, w } = await grid([10, 3]);
    const seen: string[] = [];
    const pageKeys = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', pageKeys);
    try {
      await tiles()[0]!.trigger('click');
      const steps: [string, number][] = [];
      for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'End', 'ArrowRight', 'Home']) {
        await tiles()[review.cmpPi]!.trigger('keydown', { key });
        steps.push([key, review.cmpPi]);
      }
      // Four columns: down and up move by a row.
      expect(steps).toEqual([
        ['ArrowRight', 1],
        ['ArrowRight', 2],
        ['ArrowDown', 6],
        ['ArrowLeft', 5],
        ['ArrowUp', 1],
        ['End', 9],
        ['ArrowRight', 9],
        ['Home', 0],
      ]);
      expect([review.cmpGi, seen]).toEqual([0, []]);
      // Other keys still reach the page (Space keeps, Delete purges there).
      await tiles()[0]!.trigger('keydown', { key: ' ' });
      expect(seen).toEqual([' ']);
    } finally {
      window.removeEventListener('keydown', pageKeys);
      w.unmount();
    }
  });

  it('tiles tell kept from doomed; the selected one holds the tab stop', async () => {
    const { tiles, review } = await grid([3]);
    review.openDetail(0, 1);
    await nextTick();
    const t = tiles();
    expect(t.map((x) => x.attributes('aria-label'))).toEqual([
      'g0p0.jpg — photo 1 of 3, kept',
      'g0p1.jpg — photo 2 of 3, will be deleted',
      'g0p2.jpg — photo 3 of 3, will be deleted',
    ]);
    expect(t.map((x) => x.attributes('tabindex'))).toEqual(['-1', '0', '-1']);
    expect(t[0]!.get('.tile-check').attributes('title')).toBe('✓ Kept — will stay · click to unkeep');
  });

  it('each tile load or failure counts for the rail mark', async () => {
    const { tiles, review, w } = await grid([2, 2]);
    await w.setProps({ gi: 1 });
    await nextTick();
    await nextTick();
    expect(review.groupLoads.get(1)).toEqual({ loaded: 0, total: 2 });
    await tiles()[0]!.get('img').trigger('load');
    await tiles()[1]!.get('img').trigger('error');
    expect(review.groupLoadDone(1)).toBe(true);
    // Loaded or failed, the placeholder under the picture stops pulsing.
    expect(tiles().map((t) => t.get('.tile-media').classes('loaded'))).toEqual([true, true]);
  });

  it.each([
    [50, 50],
    [51, 16],
  ])('a group of %i photos draws %i tiles once the layout is measured', async (count, drawn) => {
    layOutGrids();
    const { tiles, w } = await grid([count]);
    expect(tiles()).toHaveLength(drawn);
    if (count > 50) {
      // (776 - 24) / 4 = 188 wide tiles: rows of 141 + 18 + 2 + 8 = 169 px; 400 px show three rows, one more drawn below.
      expect(w.findAll('.grid-spacer').map((s) => s.attributes('style'))).toEqual([`height: ${(13 - 4) * 169}px;`]);
      const list = w.get('.grid-list');
      (list.element as HTMLElement).scrollTop = 169 * 6;
      await list.trigger('scroll');
      expect(tiles()[0]!.attributes('data-pi')).toBe(String(5 * 4));
    }
  });

  it('a group of 40,000 photos draws only a window from its first frame on', async () => {
    layOutGrids();
    const s = setup();
    await install(s, [group(Array.from({ length: 40_000 }, (_, i) => photo(`big${i}`)))]);
    let everDrawn = 0;
    const w = mount(PhotoGrid, {
      props: { gi: 0 },
      attachTo: document.body,
      global: { directives: { thumb: { mounted: () => void everDrawn++ } } },
    });
    await nextTick();
    // Measured: 400 px show three rows of 169 px, one more drawn below.
    expect(w.findAll('.tile')).toHaveLength(16);
    // Before the measurement the window follows the tile settings and the window's size.
    expect(everDrawn).toBeLessThan(200);
    expect((w.get('.grid-extent').element as HTMLElement).style.height).toBe(`${10_000 * 169 + 24}px`);
  });

  it('a grid scrolled to its end draws the last tile; one element spans the whole grid meanwhile', async () => {
    // WebKit lays out tiles it has just been given after the rest of a size container: the grid's
    // height must never depend on the drawn tiles, or the offset the user reached is pulled back.
    layOutGrids();
    const { tiles, w } = await grid([600]);
    const list = w.get('.grid-list');
    const extent = list.element.querySelector('.grid-extent');
    // 150 rows of 169 px and the 12 px padding above and below.
    expect((extent as HTMLElement | null)?.style.height).toBe(`${150 * 169 + 24}px`);
    (list.element as HTMLElement).scrollTop = 150 * 169 + 24 - 400;
    await list.trigger('scroll');
    expect(tiles().at(-1)!.attributes('data-pi')).toBe('599');
    expect(list.element.querySelector('.grid-extent')).toBe(extent);
    expect((extent as HTMLElement).style.height).toBe(`${150 * 169 + 24}px`);
  });

  it('while the grid holds the focus the selected tile is scrolled into view, by as little as shows it', async () => {
    layOutGrids();
    const { w, review } = await grid([600]);
    const list = w.get('.grid-list');
    const el = list.element as HTMLElement;
    review.openDetail(0, 0);
    await list.trigger('focusin');
    // Photo 100 sits in row 25 of 169 px rows: its bottom meets the 400 px view's.
    review.selectPhoto(100);
    await settle();
    expect(el.scrollTop).toBe(26 * 169 - 400);
    review.selectPhoto(4);
    await settle();
    expect(el.scrollTop).toBe(169);
    review.selectPhoto(5);
    await settle();
    expect(el.scrollTop).toBe(169);
    await list.trigger('focusout', { relatedTarget: null });
    review.selectPhoto(500);
    await settle();
    expect(el.scrollTop).toBe(169);
  });

  it('another group, also of another result, starts at its first row; a purge of the group shown keeps the place', async () => {
    layOutGrids();
    const { w, review } = await grid([600, 300]);
    const list = w.get('.grid-list').element as HTMLElement;
    const scrollTo = async (top: number) => {
      list.scrollTop = top;
      await w.get('.grid-list').trigger('scroll');
    };
    await scrollTo(5000);
    review.groups[0]!.photos = review.groups[0]!.photos.slice(1);
    await nextTick();
    expect(list.scrollTop).toBe(5000);
    await w.setProps({ gi: 1 });
    expect([list.scrollTop, w.find('[data-pi="0"]').exists()]).toEqual([0, true]);
    await scrollTo(3000);
    review.setScanResult([], [group(names(300)), group(names(600))], '/other');
    await nextTick();
    expect([list.scrollTop, w.find('[data-pi="0"]').exists()]).toEqual([0, true]);
  });
});
