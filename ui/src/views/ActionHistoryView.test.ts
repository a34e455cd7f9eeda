import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry } from './actionHistory';
import { formatTimeLabel } from '../format/formats';
import type { ActionHistoryEntry } from '../api/types';
import type { FakeShellOptions } from '../testing/shellFake';
import { deferred, freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import ActionHistoryView from './ActionHistoryView.vue';

const pad = (n: number) => String(n).padStart(2, '0');
const stampOf = (d: Date) =>
  `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;

function mountHistory(entries: HistoryEntry[] | (() => unknown), options: FakeShellOptions = {}) {
  const list = typeof entries === 'function' ? entries : () => entries;
  const fake = installTestShell({ ...options, handlers: { list_action_history: list, ...options.handlers } });
  const pinia = freshPinia();
  const w = mount(ActionHistoryView, { global: { plugins: [pinia] }, attachTo: document.body });
  return { w, fake, app: useAppStore() };
}

const ENTRIES: ActionHistoryEntry[] = [
  { moved_ts: '20240502-101500', path: '/photos/a.jpg' },
  { moved_ts: '20240502-091500', path: '/photos/b.jpg' },
  { moved_ts: '20240501-235959', path: '/photos/c.jpg' },
];

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('history list', () => {
  it('shows "Loading…", then the day groups with their rows and the footer', async () => {
    const reply = deferred<ActionHistoryEntry[]>();
    const { w } = mountHistory(() => reply.promise);
    expect(w.get('.hist-loading').text()).toBe('Loading…');
    reply.resolve(ENTRIES);
    await settle();
    expect(w.findAll('.hist-date')).toHaveLength(2);
    expect(w.findAll('.hist-head')[0]!.text()).toBe('TimeFile path');
    const paths = w.findAll('.hist-path');
    expect(paths.map((p) => p.text())).toEqual(['/photos/a.jpg', '/photos/b.jpg', '/photos/c.jpg']);
    expect(paths[0]!.attributes('title')).toBe('/photos/a.jpg — click to copy');
    expect(w.findAll('.hist-time')[2]!.text()).toBe(formatTimeLabel('23:59:59'));
    expect(w.findAll('.hist-row.last')).toHaveLength(2);
    expect(w.get('.hist-footer').text()).toBe('3 photos moved to the Trash');
    // The top bar names the page; the view adds its sub-title and its export button only.
    expect([w.find('h1').exists(), w.get('.page-sub').text()]).toEqual([false, 'Every photo moved to the Trash — newest first, grouped by date']);
  });

  it('after a purge and its undo, the undone moves show as restored and are not counted', async () => {
    const { w } = mountHistory([
      { moved_ts: '20240502-101600', path: '/photos/a.jpg' },
      { moved_ts: '20240502-101600', path: '/photos/b.jpg' },
      { moved_ts: '20240502-101500', path: '/photos/a.jpg', status: 'restored' },
      { moved_ts: '20240502-101500', path: '/photos/b.jpg', status: 'restored' },
      { moved_ts: '20240502-091500', path: '/photos/c.jpg', status: 'missing' },
    ]);
    await settle();
    expect(w.findAll('.hist-path')).toHaveLength(5);
    const rows = w.findAll('.hist-row:not(.hist-head)');
    expect(rows.map((r) => r.find('.hist-tag').exists() ? r.get('.hist-tag').text() : '')).toEqual([
      '', '', 'Restored', 'Restored', 'Not in the Trash',
    ]);
    expect(rows[2]!.get('.hist-tag').attributes('title')).toBe('Put back from the Trash');
    expect(w.get('.hist-footer').text()).toBe('2 photos moved to the Trash · 2 restored · 1 not in the Trash');
  });

  it('entries one second either side of midnight today read "Today" and "Yesterday"', async () => {
    const now = new Date();
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const { w } = mountHistory([
      { moved_ts: stampOf(new Date(midnight.getTime() + 1000)), path: '/after' },
      { moved_ts: stampOf(new Date(midnight.getTime() - 1000)), path: '/before' },
    ]);
    await settle();
    expect(w.findAll('.hist-date').map((d) => d.text())).toEqual(['Today', 'Yesterday']);
    expect(w.get('.hist-footer').text()).toBe('2 photos moved to the Trash');
  });

  it('a malformed stamp is split by position and its heading shows its first 8 characters', async () => {
    const { w } = mountHistory([{ moved_ts: '2024/05/01 09:30', path: '/x.jpg' }]);
    await settle();
    expect(w.get('.hist-date').text()).toBe('2024/05/');
    expect(w.get('.hist-time').text()).toBe('1 09:30');
    expect(w.get('.hist-footer').text()).toBe('1 photo moved to the Trash');
  });

  it('an empty history says so and offers nothing to export', async () => {
    const { w } = mountHistory([]);
    await settle();
    expect(w.get('.hist-empty').text()).toBe('No deletions recorded yet — photos you purge will appear here.');
    const button = w.get('.page-head-actions button');
    expect([button.attributes('disabled'), button.attributes('title')]).toEqual(['', 'Nothing to export yet']);
  });

  it('a failed load shows the error text in place of the list and in the status', async () => {
    const { w, app } = mountHistory(() => Promise.reject('history unreadable'));
    await settle();
    expect(w.get('.hist-error').text()).toBe('history unreadable');
    expect([app.statusText, app.statusError]).toEqual(['Action history failed: history unreadable', true]);
  });

  it('draws only the rows near the visible part of a long history', async () => {
    const many = Array.from({ length: 20_000 }, (_, i) => ({ moved_ts: `20240501-${pad(Math.floor(i / 3600) % 24)}0000`, path: `/p/${i}.jpg` }));
    const { w } = mountHistory(many);
    await settle();
    const drawn = w.findAll('.hist-path').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
    expect(w.get('.hist-footer').text()).toBe('20000 photos moved to the Trash');
    const pad_ = w.get('.hist-list').element as HTMLElement;
    expect(parseFloat(pad_.style.paddingBottom)).toBeGreaterThan(600_000);
  });
});

describe('export', () => {
  it('toasts the count and path; a second press while exporting is ignored', async () => {
    const reply = deferred<string>();
    const { w, fake, app } = mountHistory(ENTRIES, { handlers: { export_action_history_csv: () => reply.promise } });
    await settle();
    const button = w.get('.page-head-actions button');
    expect(button.attributes('title')).toBe('Export as CSV (Downloads)');
    await button.trigger('click');
    expect(button.text()).toBe('Exporting…');
    await button.trigger('click');
    reply.resolve('/home/me/Downloads/history.csv');
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'export_action_history_csv')).toHaveLength(1);
    expect(app.toasts.map((t) => t.msg)).toEqual(['Exported 3 records → /home/me/Downloads/history.csv']);
    expect(button.text()).toBe('Export CSV');
  });

  it('a failed export replaces the list until the view is shown again', async () => {
    const { w, app } = mountHistory(ENTRIES, { handlers: { export_action_history_csv: () => Promise.reject('disk full') } });
    await settle();
    await w.get('.page-head-actions button').trigger('click');
    await settle();
    expect(w.find('.hist-list').exists()).toBe(false);
    expect(w.get('.hist-error').text()).toBe('disk full');
    expect([app.statusText, app.statusError]).toEqual(['Export failed: disk full', true]);
    w.unmount();
    const again = mount(ActionHistoryView, { global: { plugins: [freshPinia()] } });
    await settle();
    expect(again.findAll('.hist-path')).toHaveLength(3);
  });
});

describe('copying a path', () => {
  it('writes the clipboard, marks the row for 1.6 s (a new copy restarts it) and toasts', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { w, app } = mountHistory(ENTRIES);
    await settle();
    await w.findAll('.hist-path')[1]!.trigger('click');
    await settle();
    expect(writeText).toHaveBeenCalledWith('/photos/b.jpg');
    expect(w.findAll('.hist-path').map((p) => p.classes().includes('copied'))).toEqual([false, true, false]);
    vi.advanceTimersByTime(1000);
    await w.findAll('.hist-path')[2]!.trigger('click');
    await settle();
    vi.advanceTimersByTime(1000);
    await settle();
    expect(w.findAll('.hist-path').map((p) => p.classes().includes('copied'))).toEqual([false, false, true]);
    vi.advanceTimersByTime(600);
    await settle();
    expect(w.findAll('.copied')).toHaveLength(0);
    // The second copy's toast took the place of the first.
    expect(app.toasts.map((t) => t.msg)).toEqual(['Path copied to clipboard']);
  });

  it('falls back to a selected text area when the clipboard refuses, and leaves none behind', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    const copied: string[] = [];
    document.execCommand = vi.fn(() => {
      copied.push((document.activeElement as HTMLTextAreaElement | null)?.value ?? (document.querySelector('textarea')?.value ?? ''));
      return true;
    });
    const { w, app } = mountHistory(ENTRIES);
    await settle();
    await w.findAll('.hist-path')[0]!.trigger('click');
    await settle();
    expect(document.execCommand).toHaveBeenCalledWith('copy');
    expect(copied).toEqual(['/photos/a.jpg']);
    expect(document.querySelector('textarea')).toBeNull();
    expect(app.toasts.map((t) => t.msg)).toEqual(['Path copied to clipboard']);
  });
});
