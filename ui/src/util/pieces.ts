// Long work on the page's one thread, done in pieces: between pieces the page takes its turn
// (timers, input, drawing), so no piece holds it for long.

/**
 * How long one piece may run before the work gives the page a turn: well under a stall a user
 * notices, and long enough that a turn (which may draw the page) is not taken every few ms.
 */
export const PIECE_MS = 30;

/** Resolves in a later task of the event loop (a message to itself: no timer clamping). */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'function') {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    } else {
      setTimeout(resolve, 0);
    }
  });
}

/**
 * A piece's clock: `due()` says the piece has run its time; `spent()` says how long it has run
 * (ms); `pause()` gives the page a turn.
 */
export interface PieceClock {
  due(): boolean;
  spent(): number;
  pause(): Promise<void>;
}

export function pieceClock(ms = PIECE_MS): PieceClock {
  let start = performance.now();
  return {
    due: () => performance.now() - start >= ms,
    spent: () => performance.now() - start,
    async pause() {
      await nextTask();
      start = performance.now();
    },
  };
}

/**
 * Resolves in a task after the page has drawn its next frame: work queued this way stays out of
 * the turn whose changes are about to be shown. A page that draws no frame (hidden) waits at
 * most `limitMs`.
 */
export function afterNextFrame(limitMs = 100): Promise<void> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, limitMs);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => void nextTask().then(finish));
  });
}
