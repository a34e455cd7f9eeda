import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell } from '../testing/testSupport';
import { errorText } from './errorText';
import { CommandFailure, failureKind } from './failure';
import { appVersion, fullAddress, invoke, isMaximized, listen, NO_SHELL, probeAddress, thumbAddress } from './shell';

afterEach(() => {
  delete window.__zeph;
});

describe('image addresses', () => {
  it.each([
    ['/home/me/Photos/a.jpg', 320, 'zeph-thumb://localhost/thumb/%2Fhome%2Fme%2FPhotos%2Fa.jpg?max=320'],
    ['/p/照片 #1?.jpg', 120, 'zeph-thumb://localhost/thumb/%2Fp%2F%E7%85%A7%E7%89%87%20%231%3F.jpg?max=120'],
    ['C:\\x\\(a)!~*\'.jpg', 16, "zeph-thumb://localhost/thumb/C%3A%5Cx%5C(a)!~*'.jpg?max=16"],
  ])('thumbnail of %s at %d', (path, max, address) => {
    expect(thumbAddress(path, max)).toBe(address);
  });

  it('full preview and probe', () => {
    expect(fullAddress('/p/a b.jpg')).toBe('zeph-full://localhost/full/%2Fp%2Fa%20b.jpg');
    expect(probeAddress()).toBe('zeph-thumb://localhost/thumb/__probe__?max=16');
  });
});

describe('shell calls', () => {
  it('without a shell every call rejects with a text', async () => {
    await expect(appVersion()).rejects.toBe(NO_SHELL);
    await expect(isMaximized()).rejects.toBe(NO_SHELL);
    await expect(listen('state', () => {})).rejects.toBe(NO_SHELL);
  });

  it('a built-in the shell refuses rejects with its text', async () => {
    installTestShell({ handlers: { 'shell:is_maximized': () => Promise.reject('shell function shell:is_maximized not allowed') } });
    await expect(isMaximized()).rejects.toBe('shell function shell:is_maximized not allowed');
  });

  it('a listener that throws synchronously rejects with the text', async () => {
    window.__zeph = {
      version: '1.1.2',
      invoke: () => Promise.resolve(null),
      listen: () => {
        throw new Error('no such event');
      },
    };
    await expect(listen('state', () => {})).rejects.toBe('no such event');
    await expect(appVersion()).resolves.toBe('1.1.2');
  });

  it.each([
    { name: 'a plain text', rejected: 'disk full', text: 'disk full', kind: undefined },
    { name: 'a cancel', rejected: { error: 'scan cancelled', kind: 'cancelled' }, text: 'scan cancelled', kind: 'cancelled' },
    { name: 'a busy refusal', rejected: { error: 'A scan is already running.', kind: 'busy' }, text: 'A scan is already running.', kind: 'busy' },
    { name: 'a kind the page does not know', rejected: { error: 'later', kind: 'queued' }, text: 'later', kind: undefined },
    { name: 'an Error', rejected: new Error('broken'), text: 'broken', kind: undefined },
  ])('a failure of the bridge ($name) reaches the caller with its text and kind', async ({ rejected, text, kind }) => {
    window.__zeph = { version: '1.1.2', invoke: () => Promise.reject(rejected), listen: () => () => {} };
    const err: unknown = await invoke('scan_folder').then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(failureKind(err)).toBe(kind);
    expect([errorText(err), String(err), `${err as string}`]).toEqual([text, text, text]);
    expect(err instanceof CommandFailure).toBe(kind !== undefined);
    if (kind === undefined) expect(err).toBe(text);
  });
});
