import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { formatDuration, liveDetail, TYPING_QUIET_MS, TYPING_WAIT_MAX_MS } from '../scan/scanText';
import type { FakeShell } from '../testing/shellFake';
import { freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import { useScanStore } from '../stores/scan';
import ScanBar from './ScanBar.vue';

let fake: FakeShell;
function mountBar(folder = '', attached = false) {
  fake = installTestShell();
  fake.on('scan_folder', () => new Promise(() => {}));
  const pinia = freshPinia();
  const app = useAppStore();
  app.folder = folder;
  const w = mount(ScanBar, { global: { plugins: [pinia] }, ...(attached ? { attachTo: document.body } : {}) });
  return { w, app, scan: useScanStore() };
}
const estimates = () => fake.calls.filter((c) => c.cmd === 'estimate_scan_cost').map((c) => c.args.folder);

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('texts', () => {
  it.each([
    [0, '0s'],
    [59.4, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [-3, '0s'],
  ])('%s seconds read %s', (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });

  it.each([
    { stage: 'hash', files: 120, groups: 0, hashTotal: 400, text: '120/400 photos' },
    { stage: 'hash', files: 120, groups: 0, hashTotal: 0, text: '120 photos' },
    { stage: 'cluster', files: 120, groups: 12, hashTotal: 400, text: '12 groups so far' },
    { stage: 'walk', files: 30, groups: 0, hashTotal: 0, text: '30 files' },
    { stage: 'meta', files: 0, groups: 0, hashTotal: 0, text: '' },
    { stage: 'score', files: 30, groups: 4, hashTotal: 40, text: '' },
  ])('live detail of $stage: "$text"', ({ stage, files, groups, hashTotal, text }) => {
    expect(liveDetail({ stage, scanFilesLive: files, scanGroupsLive: groups, hashTotal })).toBe(text);
  });
});

describe('the folder row', () => {
  it('Start with an empty folder asks for one and starts nothing', async () => {
    const { w, app } = mountBar('   ');
    await w.get('button.btn.primary').trigger('click');
    expect([app.statusText, app.statusError]).toEqual(['Pick a folder first', true]);
    expect(fake.calls.some((c) => c.cmd === 'scan_folder' || c.cmd === 'telemetry_capture')).toBe(false);
  });

  it('Start scans the trimmed folder; while it runs Cancel replaces Start', async () => {
    const { w, scan } = mountBar('  /photos ');
    await w.get('button.btn.primary').trigger('click');
    await flushPromises();
    expect(fake.calls.find((c) => c.cmd === 'scan_folder')?.args.folder).toBe('/photos');
    expect(w.find('button.btn.primary').exists()).toBe(false);
    scan.stale = true;
    await nextTick();
    const cancel = w.get('button.btn.cancel');
    expect(cancel.classes()).toContain('cancel-urgent');
    await cancel.trigger('click');
    await settle();
    expect(fake.calls.at(-1)?.cmd).toBe('cancel_scan');
  });

  it.each([
    // Text still being composed: the framework holds its input events back until it ends.
    { name: 'text still being composed', composing: true },
    { name: 'a change whose input event has not run yet', composing: false },
  ])('Start scans what the box shows: $name', async ({ composing }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w, app } = mountBar('/usr');
    const input = w.get('input.scanbar-folder');
    const el = input.element as HTMLInputElement;
    if (composing) await input.trigger('compositionstart');
    el.value = '/usr/share/backgrounds';
    if (composing) await input.trigger('input');
    await w.get('button.btn.primary').trigger('click');
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    expect([fake.calls.find((c) => c.cmd === 'scan_folder')?.args.folder, app.folder]).toEqual([
      '/usr/share/backgrounds',
      '/usr/share/backgrounds',
    ]);
  });

  it('Start pressed while keys are still arriving waits for them, then scans the whole text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w } = mountBar('', true);
    const input = w.get('input.scanbar-folder');
    (input.element as HTMLInputElement).focus();
    const typed = async (text: string) => {
      (input.element as HTMLInputElement).value = text;
      await input.trigger('input');
    };
    await typed('/usr/sha');
    // The press leaves the focus in the box, where the keys still on their way belong.
    const press = () => {
      const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
      w.get('button.btn.primary').element.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press()).toBe(true);
    // The click overtakes the last keys: they reach the box 60 ms apart after it. A second
    // press while Start waits adds nothing.
    await w.get('button.btn.primary').trigger('click');
    await w.get('button.btn.primary').trigger('click');
    for (const text of ['/usr/shar', '/usr/share', '/usr/share/']) {
      await vi.advanceTimersByTimeAsync(60);
      await typed(text);
    }
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS - 1);
    expect(fake.calls.some((c) => c.cmd === 'scan_folder')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls.filter((c) => c.cmd === 'scan_folder').map((c) => c.args.folder)).toEqual(['/usr/share/']);
    // Typing over, the focus leaves the box, so the review's keys work while the scan runs.
    expect(document.activeElement).not.toBe(input.element);
    w.unmount();
  });

  it('a press on Start with the focus elsewhere focuses the button as usual', () => {
    const { w } = mountBar('/photos', true);
    const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    w.get('button.btn.primary').element.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    w.unmount();
  });

  it('keys that never stop delay Start no longer than its limit', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w } = mountBar('/a');
    const input = w.get('input.scanbar-folder');
    await input.trigger('input');
    await w.get('button.btn.primary').trigger('click');
    for (let t = 0; t < TYPING_WAIT_MAX_MS; t += 100) {
      await input.trigger('input');
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    expect(fake.calls.filter((c) => c.cmd === 'scan_folder')).toHaveLength(1);
  });

  it.each([
    { name: 'a chosen folder fills the box and is estimated', reply: () => '/picked', folder: '/picked', status: '', estimated: ['/start', '/picked'] },
    { name: 'a closed dialog changes nothing', reply: () => null, folder: '/start', status: '', estimated: ['/start'] },
    { name: 'a failing picker says so', reply: () => Promise.reject('no portal'), folder: '/start', status: 'Folder picker failed', estimated: ['/start'] },
  ])('Browse: $name', async ({ reply, folder, status, estimated }) => {
    const { w, app } = mountBar('/start');
    fake.on('pick_folder', reply);
    await w.get('button.btn.outline').trigger('click');
    await flushPromises();
    expect(fake.calls.find((c) => c.cmd === 'pick_folder')?.args).toEqual({ start: '/start' });
    expect([app.folder, app.statusText]).toEqual([folder, status]);
    expect(estimates()).toEqual(estimated);
  });

  it('the badge goes while typing and comes back only for the estimated folder (blur or Enter)', async () => {
    const { w } = mountBar();
    fake.on('estimate_scan_cost', () => ({ total_files: 10, cached_files: 10, mode: 'warm' }));
    const box = w.get('input');
    await box.setValue('/photos');
    expect(estimates()).toEqual([]);
    await box.trigger('blur');
    await flushPromises();
    expect(w.get('.scanbar-warm').text()).toBe('Warm · 10/10 cached · fast');
    expect(w.get('.scanbar-warm').classes()).toContain('warm-warm');
    await box.setValue('/photos2');
    expect(w.find('.scanbar-warm').exists()).toBe(false);
    await box.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(estimates()).toEqual(['/photos', '/photos2']);
    expect(w.find('.scanbar-warm').exists()).toBe(true);
  });
  it('a scan that ends asks again for the estimate of the folder, which its hashes now fill', async () => {
    const { w, scan } = mountBar('/photos');
    let cached = 0;
    fake.on('estimate_scan_cost', () => ({ total_files: 10, cached_files: cached, mode: cached === 10 ? 'warm' : 'cold' }));
    await w.get('input').trigger('blur');
    await flushPromises();
    expect(w.get('.scanbar-warm').classes()).toContain('warm-cold');
    scan.scanning = true;
    await nextTick();
    cached = 10;
    scan.scanning = false;
    await flushPromises();
    expect(w.get('.scanbar-warm').text()).toBe('Warm · 10/10 cached · fast');
  });
});

describe('the progress block', () => {
  async function scanning() {
    const ctx = mountBar('/photos');
    await ctx.w.get('button.btn.primary').trigger('click');
    await flushPromises();
    return ctx;
  }

  it('shows nothing of the manifest before it arrives, then the files, dates, stage and percentage', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2024-05-01T10:00:00Z'));
    const { w, scan } = await scanning();
    expect(w.find('.scanbar-progress').exists()).toBe(true);
    expect(w.find('.manifest-hint').exists()).toBe(false);
    scan.onManifest({ file_count: 12345, total_bytes: 1_610_612_736, date_min: 1_704_067_200, date_max: 1_717_200_000, skipped: 0 });
    scan.onProgress({ stage: 'hash', done: 100, total: 400, reclaimable_bytes: 2048, skipped: 3 });
    vi.advanceTimersByTime(65_000);
    await nextTick();
    const hint = w.get('.manifest-hint');
    expect(hint.find('.spinner').exists()).toBe(true);
    expect(hint.text()).toContain('12,345 files · 1.50 GB');
    expect(hint.text()).toContain('· 2024-01-01 → 2024-06-01');
    expect(w.get('.stage-label.stage-active').text()).toBe('Hashing files…100/12345 photos · 25%');
    expect(w.findAll('.stage-label.hint').map((s) => s.text())).toContain('elapsed 1m 5s');
    expect(w.findAll('.live-chip').map((c) => c.text())).toEqual(['2.0 KB reclaimable', '3 skipped']);
    expect(w.get('.warn-chip').text()).toBe('3 skipped');
    expect(w.get('.progress-bar').attributes('style')).toContain('width: 25%');
  });

  it('the elapsed time only moves forward: a new scan starts from 0 at once, a clock set back changes nothing', async () => {
    vi.useFakeTimers();
    const start = new Date('2024-05-01T10:00:00Z').getTime();
    vi.setSystemTime(start);
    const { w, scan } = await scanning();
    scan.onManifest({ file_count: 10, total_bytes: 10, date_min: null, date_max: null, skipped: 0 });
    const shown = async () => {
      await nextTick();
      return w.findAll('.stage-label.hint').map((s) => s.text()).find((t) => t.startsWith('elapsed'));
    };
    vi.advanceTimersByTime(3000);
    expect(await shown()).toBe('elapsed 3s');
    vi.setSystemTime(start + 1000);
    vi.advanceTimersByTime(1000);
    expect(await shown()).toBe('elapsed 3s');
    vi.advanceTimersByTime(2000);
    expect(await shown()).toBe('elapsed 4s');
    // The next scan, its manifest in at once: its own time before the next tick.
    scan.scanning = false;
    vi.advanceTimersByTime(500);
    await nextTick();
    scan.startedAt = Date.now();
    scan.scanning = true;
    expect(await shown()).toBe('elapsed 0s');
  });

  it('grouping without a total: groups so far, an indeterminate bar and no percentage', async () => {
    const { w, scan } = await scanning();
    scan.onManifest({ file_count: 10, total_bytes: 10, date_min: null, date_max: 5, skipped: 0 });
    scan.onProgress({ stage: 'cluster', done: 12, total: 0 });
    await nextTick();
    expect(w.get('.stage-label.stage-active').text()).toBe('Grouping similar…12 groups so far');
    expect(w.get('.progress-bar').classes()).toContain('indeterminate');
    expect(w.get('.manifest-hint').text()).not.toContain('→');
    expect(w.findAll('.live-chip').map((c) => c.text())).toEqual(['12 groups']);
  });

  it('a silent engine shows the warning with its duration and explanation', async () => {
    const { w, scan } = await scanning();
    scan.stale = true;
    scan.staleSec = 130;
    await nextTick();
    const warn = w.get('.wd-warn');
    expect(warn.text()).toBe('⚠ engine silent 2m 10s');
    expect(warn.attributes('title')).toBe(
      'No progress from the engine for 130s. It may be stuck (deadlock/panic) — Cancel and check the log if it persists.',
    );
  });
});
