import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import App from './App.vue';
import { commandsOf, freshPinia, installTestShell, outline, settle } from './testing/testSupport';
import type { FakeShell, FakeShellOptions } from './testing/shellFake';
import { resetCoreStream } from './api/coreStream';
import { useAppStore } from './stores/app';
import { useLightboxStore } from './stores/lightbox';
import { useReviewStore, type ReviewGroup } from './stores/review';
import { useScanStore } from './stores/scan';
import { shallowList } from './util/shallow';

let fake: FakeShell;
let wrapper: VueWrapper | null = null;

async function boot(options: FakeShellOptions = {}) {
  fake = installTestShell({ config: { telemetry_consent_shown: true }, ...options });
  const pinia = freshPinia();
  wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
  await flushPromises();
  await nextTick();
  // Work left over from an earlier test (a component set up late) can make its own pinia the
  // active one; the stores read here must be those of the page just mounted.
  setActivePinia(pinia);
  return { app: useAppStore(), review: useReviewStore(), w: wrapper };
}

const groupOf = (n: number): ReviewGroup => ({
  photos: Array.from({ length: n }, (_, i) => ({ path: `/p/${i}.jpg`, size: 1, modified_secs: 0, extension: 'jpg' })),
  reclaimable_bytes: 1,
  auto_marked: false,
  algo: 'dhash',
});

const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  resetCoreStream();
  document.body.innerHTML = '';
});

describe('mounting', () => {
  it('reaches "ready" and starts the event and drop subscriptions and the log read', async () => {
    const { app, w } = await boot();
    expect(app.initStatus).toBe('ready');
    expect(w.get('.topbar-title').text()).toBe('Home:  Choose a folder for scan');
    expect(w.get('.tb-version').text()).toBe('v1.1.2');
    expect(fake.listenerCount('state')).toBe(1);
    expect(fake.listenerCount('drag-drop')).toBe(1);
    expect(commandsOf(fake)).toContain('read_logs');
    w.unmount();
    wrapper = null;
    expect([fake.listenerCount('state'), fake.listenerCount('drag-drop')]).toEqual([0, 0]);
  });

  it('with load_config failing it shows the consent dialog', async () => {
    const { w } = await boot({ handlers: { load_config: () => Promise.reject('bad config') } });
    expect(w.find('#consent-title').text()).toBe('Help improve Tidewright');
  });

  it('state events reach the stores once the page is ready', async () => {
    const { app } = await boot();
    fake.emitState('heartbeat', { running_ops: [] }, 41);
    expect(app.lastHeartbeatTs).toBeGreaterThan(0);
    expect(app.toasts).toEqual([]);
  });

  it('the error screen offers Retry, which runs start-up again', async () => {
    fake = installTestShell();
    const pinia = freshPinia();
    const app = useAppStore();
    const init = vi.spyOn(app, 'init').mockImplementation(async () => {
      app.initStatus = 'error';
    });
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
    await flushPromises();
    expect(wrapper.get('h1').text()).toBe('Startup failed');
    init.mockRestore();
    await wrapper.get('button').trigger('click');
    await flushPromises();
    expect(app.initStatus).toBe('ready');
    expect(fake.listenerCount('state')).toBe(1);
  });

  it('dropping three files starts one scan of the first path', async () => {
    const { app } = await boot();
    const startScan = vi.spyOn(useScanStore(), 'startScan');
    fake.emit('drag-drop', { paths: ['/home/me/Photos', '/home/me/b.jpg', '/home/me/c.jpg'] });
    expect(startScan.mock.calls).toEqual([['/home/me/Photos', 'dragdrop']]);
    expect(app.folder).toBe('/home/me/Photos');
    fake.emit('drag-drop', { paths: [] });
    expect(startScan).toHaveBeenCalledTimes(1);
  });

  it('leaving the review page closes the comparison', async () => {
    const { app, review } = await boot();
    app.setPage('review');
    await nextTick();
    review.openDetail(0, 1);
    app.setPage('home');
    await nextTick();
    expect([review.cmpGi, review.cmpPi, review.detailOpen]).toEqual([null, 0, false]);
  });
});

describe('frame', () => {
  it('the sidebar switches pages; the Review badge counts the groups shown', async () => {
    const { app, review, w } = await boot();
    review.groups = shallowList([groupOf(2), groupOf(3), groupOf(2)]);
    await nextTick();
    const item = w.findAll('.sidebar:not(.sb-overlay) .sb-item').find((b) => b.attributes('aria-label') === 'Review')!;
    expect(item.get('.sb-badge').attributes('aria-label')).toBe('3 groups');
    // While a scan shows its live groups, the badge counts those, as the review's rail does.
    review.showPreview([groupOf(2)]);
    await nextTick();
    expect(item.get('.sb-badge').attributes('aria-label')).toBe('1 group');
    review.clearPreview();
    await nextTick();
    await item.trigger('click');
    expect(app.page).toBe('review');
    expect(w.get('.topbar-title').text()).toBe('Review');
    expect(item.attributes('aria-current')).toBe('page');
  });

  it('an unknown page id shows Home', async () => {
    const { app, w } = await boot();
    app.page = 'dev';
    await nextTick();
    expect(w.get('.topbar-title').text()).toBe('Home:  Choose a folder for scan');
  });

  it('the title bar drags on a press, maximises on a double click, and not from its buttons', async () => {
    const { w } = await boot();
    const bar = w.get('.titlebar');
    await bar.trigger('mousedown', { button: 0 });
    await w.get('.tb-btn').trigger('mousedown', { button: 0 });
    await bar.trigger('mousedown', { button: 2 });
    await bar.trigger('dblclick');
    await w.get('.tb-btn').trigger('dblclick');
    await settle();
    expect(commandsOf(fake).filter((c) => c === 'shell:start_dragging' || c === 'window_maximize')).toEqual([
      'shell:start_dragging',
      'window_maximize',
    ]);
  });

  it('the maximise glyph follows the window state after a resize', async () => {
    const { w } = await boot();
    const glyph = () => w.findAll('.tb-btn')[1]!.get('path').attributes('d');
    const before = glyph();
    await w.findAll('.tb-btn')[1]!.trigger('click');
    window.dispatchEvent(new Event('resize'));
    await flushPromises();
    expect(glyph()).not.toBe(before);
  });

  it.each([
    ['the pointer leaves its element', (w: VueWrapper) => w.get('aside.sidebar.rail').trigger('mouseleave'), 180],
    ['the pointer leaves the window', () => document.body.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null })), 0],
    ['the window loses the focus', () => window.dispatchEvent(new Event('blur')), 0],
  ])('the sidebar the pointer opened closes when %s', async (_, leave, ms) => {
    const { w } = await boot();
    vi.useFakeTimers();
    try {
      await w.get('aside.sidebar.rail').trigger('mouseenter');
      expect(document.querySelector('.sb-overlay')).not.toBeNull();
      await leave(w);
      await vi.advanceTimersByTimeAsync(ms);
      await nextTick();
      expect(document.querySelector('.sb-overlay')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('the unpinned sidebar is a rail: the root width follows the rail width', async () => {
    const { app } = await boot();
    expect(document.documentElement.style.getPropertyValue('--sidebar-w')).toBe('48px');
    app.toggleSidebar();
    await nextTick();
    expect(document.documentElement.style.getPropertyValue('--sidebar-w')).toBe('');
  });
});

describe('keys', () => {
  it('"1" on the Home page sets the review sort to "freed", "2" to "count"', async () => {
    const { review } = await boot();
    review.sort = 'count';
    press('1');
    expect(review.sort).toBe('freed');
    press('2');
    expect(review.sort).toBe('count');
  });

  it('Delete on the review page opens the group delete only without a dialog', async () => {
    const { app, review } = await boot();
    review.groups = shallowList([groupOf(2)]);
    app.setPage('review');
    review.openCompare(0);
    const open = vi.spyOn(review, 'openDeleteConfirm');
    app.openModal('consent');
    press('Delete');
    expect(open).not.toHaveBeenCalled();
    app.closeModal();
    press('Delete');
    expect(open).toHaveBeenCalledWith(0);
  });

  it('arrows step through groups and photos without wrapping around', async () => {
    const { app, review } = await boot();
    review.groups = shallowList([groupOf(2), groupOf(3)]);
    app.setPage('review');
    const at = () => [review.cmpGi, review.cmpPi];
    press('ArrowRight');
    expect(at()).toEqual([0, 0]);
    press('ArrowLeft');
    expect(at()).toEqual([0, 0]);
    press('ArrowDown');
    press('ArrowDown');
    expect(at()).toEqual([0, 1]);
    press('ArrowRight');
    press('ArrowRight');
    expect(at()).toEqual([1, 0]);
    press('1');
    expect(review.sort).toBe('freed');
    review.detailOpen = true;
    press('Escape');
    expect([review.detailOpen, review.cmpGi]).toEqual([false, 1]);
    press('Escape');
    expect(review.cmpGi).toBeNull();
  });

  it('arrows step through the groups in the order the rail shows them', async () => {
    const { app, review } = await boot();
    const freeing = (bytes: number) => ({ ...groupOf(2), reclaimable_bytes: bytes });
    // Sorted by what they free, the rail lists positions 1, 2, 0.
    review.groups = shallowList([freeing(1), freeing(5), freeing(3)]);
    app.setPage('review');
    const steps = ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft'].map((key) => {
      press(key);
      return review.cmpGi;
    });
    expect(steps).toEqual([1, 2, 0, 0, 2, 1, 1]);
  });

  it('keys typed into a text field or aimed at a button are left alone', async () => {
    const { app, review } = await boot();
    review.groups = shallowList([groupOf(2)]);
    app.setPage('review');
    const input = document.body.appendChild(document.createElement('input'));
    press('ArrowDown', {}, input);
    press('l', { ctrlKey: true, shiftKey: true }, input);
    const button = document.body.appendChild(document.createElement('button'));
    press('ArrowDown', {}, button);
    expect([review.cmpGi, app.logPanelOpen]).toEqual([null, false]);
    press('L', { ctrlKey: true, shiftKey: true }, button);
    expect(app.logPanelOpen).toBe(true);
  });

  it('the viewer takes Escape and the arrows, wrapping around its group', async () => {
    const { review } = await boot();
    review.groups = shallowList([groupOf(3)]);
    const lightbox = useLightboxStore();
    lightbox.openLightbox(0, 0);
    press('ArrowLeft');
    expect(lightbox.pi).toBe(2);
    press('Escape');
    expect(lightbox.open).toBe(false);
  });

  it('inside the viewer Escape and the arrows work on a focused button; Enter and Space stay the button\'s', async () => {
    const { review, w } = await boot();
    review.groups = shallowList([groupOf(3)]);
    const lightbox = useLightboxStore();
    lightbox.openLightbox(0, 0);
    await nextTick();
    const next = w.get('.lightbox button[aria-label="Next photo"]').element as HTMLButtonElement;
    next.focus();
    for (const key of ['Enter', ' ']) {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      next.dispatchEvent(e);
      expect([key, e.defaultPrevented, lightbox.pi]).toEqual([key, false, 0]);
    }
    press('ArrowRight', {}, next);
    expect(lightbox.pi).toBe(1);
    press('ArrowLeft', {}, w.get('.lightbox .lb-btn').element);
    expect(lightbox.pi).toBe(0);
    press('Escape', {}, next);
    expect(lightbox.open).toBe(false);
  });

  it('no page says "Recycle Bin", shows a Windows path or "1 groups", or names a control it lacks; the tagline names what the program is', async () => {
    const { app, review, w } = await boot();
    app.toggleLogPanel();
    review.setScanResult(groupOf(3).photos, [groupOf(3)], '/p', ['/p'], 's');
    review.openCompare(0);
    const seen: string[] = [];
    const shown = { home: '.home-hero', review: '.review-actions', feedback: 'textarea', settings: '#set-exclude', history: '.page-sub', about: '.about-grid' };
    for (const [page, mark] of Object.entries(shown)) {
      app.setPage(page);
      const el = w.element as HTMLElement;
      // Views other than home load on first use (a module load: slow on a busy machine).
      await vi.waitFor(() => expect(el.querySelector(`.content ${mark}`)).not.toBeNull(), { timeout: 10_000 });
      const attrs = [...el.querySelectorAll('[title], [placeholder], [aria-label]')].flatMap((e) =>
        ['title', 'placeholder', 'aria-label'].map((a) => e.getAttribute(a) ?? ''),
      );
      seen.push(`${page}: ${el.textContent ?? ''} ${attrs.join(' ')}`);
    }
    const text = seen.join('\n');
    expect(text).not.toMatch(/Recycle Bin|recycle bin|[A-Z]:\\|Smart similar/);
    // No button "Keep this one" in the review, no developer tools on F12.
    expect(text).not.toMatch(/Keep this one|F12/);
    // Counts agree in number: one group, one file.
    expect(text).not.toMatch(/\b1 (groups|photos|files|others)\b/);
    expect(w.get('.sb-tagline').text()).toBe('Duplicate and similar photo finder');
  }, 60_000);

  it.each([
    { name: 'a pending confirmation first', modal: 'consent' as const, pending: true, after: { modal: 'consent', pending: false } },
    { name: 'then consent (marked shown)', modal: 'consent' as const, pending: false, after: { modal: null, pending: false } },
    { name: 'then the crash dialog', modal: 'crash' as const, pending: false, after: { modal: null, pending: false } },
    { name: 'then the delete confirmation', modal: 'deleteConfirm' as const, pending: false, after: { modal: null, pending: false } },
  ])('Escape closes $name', async ({ modal, pending, after }) => {
    const { app, review } = await boot({ config: { telemetry_consent_shown: false } });
    app.openModal(modal);
    if (pending) review.pendingConfirm = { message: 'm', action: () => {} };
    press('Escape');
    await settle();
    expect({ modal: app.modal, pending: review.pendingConfirm !== null }).toEqual(after);
    if (modal === 'consent' && !pending) expect(app.config?.telemetry_consent_shown).toBe(true);
    if (modal === 'crash') expect(commandsOf(fake)).toContain('clear_last_crash');
  });
});

describe('transient messages', () => {
  /** Shows a page and waits for its view (loaded on first use) to hold `selector`. */
  async function showPage(app: ReturnType<typeof useAppStore>, w: VueWrapper, page: string, selector: string) {
    app.setPage(page);
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.find(selector).exists()).toBe(true);
    });
  }
  // Reserved places keep their size whatever they hold; the rest of the view must not change.
  const SLOTS = '.scanbar-warm-row, .ra-buttons';
  const viewShape = (w: VueWrapper) => outline(w.get('.content').element, SLOTS);

  it('a status message floats in the top bar: Home and the review keep every element where it was', async () => {
    const { app, review, w } = await boot({
      config: { telemetry_consent_shown: true, last_folder: '/home/me/Photos' },
      handlers: { estimate_scan_cost: () => ({ total_files: 10, cached_files: 0, mode: 'cold' }) },
    });
    review.groups = shallowList([groupOf(3), groupOf(2)]);
    for (const [page, view] of [['home', '.home-hero .scanbar'], ['review', '.review-actions .ra-buttons']] as const) {
      await showPage(app, w, page, view);
      const before = viewShape(w);
      app.setStatus('Done: 5 photos, 2 similar groups');
      await nextTick();
      expect(w.get('.topbar .status-note').text()).toBe('Done: 5 photos, 2 similar groups');
      expect(viewShape(w)).toEqual(before);
      app.setStatus('Delete failed: gone', true);
      await nextTick();
      expect(w.get('.topbar .status-note.is-error').text()).toBe('Delete failed: gone');
      expect(viewShape(w)).toEqual(before);
      await w.get('.status-note-close').trigger('click');
      expect(w.find('.status-note').exists()).toBe(false);
      expect(viewShape(w)).toEqual(before);
    }
  });

  it('the cache badge comes and goes inside its own row; a purge shows its progress over the buttons', async () => {
    const { app, review, w } = await boot({
      config: { telemetry_consent_shown: true, last_folder: '/home/me/Photos' },
      handlers: { estimate_scan_cost: () => ({ total_files: 10, cached_files: 0, mode: 'cold' }) },
    });
    await flushPromises();
    const badged = viewShape(w);
    expect(w.find('.scanbar-warm-row .scanbar-warm').exists()).toBe(true);
    await w.get('.scanbar-folder').setValue('/home/me/Other');
    expect(w.find('.scanbar-warm').exists()).toBe(false);
    expect(viewShape(w)).toEqual(badged);

    review.groups = shallowList([groupOf(3)]);
    await showPage(app, w, 'review', '.review-actions');
    const idle = viewShape(w);
    review.deleteProgress = { done: 1, total: 4, visible: true };
    await nextTick();
    expect(w.get('.ra-buttons .ra-progress').text()).toBe('Purging 1/4…');
    expect(viewShape(w)).toEqual(idle);
  });
});
