// The log console's height: the stored value it opens with and the clamp of a drag.

import { localPrefs, PREF_KEYS } from '../util/localPrefs';

export const LOG_HEIGHT_MIN = 120;
/** The largest stored height taken at start; a drag may go higher in a tall window. */
export const LOG_HEIGHT_STORED_MAX = 480;
export const LOG_HEIGHT_DEFAULT = 220;
/** A drag stops at this share of the window's inner height. */
export const LOG_HEIGHT_WINDOW_SHARE = 0.6;

/** The stored height when it is a number from 120 to 480, else 220. */
export function storedLogHeight(): number {
  return localPrefs.getNumber(PREF_KEYS.logPanelHeight, LOG_HEIGHT_MIN, LOG_HEIGHT_STORED_MAX, LOG_HEIGHT_DEFAULT);
}

/** The height while dragging: the strip follows the pointer, within 120 px and 60 % of the window. */
export function dragHeight(startHeight: number, startY: number, y: number, innerHeight: number): number {
  const max = Math.round(innerHeight * LOG_HEIGHT_WINDOW_SHARE);
  return Math.max(LOG_HEIGHT_MIN, Math.min(max, startHeight + (startY - y)));
}

export function storeLogHeight(height: number): void {
  localPrefs.setNumber(PREF_KEYS.logPanelHeight, Math.round(height));
}
