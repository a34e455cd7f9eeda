import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick, ref } from 'vue';
import { commandsOf, freshPinia, installTestShell, settle } from '../testing/testSupport';
import type { FakeShell, FakeShellOptions } from '../testing/shellFake';
import { pageDefaultConfig } from '../format/defaults';
import type { CrashInfo } from '../api/types';
import { useAppStore } from '../stores/app';
import { useLogsStore } from '../stores/logs';
import { useReviewStore } from '../stores/review';
import ErrorBoundary from './ErrorBoundary.vue';
import ModalConfirm from './ModalConfirm.vue';
import ModalConsent from './ModalConsent.vue';
import ModalCrash from './ModalCrash.vue';
import ToastHost from './ToastHost.vue';

const CRASH: CrashInfo = { ts: '2024-05-01T09:58:41Z', message: 'index out of bounds', location: 'run.cpp:212', version: '1.1.2', event_id: 'ev1' };

let fake: FakeShell;
let pinia: ReturnType<typeof freshPinia>;
function setup(options: FakeShellOptions = {}) {
  fake = installTestShell(options);
  pinia = freshPinia();
  return useAppStore();
}
const mountIt = (c: Parameters<typeof mount>[0]) => mount(c, { global: { plugins: [pinia] }, attachTo: document.body });
const fail = (text: string) => () => {
  throw text;
};
const argsOf = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('shows the newest; two toasts 2 s apart leave the host empty when the second expires', async () => {
    const app = setup();
    const host = mountIt(ToastHost);
    app.showToast('first');
    vi.advanceTimersByTime(2000);
    app.showToast('second');
    await nextTick();
    expect(host.get('.toast-msg').text()).toBe('second');
    vi.advanceTimersByTime(6000);
    await nextTick();
    expect(host.get('.toast-msg').text()).toBe('second');
    vi.advanceTimersByTime(2000);
    await nextTick();
    expect(host.find('.toast').exists()).toBe(false);
  });

  it('the older toast shows again when the newer one is dismissed', async () => {
    const app = setup();
    const host = mountIt(ToastHost);
    app.showToast('first');
    const second = app.showToast('second');
    app.dismissToast(second);
    await nextTick();
    expect(host.get('.toast-msg').text()).toBe('first');
  });

  it('Undo removes the toast first, then runs its action exactly once', async () => {
    const app = setup();
    const host = mountIt(ToastHost);
    const seen: boolean[] = [];
    app.showToast('Moved 3 files', () => seen.push(app.toasts.length === 0));
    await nextTick();
    const button = host.get('button.toast-undo');
    expect(button.text()).toBe('Undo');
    await button.trigger('click');
    await button.trigger('click');
    expect(seen).toEqual([true]);
  });
});

describe('crash dialog', () => {
  async function openCrash(options: FakeShellOptions = {}) {
    const app = setup({ crash: CRASH, config: { telemetry_enabled: true, telemetry_consent_shown: true }, ...options });
    await app.init();
    const w = mountIt(ModalCrash);
    await nextTick();
    return { app, w };
  }

  it('shows the record line and, with an event id and telemetry on, the form', async () => {
    const { w } = await openCrash();
    expect(w.get('.crash-line').text()).toBe('1.1.2, ts 2024-05-01T09:58:41Z: index out of bounds @ run.cpp:212');
    expect(w.find('textarea').attributes('placeholder')).toBe('Tell us what you were doing when Tidewright hit the problem…');
  });

  it.each([
    { comment: '  123456789  ', sent: null },
    { comment: ' abcdefghij ', sent: ' abcdefghij ' },
  ])('comment $comment: sent as $sent', async ({ comment, sent }) => {
    const { app, w } = await openCrash();
    await w.get('textarea').setValue(comment);
    await w.get('input').setValue('  me@example.org ');
    await w.get('.crash-form button').trigger('click');
    await settle();
    if (sent === null) {
      expect(w.get('.crash-status').text()).toBe('Please tell us a bit more (at least 10 characters).');
      expect(commandsOf(fake)).not.toContain('submit_crash_feedback');
      return;
    }
    expect(argsOf('submit_crash_feedback')).toEqual([{ eventId: 'ev1', name: null, email: 'me@example.org', comment: sent }]);
    expect(app.modal).toBeNull();
    expect(app.toasts.map((t) => t.msg)).toEqual(['Thanks! Your feedback helps improve Tidewright.']);
    expect(argsOf('telemetry_capture')).toContainEqual({ event: 'feedback_submitted', props: { type: 'crash' } });
    expect(commandsOf(fake)).toContain('clear_last_crash');
  });

  it('an empty e-mail is sent as null; a failed send keeps the dialog and its text', async () => {
    const { app, w } = await openCrash({ handlers: { submit_crash_feedback: fail('crash feedback not sent') } });
    await w.get('textarea').setValue('It froze while scanning');
    await w.get('.crash-form button').trigger('click');
    await settle();
    await nextTick();
    expect(argsOf('submit_crash_feedback')[0]?.email).toBeNull();
    expect(w.get('.crash-status').text()).toBe("Couldn't send. Check your connection and try again.");
    expect((w.get('textarea').element as HTMLTextAreaElement).value).toBe('It froze while scanning');
    expect(app.modal).toBe('crash');
    expect(w.get('.crash-form button').attributes('disabled')).toBeUndefined();
    expect(argsOf('telemetry_capture')).toContainEqual({ event: 'feedback_submit_failed', props: { reason: 'network' } });
  });

  it.each([
    { name: 'without event id', crash: { ...CRASH, event_id: null }, dismissed: true },
    { name: 'with the form shown', crash: CRASH, dismissed: false },
  ])('a backdrop click $name dismisses: $dismissed', async ({ crash, dismissed }) => {
    const { app, w } = await openCrash({ crash });
    expect(w.find('.crash-form').exists()).toBe(!dismissed);
    await w.get('.modal').trigger('click');
    expect(app.modal === null).toBe(dismissed);
  });

  it('View Log dismisses the crash, filters the log to errors and opens the console', async () => {
    const { app, w } = await openCrash();
    await w.findAll('.modal-actions button')[0]!.trigger('click');
    await settle();
    expect([app.modal, app.crash, app.logPanelOpen, useLogsStore().level]).toEqual([null, null, true, 'error']);
    expect(argsOf('read_logs').at(-1)).toEqual({ level: 'error', keyword: '', limit: 400 });
  });
});

describe('consent dialog', () => {
  async function openConsent(options: FakeShellOptions = {}) {
    const app = setup(options);
    await app.init();
    expect(app.modal).toBe('consent');
    return { app, w: mountIt(ModalConsent) };
  }
  const saved = () => argsOf('save_config').map((a) => a.config as ReturnType<typeof pageDefaultConfig>);

  it('the default choice is the one that sends nothing: only "Don\'t allow" is highlighted', async () => {
    const { w } = await openConsent();
    const buttons = w.findAll('.modal-actions button').map((b) => [b.text(), b.classes('primary')]);
    expect(buttons).toEqual([
      ["Don't allow", true],
      ['Allow', false],
    ]);
  });

  it('a backdrop click marks it shown and keeps telemetry off', async () => {
    const { app, w } = await openConsent();
    await w.get('.modal').trigger('click');
    await settle();
    expect(app.modal).toBeNull();
    expect(saved().map((c) => [c.telemetry_consent_shown, c.telemetry_enabled])).toEqual([[true, false]]);
  });

  it.each([
    { button: 'Allow', enabled: true },
    { button: "Don't allow", enabled: false },
  ])('$button sends consent_changed before saving the settings', async ({ button, enabled }) => {
    const { app, w } = await openConsent();
    await w.findAll('button').find((b) => b.text() === button)!.trigger('click');
    await settle();
    const order = fake.calls.map((c) => (c.cmd === 'telemetry_capture' ? c.args.event : c.cmd));
    expect(order.slice(order.indexOf('consent_changed'))).toEqual(['consent_changed', 'save_config']);
    expect(argsOf('telemetry_capture').at(-1)).toEqual({ event: 'consent_changed', props: { enabled: String(enabled) } });
    expect(saved().map((c) => [c.telemetry_consent_shown, c.telemetry_enabled])).toEqual([[true, enabled]]);
    expect(app.modal).toBeNull();
  });

  it('holds the focus: "Don\'t allow" takes it from the folder box, and Tab goes round its own buttons', async () => {
    const folder = document.body.appendChild(document.createElement('input'));
    folder.focus();
    const { w } = await openConsent();
    const [deny, allow] = w.findAll('.modal-actions button').map((b) => b.element as HTMLElement);
    expect(document.activeElement).toBe(deny);
    const tab = (shiftKey = false) => {
      const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      (document.activeElement as HTMLElement).dispatchEvent(e);
      return e.defaultPrevented;
    };
    // Shift+Tab from the card, Tab from the last button: round to the other end, never behind.
    expect([tab(true), document.activeElement]).toEqual([true, allow]);
    expect([tab(), document.activeElement]).toEqual([true, deny]);
    expect([tab(true), document.activeElement]).toEqual([true, allow]);
    // Between two of its own controls the browser moves the focus as usual.
    deny!.focus();
    expect(tab()).toBe(false);
  });

  it('a failing save still closes the dialog', async () => {
    const { app, w } = await openConsent({ handlers: { save_config: fail('read-only') } });
    await w.findAll('button').find((b) => b.text() === 'Allow')!.trigger('click');
    await settle();
    expect(app.modal).toBeNull();
  });
});

describe('confirmation dialog', () => {
  function openConfirm() {
    setup();
    const review = useReviewStore();
    const action = vi.fn();
    review.pendingConfirm = { message: 'Move 3 files to the Trash (restorable).\n\nContinue?', action };
    const w = mountIt(ModalConfirm);
    return { review, action, w };
  }

  it('takes the focus, not on Confirm, and keeps the line breaks of its message', () => {
    const { w } = openConfirm();
    expect(document.activeElement).toBe(w.get('.modal-card').element);
    expect(w.get('.modal-text').text()).toContain('\n\nContinue?');
    expect(w.get('h3').text()).toBe('Confirm action');
  });

  it.each([
    { key: 'Shift', pending: false },
    { key: 'a', pending: false },
    { key: 'Escape', pending: false },
    { key: 'Enter', pending: true },
    { key: 'Tab', pending: true },
  ])('the key $key keeps it pending: $pending', async ({ key, pending }) => {
    const { review, action, w } = openConfirm();
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    await w.get('.modal-card').trigger('keydown', { key });
    window.removeEventListener('keydown', outside);
    expect(review.pendingConfirm !== null).toBe(pending);
    expect(outside).toHaveBeenCalledTimes(pending ? 1 : 0);
    expect(action).not.toHaveBeenCalled();
  });

  it('Space on a focused button presses it (the browser does); on the card it cancels', async () => {
    const { review, w } = openConfirm();
    const space = (el: Element) => {
      const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const confirm = w.findAll('button').find((b) => b.text() === 'Confirm')!.element;
    expect([space(confirm), review.pendingConfirm !== null]).toEqual([false, true]);
    expect([space(w.get('.modal-card').element), review.pendingConfirm]).toEqual([true, null]);
  });

  it('Confirm clears the confirmation, then runs its action; the backdrop cancels', async () => {
    const { review, action, w } = openConfirm();
    action.mockImplementation(() => expect(review.pendingConfirm).toBeNull());
    await w.findAll('button').find((b) => b.text() === 'Confirm')!.trigger('click');
    expect(action).toHaveBeenCalledTimes(1);
    review.pendingConfirm = { message: 'again', action };
    await w.get('.modal').trigger('click');
    expect(review.pendingConfirm).toBeNull();
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe('error boundary', () => {
  it('a throwing view shows the boundary; Reload renders it again', async () => {
    setup();
    const broken = ref(true);
    const View = defineComponent({
      setup: () => () => {
        if (broken.value) throw new Error('cannot read groups');
        return h('p', { class: 'fine' }, 'all good');
      },
    });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const w = mount(ErrorBoundary, { props: { label: 'View' }, slots: { default: () => h(View) }, global: { plugins: [pinia] } });
    await nextTick();
    expect(w.get('.err-boundary-title').text()).toBe('View error — UI restored');
    expect(w.get('.err-boundary-msg').text()).toMatch(/^cannot read groups @ /);
    expect(consoleError.mock.calls[0]?.[0]).toBe('[boundary:View]');
    await settle();
    expect(argsOf('telemetry_error')[0]).toMatchObject({ errorCode: 'view_render', context: expect.stringMatching(/^cannot read groups @ /) });

    broken.value = false;
    await w.get('button').trigger('click');
    expect(w.get('.fine').text()).toBe('all good');
  });

  it('an unlabelled boundary says "View" and logs "[boundary:view]"', async () => {
    setup();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Thrower = defineComponent({
      setup() {
        throw 'plain value';
      },
    });
    const w = mount(ErrorBoundary, { slots: { default: () => h(Thrower) }, global: { plugins: [pinia] } });
    await nextTick();
    expect(w.get('.err-boundary-title').text()).toBe('View error — UI restored');
    expect(w.get('.err-boundary-msg').text()).toMatch(/^plain value @ /);
    expect(consoleError.mock.calls[0]?.[0]).toBe('[boundary:view]');
  });
});
