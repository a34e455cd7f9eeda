import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { pageDefaultConfig } from '../format/defaults';
import { BAD_EMAIL, COPIED, COPY_REFUSED, feedbackProblem, mailFailedText, mailOpenedText, SHORT_DESCRIPTION, THANKS } from './feedback';
import type { FakeShellOptions } from '../testing/shellFake';
import { freshPinia, installTestShell, settle } from '../testing/testSupport';
import { useAppStore } from '../stores/app';
import FeedbackView from './FeedbackView.vue';
import { TYPING_QUIET_MS } from '../composables/useTypedKeysStay';

const DESCRIPTION = 'The grid froze after a scan.';

function mountFeedback(formId: string, options: FakeShellOptions = {}) {
  const fake = installTestShell(options);
  const pinia = freshPinia();
  const app = useAppStore();
  app.config = { ...pageDefaultConfig(), feedback_formspree_id: formId };
  app.version = '1.1.2';
  const w = mount(FeedbackView, { global: { plugins: [pinia] } });
  const events = () => fake.calls.filter((c) => c.cmd === 'telemetry_capture').map((c) => c.args);
  const mails = () => fake.calls.filter((c) => c.cmd === 'open_mailto').map((c) => c.args);
  return { w, fake, app, events, mails };
}

async function fill(w: ReturnType<typeof mountFeedback>['w'], type: string, description: string, email: string) {
  await w.get('#fb-type').setValue(type);
  await w.get('#fb-desc').setValue(description);
  await w.get('input[type="email"]').setValue(email);
  await w.get('form').trigger('submit');
  await settle();
}

const fetchAnswering = (status: number) => vi.fn(() => Promise.resolve(new Response('{}', { status })));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

describe('validation', () => {
  it.each([
    { desc: '  123456789  ', email: '', problem: SHORT_DESCRIPTION },
    { desc: '1234567890', email: '', problem: null },
    { desc: DESCRIPTION, email: 'me@example', problem: BAD_EMAIL },
    { desc: DESCRIPTION, email: 'me@example.', problem: BAD_EMAIL },
    { desc: DESCRIPTION, email: 'me @example.org', problem: BAD_EMAIL },
    { desc: DESCRIPTION, email: ' me@example.org', problem: BAD_EMAIL },
    { desc: DESCRIPTION, email: 'me@example.o', problem: null },
    { desc: DESCRIPTION, email: '', problem: null },
    { desc: '照片照片照片照片照片', email: '', problem: null },
  ])('"$desc" with e-mail "$email"', ({ desc, email, problem }) => {
    expect(feedbackProblem(desc, email)).toBe(problem);
  });

  it('a refused form sends nothing and says why in the status line', async () => {
    const fetch = fetchAnswering(200);
    vi.stubGlobal('fetch', fetch);
    const { w, mails } = mountFeedback('abcdwxyz');
    await fill(w, 'bug', 'too short', '');
    expect(w.get('.fb-status').text()).toBe(SHORT_DESCRIPTION);
    expect([fetch.mock.calls.length, mails().length]).toEqual([0, 0]);
  });
});

describe('sending', () => {
  it('without a form id the mail program opens at once, with no HTTP request', async () => {
    const fetch = fetchAnswering(200);
    vi.stubGlobal('fetch', fetch);
    const { w, app, mails, events } = mountFeedback('   ');
    await fill(w, 'question', DESCRIPTION, '');
    expect(fetch).not.toHaveBeenCalled();
    expect(mails()).toEqual([
      {
        to: 'support@varnel.example',
        subject: '[Tidewright Feedback] question',
        body: `Type: question\n\n${DESCRIPTION}\n\n---\nTidewright 1.1.2 · Linux`,
      },
    ]);
    // A draft was handed over, nothing was sent: no thanks, but what happened and the text.
    expect(app.toasts).toEqual([]);
    expect(w.get('.fb-mailed-says').text()).toBe(mailOpenedText('support@varnel.example'));
    expect((w.get('.fb-mail-text').element as HTMLTextAreaElement).value).toBe(
      `To: support@varnel.example\nSubject: [Tidewright Feedback] question\n\nType: question\n\n${DESCRIPTION}\n\n---\nTidewright 1.1.2 · Linux`,
    );
    expect(events()).toContainEqual({ event: 'feedback_submitted', props: { type: 'question' } });
    expect((w.get('#fb-desc').element as HTMLTextAreaElement).value).toBe('');
    expect((w.get('#fb-type').element as HTMLSelectElement).value).toBe('question');
  });

  it('with a form id the record is posted as JSON, keys in order, and no mail follows', async () => {
    const fetch = fetchAnswering(200);
    vi.stubGlobal('fetch', fetch);
    const { w, app, mails } = mountFeedback(' abcdwxyz ');
    await fill(w, 'suggestion', DESCRIPTION, '');
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://formspree.io/f/abcdwxyz');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' });
    const body = JSON.parse(init.body as string);
    expect(Object.keys(body)).toEqual(['type', 'message', 'email', 'app_version', 'os_version', 'sent_at']);
    expect(body).toMatchObject({ type: 'suggestion', message: DESCRIPTION, email: '(not provided)', app_version: '1.1.2', os_version: 'Linux' });
    expect(body.sent_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(mails()).toEqual([]);
    expect([app.toasts.map((t) => t.msg), w.find('.fb-mailed').exists()]).toEqual([[THANKS], false]);
  });

  it.each([
    { name: 'a 500 reply', fetch: fetchAnswering(500) },
    { name: 'a network error', fetch: vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))) },
  ])('$name falls back to the mail path and empties the fields', async ({ fetch }) => {
    vi.stubGlobal('fetch', fetch);
    const { w, app, mails, events } = mountFeedback('abcdwxyz');
    await fill(w, 'bug', DESCRIPTION, 'me@example.org');
    expect(mails()).toHaveLength(1);
    expect(events()).toContainEqual({ event: 'feedback_submit_fallback_mailto', props: { reason: 'network' } });
    expect((w.get('#fb-desc').element as HTMLTextAreaElement).value).toBe('');
    expect((w.get('input[type="email"]').element as HTMLInputElement).value).toBe('');
    expect([app.toasts, w.get('.fb-mailed-says').text()]).toEqual([[], mailOpenedText('support@varnel.example')]);
    expect(w.find('.fb-status').exists()).toBe(false);
  });

  it('a mail program that cannot be opened: nothing was sent, the text is offered to copy and stays in the form', async () => {
    const { w, app, events } = mountFeedback('', { handlers: { open_mailto: () => { throw 'Failed to open the mail program: none'; } } });
    await fill(w, 'other', DESCRIPTION, 'me@example.org');
    expect(w.get('.fb-mailed-says').text()).toBe(mailFailedText('support@varnel.example'));
    expect(w.get('.fb-mailed').classes()).toContain('failed');
    expect((w.get('.fb-mail-text').element as HTMLTextAreaElement).value).toContain(`Type: other\n\n${DESCRIPTION}`);
    expect(w.find('.fb-status').exists()).toBe(false);
    expect((w.get('#fb-desc').element as HTMLTextAreaElement).value).toBe(DESCRIPTION);
    expect((w.get('input[type="email"]').element as HTMLInputElement).value).toBe('me@example.org');
    expect(app.toasts).toEqual([]);
    expect(events()).toContainEqual({ event: 'feedback_submit_failed', props: { reason: 'network' } });
    expect(w.get('button[type="submit"]').attributes('disabled')).toBeUndefined();
  });

  it.each([
    { name: 'the clipboard takes it', clipboard: () => Promise.resolve(), copied: true },
    { name: 'neither way can copy', clipboard: () => Promise.reject(new Error('denied')), copied: false },
  ])('"Copy text" copies the prepared mail: $name', async ({ clipboard, copied }) => {
    const writeText = vi.fn(clipboard);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const exec = document.execCommand;
    document.execCommand = () => false;
    onTestFinished(() => {
      document.execCommand = exec;
    });
    const { w, app } = mountFeedback('', { handlers: { open_mailto: () => { throw 'none'; } } });
    await fill(w, 'bug', DESCRIPTION, '');
    await w.get('.fb-mailed button').trigger('click');
    await settle();
    expect(writeText).toHaveBeenCalledWith((w.get('.fb-mail-text').element as HTMLTextAreaElement).value);
    expect([app.toasts.map((t) => t.msg), w.find('.fb-status').exists() ? w.get('.fb-status').text() : '']).toEqual(
      copied ? [[COPIED], ''] : [[], COPY_REFUSED],
    );
  });

  it('the button says "Sending…" and is disabled while the post runs', async () => {
    let answer!: (r: Response) => void;
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((res) => (answer = res))));
    const { w } = mountFeedback('abcdwxyz');
    await fill(w, 'bug', DESCRIPTION, '');
    const button = w.get('button[type="submit"]');
    expect([button.text(), button.attributes('disabled')]).toEqual(['Sending…', '']);
    answer(new Response('{}', { status: 200 }));
    await settle();
    expect([button.text(), button.attributes('disabled')]).toEqual(['Send Feedback', undefined]);
  });
});

describe('keys typed before a click', () => {
  // The window can hand the page a click ahead of keys typed before it: each key stays in the
  // field it was typed into, and Send takes the whole text.
  it('a click on Email or Send while the description takes keys keeps each key in its field', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const fetch = fetchAnswering(200);
    vi.stubGlobal('fetch', fetch);
    const fake = installTestShell();
    const pinia = freshPinia();
    const app = useAppStore();
    app.config = { ...pageDefaultConfig(), feedback_formspree_id: 'abcdwxyz' };
    const w = mount(FeedbackView, { global: { plugins: [pinia] }, attachTo: document.body });
    onTestFinished(() => w.unmount());
    const desc = w.get('#fb-desc').element as HTMLTextAreaElement;
    const email = w.get('input[type="email"]').element as HTMLInputElement;
    // A key goes where the focus is, as in the window.
    const key = async (ch: string) => {
      const field = document.activeElement as HTMLInputElement;
      field.value += ch;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      await vi.advanceTimersByTimeAsync(60);
    };
    const press = (el: Element) => {
      const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      // The browser's own part of a press: the pressed field takes the focus.
      if (!e.defaultPrevented && el instanceof HTMLElement) el.focus();
    };
    desc.focus();
    for (const ch of DESCRIPTION.slice(0, -4)) await key(ch);
    press(email);
    for (const ch of DESCRIPTION.slice(-4)) await key(ch);
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    expect(document.activeElement).toBe(email);
    for (const ch of 'me@example.or') await key(ch);
    press(w.get('button[type="submit"]').element);
    await w.get('form').trigger('submit');
    await key('g');
    expect(fetch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    await settle();
    const sent = JSON.parse(String((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body));
    expect([sent.message, sent.email]).toEqual([DESCRIPTION, 'me@example.org']);
    expect(fake.calls.some((c) => c.cmd === 'open_mailto')).toBe(false);
  });
});
