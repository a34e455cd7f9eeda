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
