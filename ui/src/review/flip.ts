// The move animation after a purge: positions of the keyed elements just before, and a short
// slide of each element from its old place to its new one after the page redrew.

export const FLIP_ATTR = 'data-flip-key';
export const FLIP_MS = 220;

export type FlipRects = Map<string, DOMRect>;

/** The bounding rectangle of every element inside the container with a non-empty flip key. */
export function captureFlipRects(container: Element | null | undefined): FlipRects {
  const rects: FlipRects = new Map();
  if (!container) return rects;
  for (const el of container.querySelectorAll<HTMLElement>(`[${FLIP_ATTR}]`)) {
    const key = el.getAttribute(FLIP_ATTR);
    if (key) rects.set(key, el.getBoundingClientRect());
  }
  return rects;
}

/** Slides every keyed element that moved by at least a pixel from its old place to its new one. */
export function playFlipMoves(container: Element | null | undefined, rects: FlipRects, duration = FLIP_MS): void {
  if (!container || rects.size === 0) return;
  for (const el of container.querySelectorAll<HTMLElement>(`[${FLIP_ATTR}]`)) {
    const old = rects.get(el.getAttribute(FLIP_ATTR) ?? '');
    if (!old) continue;
    const now = el.getBoundingClientRect();
    const dx = old.left - now.left;
    const dy = old.top - now.top;
    if (Math.abs(dx) < 1 && Math.abs(dy) < 1) continue;
    const from = `translate(${dx}px, ${dy}px)`;
    if (typeof el.animate === 'function') {
      el.animate([{ transform: from }, { transform: 'none' }], { duration, easing: 'ease-out' });
      continue;
    }
    el.style.transition = 'none';
    el.style.transform = from;
    void el.offsetWidth;
    el.style.transition = `transform ${duration}ms ease-out`;
    el.style.transform = '';
    setTimeout(() => {
      el.style.transition = '';
    }, duration);
  }
}
