import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell } from '../testing/testSupport';
import { appVersion, fullAddress, isMaximized, listen, NO_SHELL, probeAddress, thumbAddress } from './shell';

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
});
