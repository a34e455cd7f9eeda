// The photo viewer's zoom ladder: levels from Fit (1) to 4, the buttons' factor and the wheel's.

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.25;
export const WHEEL_IN = 1.1;
export const WHEEL_OUT = 0.9;

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number.isFinite(z) ? z : ZOOM_MIN));
export const zoomIn = (z: number) => clampZoom(z * ZOOM_STEP);
export const zoomOut = (z: number) => clampZoom(z / ZOOM_STEP);
/** A wheel turn: up (negative delta) zooms in. */
export const wheelZoom = (z: number, deltaY: number) => clampZoom(z * (deltaY < 0 ? WHEEL_IN : WHEEL_OUT));
/** "Fit", or the level in percent. */
export const zoomLabel = (z: number) => (z <= ZOOM_MIN ? 'Fit' : `${Math.round(z * 100)}%`);

export interface Point {
  x: number;
  y: number;
}

/**
 * The pan offset that keeps one point in place when the zoom goes from z1 to z2. The picture
 * is drawn translated by the pan, then scaled about its top left corner; `point` is measured
 * from that corner as laid out (unzoomed, unpanned).
 */
export function panForZoom(pan: Point, z1: number, z2: number, point: Point): Point {
  const k = z2 / z1;
  return { x: point.x - k * (point.x - pan.x), y: point.y - k * (point.y - pan.y) };
}
