import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { LogLine } from '../api/types';
import type { FakeShellOptions } from '../testing/shellFake';
import { deferred, freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import { useLogsStore } from '../stores/logs';
import LogPanel from './LogPanel.vue';

const line = (level: string, message: string): LogLine => ({ ts: '1714557602.120Z', level, module: 'app::scan', message, secs: 1714557602 });
const TWO_ERRORS = [line('ERROR', 'disk failed'), line('INFO', 'scan started'), line('ERROR', 'again'), line('', 'no level')];

function mountPanel(options: FakeShellOptions = {}) {
  const fake = installTestShell(options);
  const pinia = freshPinia();
  const w = mount(LogPanel, { global: { plugins: [pinia] }, attachTo: document.body });
  const reads = () => fake.calls.filter((c) => c.cmd === 'read_logs').map((c) => c.args);
  return { w, fake, reads, logs: useLogsStore(), app: useAppStore() };
}

const logH = (w: ReturnType<typeof mountPanel>['w']) => (w.element as HTMLElement).style.getPropertyValue('--log-h');

beforeEach(() => localStorage.clear());
afterEach(() => {
  document.body.innerHTML = '';
});

describe('log console', () => {
  it('reads 400 lines on show; "All" sends "trace", a chip its level, the box its keyword', async () => {
    const { w, reads } = mountPanel();
    await settle();
    const chip = (label: string) => w.findAll('.log-chip').find((c) => c.text() === label)!;
    await chip('WARN').trigger('click');
    await w.get('.log-keyword').setValue('scan');
    await chip('All').trigger('click');
    expect(reads()).toEqual([
      { level: 'trace', keyword: '', limit: 400 },
      { level: 'warn', keyword: '', limit: 400 },
      { level: 'warn', keyword: 'scan', limit: 400 },
      { level: 'trace', keyword: 'scan', limit: 400 },
    ]);
    expect(chip('All').classes()).toContain('active');
  });

  it('the error badge shows with "All" and two errors, not with the "error" filter', async () => {
    const { w, logs } = mountPanel({ handlers: { read_logs: () => TWO_ERRORS } });
    await settle();
    expect(w.get('.log-badge').text()).toBe('2 errors');
    expect(w.get('.log-count').text()).toBe('4 lines');
    // The file log's Unix time, shown as the local date and time (the tests run in Taipei).
    expect(w.get('.log-ts').text()).toBe('2024-05-01 18:00:02.120');
    expect(w.findAll('.log-row').map((r) => r.classes().find((c) => c.startsWith('log-') && c !== 'log-row'))).toEqual([
      'log-error', 'log-info', 'log-error', 'log-info',
    ]);
    await logs.setLevel('error');
    await settle();
    expect(w.find('.log-badge').exists()).toBe(false);
    expect(w.findAll('.log-row.log-error')).toHaveLength(2);
  });

  it('a reply to an older filter that arrives last is dropped', async () => {
    const replies: ReturnType<typeof deferred<LogLine[]>>[] = [];
    const { w, logs } = mountPanel({
      handlers: {
        read_logs: () => {
          const d = deferred<LogLine[]>();
          replies.push(d);
          return d.promise;
        },
      },
    });
    await settle();
    await w.get('.log-keyword').setValue('sc');
    await w.get('.log-keyword').setValue('scan');
    await settle();
    expect(replies).toHaveLength(3);
    replies[2]!.resolve([line('INFO', 'scan started')]);
    await settle();
    replies[1]!.resolve([line('INFO', 'sc…'), line('INFO', 'scope')]);
    replies[0]!.reject('late failure');
    await settle();
    expect(logs.logs.map((l) => l.message)).toEqual(['scan started']);
    expect(logs.count).toBe(1);
    expect(useAppStore().statusText).toBe('');
  });

  it('a failed read sets the status and keeps the lines', async () => {
    let fail = false;
    const { logs, app } = mountPanel({
      handlers: {
        read_logs: () => {
          if (fail) throw 'log locked';
          return TWO_ERRORS;
        },
      },
    });
    await settle();
    fail = true;
    await logs.refresh();
    expect([app.statusText, app.statusError, logs.count]).toEqual(['Failed to read log: log locked', true, 4]);
  });

  it('"Clear" empties the list at once, even against a read still under way', async () => {
    const pending = deferred<LogLine[]>();
    let calls = 0;
    const { w, logs, app } = mountPanel({ handlers: { read_logs: () => (++calls === 1 ? TWO_ERRORS : pending.promise) } });
    await settle();
    void logs.refresh();
    await w.findAll('.log-toolbar .btn').find((b) => b.text() === 'Clear')!.trigger('click');
    await settle();
    pending.resolve(TWO_ERRORS);
    await settle();
    expect(w.get('.log-empty').text()).toBe('No log lines match.');
    expect(w.get('.log-count').text()).toBe('0 lines');
    expect(app.statusText).toBe('Log cleared');
  });

  it('"Hide" closes the console', async () => {
    const { w, app } = mountPanel();
    app.logPanelOpen = true;
    await w.get('.log-hide').trigger('click');
    expect(app.logPanelOpen).toBe(false);
  });
});

describe('log console height', () => {
  it.each([
    ['300', '300px'],
    ['120', '120px'],
    ['480', '480px'],
    ['481', '220px'],
    ['119', '220px'],
    ['tall', '220px'],
    ['', '220px'],
  ])('a stored height of "%s" opens at %s', (stored, height) => {
    localStorage.setItem('zeph.logPanelHeight', stored);
    expect(logH(mountPanel().w)).toBe(height);
  });

  it('a drag follows the pointer within 120 px and 60 % of the window, and the release stores it', async () => {
    const { w } = mountPanel();
    const max = Math.round(window.innerHeight * 0.6);
    const strip = w.get('.log-resize');
    const move = async (clientY: number) => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientY }));
      await settle();
    };
    await strip.trigger('mousedown', { button: 0, clientY: 500 });
    await move(450);
    expect(logH(w)).toBe('270px');
    await move(-5000);
    expect(logH(w)).toBe(`${max}px`);
    await move(5000);
    expect(logH(w)).toBe('120px');
    await move(470);
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(localStorage.getItem('zeph.logPanelHeight')).toBe('250');
    await move(100);
    expect(logH(w)).toBe('250px');
  });

  it('removing the console during a drag stops following the pointer', async () => {
    const { w } = mountPanel();
    await w.get('.log-resize').trigger('mousedown', { button: 0, clientY: 500 });
    w.unmount();
    window.dispatchEvent(new MouseEvent('mousemove', { clientY: 300 }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(localStorage.getItem('zeph.logPanelHeight')).toBeNull();
  });
});
