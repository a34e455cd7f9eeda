import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandsOf, freshPinia, installTestShell, settle } from '../testing/testSupport';
import type { FakeShell, FakeShellOptions } from '../testing/shellFake';
import { pageDefaultConfig } from '../format/defaults';
import { thumbCache } from '../images/images';
import type { CrashInfo } from '../api/types';
import { CONSENT_POLL_MS, TOAST_MS, useAppStore } from './app';

const CRASH: CrashInfo = { ts: '2024-05-01T09:58:41Z', message: 'boom', location: 'a.cpp:1', version: '1.1.2', event_id: 'ev1' };
const fail = (text: string) => () => {
  throw text;
};

let fake: FakeShell;
function setup(options: FakeShellOptions = {}) {
  fake = installTestShell(options);
  freshPinia();
  return useAppStore();
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const usageEvents = () => fake.calls.filter((c) => c.cmd === 'telemetry_capture').map((c) => c.args.event);

describe('start-up', () => {
  it('with load_config failing: default settings, empty folder, the consent dialog, "ready"', async () => {
    const app = setup({ handlers: { load_config: fail('config unreadable') } });
    await app.init();
    expect(app.initStatus).toBe('ready');
    expect(app.config).toEqual(pageDefaultConfig());
    expect(app.folder).toBe('');
    expect(app.modal).toBe('consent');
    await settle();
    expect(usageEvents()).toEqual(['consent_shown']);
  });

  it.each(['load_config', 'get_app_version', 'get_data_dir', 'get_last_crash'])(
    'a failing %s leaves its default and the page still reaches "ready"',
    async (cmd) => {
      const app = setup({ config: { telemetry_consent_shown: true }, handlers: { [cmd]: fail('nope') } });
      await app.init();
      expect(app.initStatus).toBe('ready');
      expect(app.version).toBe(cmd === 'get_app_version' ? '(unknown)' : '1.1.2');
      expect(app.dataDir).toBe(cmd === 'get_data_dir' ? '(unknown)' : '/home/user/.local/share/Varnel.tidewright.cleaner');
    },
  );

  it('every native step failing still reaches "ready"', async () => {
    const handlers = Object.fromEntries(['load_config', 'get_app_version', 'get_data_dir', 'get_last_crash'].map((c) => [c, fail('x')]));
    const app = setup({ handlers });
    await app.init();
    expect([app.initStatus, app.version, app.dataDir, app.crash]).toEqual(['ready', '(unknown)', '(unknown)', null]);
  });

  it('takes the folder from last_folder and the version from the reply', async () => {
    const app = setup({ version: '9.9.9', config: { last_folder: '/home/me/Photos', telemetry_consent_shown: true } });
    await app.init();
    expect([app.folder, app.version, app.modal]).toEqual(['/home/me/Photos', '9.9.9', null]);
  });

  it.each([
    { name: 'event id and telemetry on', crash: CRASH, telemetry: true, form: true },
    { name: 'no event id', crash: { ...CRASH, event_id: null }, telemetry: true, form: false },
    { name: 'telemetry off', crash: CRASH, telemetry: false, form: false },
  ])('a crash record opens the crash dialog; feedback form with $name: $form', async ({ crash, telemetry, form }) => {
    const app = setup({ crash, config: { telemetry_enabled: telemetry, telemetry_consent_shown: true } });
    await app.init();
    expect([app.modal, app.crashFeedbackVisible]).toEqual(['crash', form]);
    expect(app.crash).toEqual(crash);
  });

  it('crash first; consent within 1.5 s after the crash dialog is closed', async () => {
    const app = setup({ crash: CRASH });
    await app.init();
    expect(app.modal).toBe('crash');
    vi.advanceTimersByTime(CONSENT_POLL_MS * 3);
    expect(app.modal).toBe('crash');
    app.dismissCrash();
    expect(app.modal).toBeNull();
    vi.advanceTimersByTime(CONSENT_POLL_MS);
    expect(app.modal).toBe('consent');
    await settle();
    expect(usageEvents()).toEqual(['consent_shown']);
    expect(commandsOf(fake)).toContain('clear_last_crash');
  });
});

describe('font size', () => {
  it.each([
    ['9', 16],
    ['25', 16],
    ['18', 18],
  ])('a stored "zeph.fontSize" of %s gives %d', (stored, size) => {
    localStorage.setItem('zeph.fontSize', stored);
    expect(setup().fontSize).toBe(size);
  });

  it('setFontSize holds the size within 10..24, stores and applies it', () => {
    const app = setup();
    app.setFontSize(30);
    expect([app.fontSize, localStorage.getItem('zeph.fontSize')]).toEqual([24, '24']);
    const root = document.documentElement.style;
    expect([root.getPropertyValue('--font-base'), root.getPropertyValue('--font-scale')]).toEqual(['24px', '1.5']);
    app.setFontSize(9.6);
    expect(app.fontSize).toBe(10);
  });
});

describe('actions', () => {
  it('checkUpdate twice while the first runs sends one check; force sends another', async () => {
    const app = setup();
    await Promise.all([app.checkUpdate(), app.checkUpdate()]);
    await app.checkUpdate();
    expect(commandsOf(fake).filter((c) => c === 'check_update')).toHaveLength(1);
    await app.checkUpdate(true);
    expect(commandsOf(fake).filter((c) => c === 'check_update')).toHaveLength(2);
    expect(app.updateChecking).toBe(false);
  });

  it('toasts: ids from 1; each expires 8 s after its own creation', () => {
    const app = setup();
    expect(app.showToast('first')).toBe(1);
    vi.advanceTimersByTime(2000);
    expect(app.showToast('second')).toBe(2);
    vi.advanceTimersByTime(TOAST_MS - 2000);
    expect(app.toasts.map((t) => t.msg)).toEqual(['second']);
    vi.advanceTimersByTime(2000);
    expect(app.toasts).toEqual([]);
  });

  it('toasts: the same text again replaces the one showing, unless either offers an undo', () => {
    const app = setup();
    const undo = () => {};
    app.showToast('Scan complete');
    app.showToast('Moved 2 photos', undo);
    app.showToast('Scan complete');
    app.showToast('Moved 2 photos', undo);
    expect(app.toasts.map((t) => [t.id, t.msg])).toEqual([
      [2, 'Moved 2 photos'],
      [3, 'Scan complete'],
      [4, 'Moved 2 photos'],
    ]);
  });

  it.each([
    { name: 'sidebar', act: (a: ReturnType<typeof setup>) => a.toggleSidebar(), event: { event: 'sidebar_pin', props: { pinned: 'true' } } },
    { name: 'log panel', act: (a: ReturnType<typeof setup>) => a.toggleLogPanel(), event: { event: 'log_panel_toggle', props: { open: 'true' } } },
    { name: 'page', act: (a: ReturnType<typeof setup>) => a.setPage('settings'), event: { event: 'page_view', props: { page: 'settings' } } },
  ])('$name change is reported with text properties', async ({ act, event }) => {
    const app = setup();
    act(app);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'telemetry_capture').map((c) => c.args)).toEqual([event]);
  });

  it('the pinned sidebar is stored as "1" and unpinning removes the key', () => {
    const app = setup();
    app.toggleSidebar();
    expect(localStorage.getItem('zeph.sidebarPinned')).toBe('1');
    app.toggleSidebar();
    expect(localStorage.getItem('zeph.sidebarPinned')).toBeNull();
  });

  it('setSbState with an empty text reads "Ready"', () => {
    const app = setup();
    app.setSbState('Scanning', 'busy');
    expect([app.sbText, app.sbKind]).toEqual(['Scanning', 'busy']);
    app.setSbState('');
    expect([app.sbText, app.sbKind]).toEqual(['Ready', '']);
  });

  it('clearCache empties the image caches and reports the freed bytes', async () => {
    const app = setup({ handlers: { clear_cache: () => 1_572_864 } });
    thumbCache.set('/p/a.jpg|320', 'x');
    await app.clearCache();
    expect(fake.calls.find((c) => c.cmd === 'clear_cache')?.args).toEqual({ scope: 'hash' });
    expect(thumbCache.size).toBe(0);
    expect(app.cacheInfo).not.toBeNull();
    expect([app.statusText, app.statusError]).toEqual(['Cache cleared · 1.5 MB freed · next scan will be cold (slower)', false]);
  });

  it.each([
    { name: 'clearCache', cmd: 'clear_cache', act: (a: ReturnType<typeof setup>) => a.clearCache('all'), text: 'Clear failed: busy' },
    { name: 'loadCacheInfo', cmd: 'cache_info', act: (a: ReturnType<typeof setup>) => a.loadCacheInfo(), text: 'Cache info failed: busy' },
    { name: 'saveSettings', cmd: 'save_config', act: async (a: ReturnType<typeof setup>) => { a.config = pageDefaultConfig(); await a.saveSettings(); }, text: 'Save failed: busy' },
  ])('$name reports a failure in the status message', async ({ cmd, act, text }) => {
    const app = setup({ handlers: { [cmd]: fail('busy') } });
    await act(app);
    expect([app.statusText, app.statusError]).toEqual([text, true]);
  });
});
