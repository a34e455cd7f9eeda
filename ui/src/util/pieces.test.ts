import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterNextFrame } from './pieces';

describe('afterNextFrame', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('resolves after the next frame, not in the turn it is asked in', async () => {
    let frame: FrameRequestCallback | undefined;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => ((frame = cb), 1));
    let done = false;
    void afterNextFrame(10_000).then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    frame!(0);
    await vi.waitFor(() => expect(done).toBe(true));
  });

  it('a page that draws no frame resolves at its limit', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 1);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let done = false;
    void afterNextFrame(100).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});
