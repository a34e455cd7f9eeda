import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { pageDefaultConfig } from '../format/defaults';
import { thumbCache } from '../images/images';
import type { Config } from '../api/types';
import type { FakeShellOptions } from '../testing/shellFake';
import { freshPinia, installTestShell, settle, withStatusNote } from '../testing/testSupport';
import { TOAST_MS, useAppStore } from '../stores/app';
import SettingsView, { AUTO_SAVE_MS } from './SettingsView.vue';
import { TYPING_QUIET_MS } from '../composables/useTypedKeysStay';

function mountSettings(config: Partial<Config> = {}, options: FakeShellOptions = {}) {
  const fake = installTestShell(options);
  const pinia = freshPinia();
  const app = useAppStore();
  app.config = { ...pageDefaultConfig(), ...config };
  const w = mount(withStatusNote(SettingsView), { global: { plugins: [pinia] } });
  const saves = () => fake.calls.filter((c) => c.cmd === 'save_config').map((c) => c.args.config as Config);
  return { w, fake, app, saves };
}

/** Lets the deep watcher see a change, then moves the clock. */
async function after(ms: number) {
  await nextTick();
  vi.advanceTimersByTime(ms);
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('auto-save', () => {
  it('two changes under 400 ms apart give one quiet save carrying both', async () => {
    const { w, app, saves } = mountSettings();
    await settle();
    await w.get('#set-sim').setValue('0.9');
    await after(300);
    await w.get('#set-ratio').setValue('20');
    await after(AUTO_SAVE_MS - 1);
    expect(saves()).toHaveLength(0);
    await after(1);
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toMatchObject({ similarity_threshold: 0.9, keep_ratio: 0.2 });
    expect(app.statusText).toBe('');
  });

  it('a change made just before leaving is still saved', async () => {
    const { w, saves } = mountSettings();
    await w.get('#set-subfolders').setValue(false);
    await nextTick();
    w.unmount();
    await after(AUTO_SAVE_MS);
    expect(saves().map((c) => c.include_subfolders)).toEqual([false]);
  });

  it('a refused save reports its text and keeps the record as edited', async () => {
    const { w, app } = mountSettings({}, { handlers: { save_config: () => { throw 'invalid args `config` for command `save_config`: bad'; } } });
    await w.get('#set-keep').setValue('3');
    await after(AUTO_SAVE_MS);
    expect([app.statusText, app.statusError]).toEqual(['Save failed: invalid args `config` for command `save_config`: bad', true]);
    expect(app.config?.keep_count).toBe(3);
    expect(w.get('.status-note').text()).toBe('Save failed: invalid args `config` for command `save_config`: bad');
    expect(w.get('.status-note').classes()).toContain('is-error');
  });

  it('a status repeated after its note went shows again', async () => {
    const { w } = mountSettings({ exclude_folders: ['/x'] });
    const add = async () => {
      await w.get('#set-exclude').setValue('/x');
      await w.get('.exclude-row button').trigger('click');
    };
    await add();
    expect(w.get('.status-note').text()).toBe('Already excluded');
    // An error stays until the next message or until it is dismissed.
    await after(TOAST_MS);
    expect(w.get('.status-note').text()).toBe('Already excluded');
    await w.get('.status-note-close').trigger('click');
    expect(w.find('.status-note').exists()).toBe(false);
    await add();
    expect(w.get('.status-note').text()).toBe('Already excluded');
  });

  it('a strategy this view does not offer shows no entry and goes back unchanged', async () => {
    const { w, saves } = mountSettings({ pick_strategy: 'quality_ai' });
    expect((w.get('#set-strategy').element as HTMLSelectElement).selectedIndex).toBe(-1);
    await w.get('#set-auto').setValue('0.5');
    await after(AUTO_SAVE_MS);
    expect(saves()[0]).toMatchObject({ pick_strategy: 'quality_ai', auto_mark_threshold: 0.5 });
  });

  it('the font size applies at once and never goes through save_config', async () => {
    const { w, app, saves } = mountSettings();
    await w.get('#set-font').setValue('22');
    await after(AUTO_SAVE_MS);
    expect([app.fontSize, localStorage.getItem('zeph.fontSize')]).toEqual([22, '22']);
    expect(saves()).toEqual([]);
  });
});

describe('controls', () => {
  it('numbers are stored as numbers: keep count, per cent as a fraction, 0 % as 0', async () => {
    const { w, app } = mountSettings({ keep_ratio: 0.35 });
    expect((w.get('#set-ratio').element as HTMLSelectElement).selectedOptions[0]?.textContent).toBe('35% of group');
    await w.get('#set-keep').setValue('2');
    await w.get('#set-ratio').setValue('0');
    expect([app.config?.keep_count, app.config?.keep_ratio]).toEqual([2, 0]);
    expect(w.get('#set-keep').findAll('option').map((o) => o.text())).toEqual([
      '1 best photo only', '2 best photos', '3 best photos', '4 best photos', '5 best photos',
    ]);
  });

  it('the worker box keeps the typed text and shows the stored count when left', async () => {
    const { w, app } = mountSettings({ max_workers: 4 });
    const box = w.get('#set-workers');
    expect((box.element as HTMLInputElement).value).toBe('4');
    // Typing fires input events only; the change event comes when the box is left.
    (box.element as HTMLInputElement).value = '2.6';
    await box.trigger('input');
    expect(app.config?.max_workers).toBe(3);
    expect((box.element as HTMLInputElement).value).toBe('2.6');
    await box.trigger('change');
    expect((box.element as HTMLInputElement).value).toBe('3');
    await box.setValue('');
    expect(app.config?.max_workers).toBeNull();
  });

  it('excluded folders: trimmed, an exact duplicate refused, another case added, removed by position', async () => {
    const { w, app } = mountSettings();
    const box = w.get('#set-exclude');
    await box.setValue('  D:\\Backup ');
    await box.trigger('keydown', { key: 'Enter' });
    expect(app.config?.exclude_folders).toEqual(['D:\\Backup']);
    expect((box.element as HTMLInputElement).value).toBe('');
    await box.setValue('D:\\Backup');
    await w.get('.exclude-row button').trigger('click');
    expect([app.statusText, app.statusError]).toEqual(['Already excluded', true]);
    expect((box.element as HTMLInputElement).value).toBe('D:\\Backup');
    await box.setValue('d:\\backup');
    await w.get('.exclude-row button').trigger('click');
    expect(app.config?.exclude_folders).toEqual(['D:\\Backup', 'd:\\backup']);
    expect(w.findAll('.exclude-list code').map((c) => c.text())).toEqual(['D:\\Backup', 'd:\\backup']);
    await w.findAll('.exclude-remove')[0]!.trigger('click');
    expect(app.config?.exclude_folders).toEqual(['d:\\backup']);
  });

  it('"+ Add" pressed while keys are still arriving adds the whole folder typed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    installTestShell();
    const pinia = freshPinia();
    const app = useAppStore();
    app.config = pageDefaultConfig();
    const w = mount(withStatusNote(SettingsView), { global: { plugins: [pinia] }, attachTo: document.body });
    const box = w.get('#set-exclude').element as HTMLInputElement;
    const key = async (ch: string) => {
      box.value += ch;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await vi.advanceTimersByTimeAsync(50);
    };
    box.focus();
    for (const ch of '/photos/Bac') await key(ch);
    const add = w.get('.exclude-row button').element as HTMLButtonElement;
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    add.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    add.click();
    for (const ch of 'kup') await key(ch);
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    expect([app.config?.exclude_folders, document.activeElement]).toEqual([['/photos/Backup'], box]);
    w.unmount();
  });
});

describe('storage', () => {
  it('shows the cache information loaded on show', async () => {
    const { w } = mountSettings({}, {
      handlers: {
        cache_info: () => ({ cache_dir: '/d/cache', total_bytes: 3_145_728, db_path: '/d/cache/zeph.db', db_bytes: 2048, hash_algo_version: 4 }),
      },
    });
    await settle();
    const lines = w.findAll('.cache-line').map((l) => l.findAll('span, code, strong').map((p) => p.text()).join(' '));
    expect(lines).toEqual(['Cache path /d/cache', 'DB /d/cache/zeph.db 2.0 KB', 'Total size 3.0 MB', 'Hash algo version v4']);
  });

  it('names each damaged database the engine set aside, and nothing when there is none', async () => {
    const aside = '/d/cache/zeph.db.damaged-20260102-030405';
    const { w } = mountSettings({}, {
      handlers: {
        cache_info: () => ({
          cache_dir: '/d/cache', total_bytes: 0, db_path: '/d/cache/zeph.db', db_bytes: 0, hash_algo_version: 4,
          damaged_files: [aside],
        }),
      },
    });
    await settle();
    const lines = w.findAll('.cache-line').map((l) => l.findAll('span, code, strong').map((p) => p.text()).join(' '));
    expect(lines).toContain(`Set aside (damaged) ${aside}`);
    expect(lines).toHaveLength(5);
  });

  it('a failing cache_info hides the box and leaves the scopes, the button and the hint', async () => {
    const { w, app } = mountSettings({}, { handlers: { cache_info: () => { throw 'no cache dir'; } } });
    await settle();
    expect(w.find('.cache-box').exists()).toBe(false);
    expect(w.findAll('input[name="clear-scope"]')).toHaveLength(3);
    expect(w.find('.clear-btn').exists()).toBe(true);
    expect(w.text()).toContain('your photos are never touched.');
    expect(app.statusText).toBe('Cache info failed: no cache dir');
  });

  it('the confirmation follows the scope chosen while open and clears with it', async () => {
    const { w, fake, app } = mountSettings({}, { handlers: { clear_cache: () => 1024 } });
    await settle();
    thumbCache.set('/p/a.jpg|320', 'x');
    await w.get('input[value="thumbs"]').setValue(true);
    await w.get('.clear-btn').trigger('click');
    expect(w.get('.clear-confirm-text').text()).toContain('this clears thumbnails.');
    await w.get('input[value="all"]').setValue(true);
    expect(w.get('.clear-confirm-text').text()).toBe(
      'Confirm: this clears all caches. Next scan will re-build it (cold, slower). Photos are untouched.',
    );
    await w.findAll('.clear-confirm button').find((b) => b.text() === 'Yes, clear it')!.trigger('click');
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'clear_cache').map((c) => c.args)).toEqual([{ scope: 'all' }]);
    expect(w.find('.clear-confirm').exists()).toBe(false);
    expect(thumbCache.size).toBe(0);
    expect(fake.calls.filter((c) => c.cmd === 'cache_info')).toHaveLength(2);
    expect(app.statusText).toBe('Cache cleared · 1.0 KB freed · next scan will be cold (slower)');
  });

  it('Cancel closes the confirmation and clears nothing', async () => {
    const { w, fake } = mountSettings();
    await w.get('.clear-btn').trigger('click');
    await w.findAll('.clear-confirm button').find((b) => b.text() === 'Cancel')!.trigger('click');
    expect(w.find('.clear-confirm').exists()).toBe(false);
    expect(fake.calls.some((c) => c.cmd === 'clear_cache')).toBe(false);
  });
});
