import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { updateButtons, updateStatusText, type UpdateState } from './updateStatus';
import type { UpdateInfo } from '../api/types';
import { freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import AboutView from './AboutView.vue';

const info = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
  current: '1.1.2',
  latest: '1.1.2',
  url: null,
  notes_url: null,
  update_available: false,
  managed_externally: false,
  ...over,
});
const AVAILABLE = info({ latest: '1.2.0', update_available: true, url: 'https://example.org/dl', notes_url: 'https://example.org/notes' });

describe('update row rules', () => {
  it.each([
    { name: 'managed outranks a running check', state: { info: info({ managed_externally: true }), checking: true }, text: 'Delivered by Microsoft Store', buttons: [false, false, false] },
    { name: 'a running check', state: { info: AVAILABLE, checking: true }, text: 'Checking…', buttons: [true, true, false] },
    { name: 'no result (failed check)', state: { info: null, checking: false }, text: '1.1.2', buttons: [false, false, true] },
    { name: 'an update with notes', state: { info: AVAILABLE, checking: false }, text: '1.2.0 available', buttons: [true, true, true] },
    { name: 'an update without notes', state: { info: { ...AVAILABLE, notes_url: null }, checking: false }, text: '1.2.0 available', buttons: [true, false, true] },
    { name: 'an update without a download', state: { info: { ...AVAILABLE, url: null }, checking: false }, text: '1.2.0 available', buttons: [false, false, true] },
    { name: 'up to date: the feed names this version', state: { info: info(), checking: false }, text: '1.1.2 — up to date', buttons: [false, false, true] },
    { name: 'up to date: the feed names an older one', state: { info: info({ latest: '1.0.9' }), checking: false }, text: '1.1.2 — up to date', buttons: [false, false, true] },
    { name: 'no feed configured or readable: no latest version', state: { info: info({ latest: null }), checking: false }, text: '1.1.2 — update check unavailable', buttons: [false, false, true] },
    { name: 'no latest version at all', state: { info: { current: '1.1.2' }, checking: false }, text: '1.1.2 — update check unavailable', buttons: [false, false, true] },
    { name: 'managed, even with an update', state: { info: { ...AVAILABLE, managed_externally: true }, checking: false }, text: 'Delivered by Microsoft Store', buttons: [false, false, false] },
  ])('$name', ({ state, text, buttons }) => {
    const s: UpdateState = { ...state, version: '1.1.2' };
    expect(updateStatusText(s)).toBe(text);
    const b = updateButtons(s);
    expect([b.download, b.notes, b.checkAgain]).toEqual(buttons);
  });
});

function mountAbout(reply: () => unknown) {
  const fake = installTestShell({ handlers: { check_update: reply } });
  const pinia = freshPinia();
  const app = useAppStore();
  app.version = '1.1.2';
  app.dataDir = '/home/me/.local/share/Varnel.tidewright.cleaner';
  const w = mount(AboutView, { global: { plugins: [pinia] } });
  const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { w, app, calls };
}

const buttonTexts = (w: ReturnType<typeof mountAbout>['w']) => w.findAll('.about-update button').map((b) => b.text());

describe('about view', () => {
  it('checks once when shown, reuses the result, and "Check again" forces a new check', async () => {
    const { w, calls } = mountAbout(() => info());
    await settle();
    expect(w.get('.update-text').text()).toBe('1.1.2 — up to date');
    expect(buttonTexts(w)).toEqual(['Check again']);
    w.unmount();
    const again = mount(AboutView);
    await settle();
    expect(calls('check_update')).toHaveLength(1);
    await again.get('.about-update button').trigger('click');
    await settle();
    expect(calls('check_update')).toHaveLength(2);
  });

  it('an update with a download but no notes offers "Download" alone, which opens its address', async () => {
    const { w, calls } = mountAbout(() => ({ ...AVAILABLE, notes_url: null }));
    await settle();
    expect(buttonTexts(w)).toEqual(['Download', 'Check again']);
    await w.get('.about-update .btn.primary').trigger('click');
    expect(calls('open_external')).toEqual([{ url: 'https://example.org/dl' }]);
  });

  it('a managed install shows the store text and no update buttons', async () => {
    const { w } = mountAbout(() => info({ managed_externally: true }));
    await settle();
    expect(w.get('.update-text').text()).toBe('Delivered by Microsoft Store');
    expect(buttonTexts(w)).toEqual([]);
  });

  it('a failed check shows the version; the data folder and the mail links are shown', async () => {
    const { w, calls } = mountAbout(() => {
      throw 'offline';
    });
    await settle();
    expect(w.get('.update-text').text()).toBe('1.1.2');
    expect(w.findAll('.about-row').map((r) => r.get('.about-k').text())).toEqual(['Version', 'Updates', 'Runtime data', 'Made by']);
    expect(w.get('.about-v code').text()).toBe('/home/me/.local/share/Varnel.tidewright.cleaner');
    expect(w.get('.about-hint').text()).toBe('set ZEPH_DATA_DIR to relocate');
    await w.get('.support-btn').trigger('click');
    expect(calls('open_mailto')).toEqual([{ to: 'support@varnel.example', subject: '', body: '' }]);
    const site = w.get('.site-link');
    expect([site.text(), site.attributes('target'), site.attributes('rel')]).toEqual(['tidewright.varnel.example', '_blank', 'noreferrer noopener']);
  });
});
