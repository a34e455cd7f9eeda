import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, settle } from '../testing/testSupport';
import type { FakeShell } from '../testing/shellFake';
import { checkContract, DeleteResultContract, setContractReporter } from './contract';
import { appErrorHandler, installPageReporters, installWindowReporters, rejectionText, uncaughtErrorText } from './reporters';
import { trackUI, trackUIError } from './track';

let fake: FakeShell;
beforeEach(() => {
  fake = installTestShell();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
const reports = () => fake.calls.filter((c) => c.cmd === 'telemetry_error').map((c) => c.args);

describe('error texts', () => {
  it.each([
    [{ message: 'x is undefined', filename: 'index.js', lineno: 12 }, 'x is undefined @ index.js:12'],
    [{ message: 'Script error.', filename: '', lineno: 0 }, 'Script error. @ :0'],
    [{ message: 'odd', filename: undefined, lineno: undefined }, 'odd @ :'],
  ])('uncaught %j', (event, text) => {
    expect(uncaughtErrorText(event as ErrorEvent)).toBe(text);
  });

  it.each([
    [Object.assign(new Error('boom'), { stack: 'at f (a.js:1)' }), 'boom @ at f (a.js:1)'],
    ['delete refused', 'delete refused'],
    [undefined, 'undefined'],
  ])('rejection %s', (reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });
});

describe('window reporters', () => {
  it('an uncaught error and an unhandled rejection each become one report', async () => {
    const win = new EventTarget() as unknown as Window;
    installWindowReporters(win);
    win.dispatchEvent(Object.assign(new Event('error'), { message: 'bad', filename: 'app.js', lineno: 3 }));
    win.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'lost' }));
    appErrorHandler(new Error('render broke'), null, 'render function');
    await settle();
    expect(reports()).toEqual([
      { errorCode: 'frontend_error', context: 'bad @ app.js:3' },
      { errorCode: 'frontend_rejection', context: 'lost' },
      { errorCode: 'frontend_render', context: 'render broke @ render function' },
    ]);
  });
});

describe('start-up reporters', () => {
  it('a reply that breaks its contract is reported once the page has handed the checks their reporter', async () => {
    setContractReporter(async () => {});
    checkContract('delete_to_trash reply', DeleteResultContract, { deleted: -1, failed: [] });
    await settle();
    expect(reports()).toEqual([]);
    installPageReporters(new EventTarget() as unknown as Window);
    checkContract('delete_to_trash reply', DeleteResultContract, { deleted: -1, failed: [] });
    await settle();
    expect(reports().map((r) => r.errorCode)).toEqual(['contract']);
  });
});

describe('reports never throw', () => {
  it.each([
    ['a rejecting shell', () => installTestShell({ handlers: { telemetry_capture: () => Promise.reject('x'), telemetry_error: () => Promise.reject('x') } })],
    ['a shell whose invoke throws', () => {
      window.__zeph = { version: '1', invoke: () => { throw new Error('gone'); }, listen: () => () => {} };
    }],
    ['no shell', () => {
      delete window.__zeph;
    }],
  ])('%s', async (_name, breakShell) => {
    breakShell();
    await expect(trackUI('page_view', { page: 'home' })).resolves.toBeUndefined();
    await expect(trackUIError('scan', 'boom')).resolves.toBeUndefined();
  });

  it('property values go as text', async () => {
    await trackUI('scan_completed', { files: 12, ok: true, source: 'dragdrop' });
    expect(fake.calls[0]!.args).toEqual({ event: 'scan_completed', props: { files: '12', ok: 'true', source: 'dragdrop' } });
  });
});
