// The best-pick engine menu of one group: where it opens, and the trial that re-decides the
// group's kept photo with another keep strategy.

import { defineStore } from 'pinia';
import { errorText } from '../api/errorText';
import { countOf } from '../format/formats';
import { nativeApi } from '../api/nativeApi';
import { RETRY_ENGINE_TRIAL, withRetry } from '../api/retry';
import type { BestEngine } from '../api/types';
import { useAppStore } from './app';
import { useReviewStore } from './review';

export interface MenuAt {
  gi: number;
  x: number;
  y: number;
}

/** The menu's width, kept inside the window's right edge. */
export const MENU_WIDTH = 240;
export const MENU_MARGIN = 8;
export const MENU_GAP = 4;

export const NO_RECOMMENDATION = 'Engine returned no recommendation';
export const NOT_IN_GROUP = 'Recommended path not in group';

/** The menu's top-left corner under an anchor. */
export function menuPlacement(anchor: { left: number; bottom: number }, innerWidth: number): { x: number; y: number } {
  return { x: Math.max(MENU_MARGIN, Math.min(anchor.left, innerWidth - MENU_WIDTH)), y: anchor.bottom + MENU_GAP };
}

export const useEngineMenuStore = defineStore('engineMenu', {
  state: () => ({
    menu: null as MenuAt | null,
    busy: false,
  }),
  actions: {
    open(anchor: Element, gi: number) {
      this.close();
      const r = anchor.getBoundingClientRect();
      this.menu = { gi, ...menuPlacement(r, window.innerWidth) };
    },
    close() {
      this.menu = null;
    },
    /**
     * Scores the group's photos with the strategy and keeps the one it recommends. Works on
     * the group the screen shows; refused while live groups of a scan stand in for the result.
     */
    async applyEngine(gi: number, entry: BestEngine) {
      if (this.busy) return;
      const review = useReviewStore();
      const group = review.effectiveGroups[gi];
      if (!group) return;
      if (review.refuseWhileLive()) return;
      const app = useAppStore();
      const photos = group.photos;
      this.close();
      this.busy = true;
      app.setStatus(`Group ${gi + 1}: scoring ${countOf(photos.length, 'photo')} with "${entry.name}"…`);
      try {
        const paths = photos.map((p) => p.path);
        const scores = await withRetry(() => nativeApi.tryDiffEngine(paths, entry.id), RETRY_ENGINE_TRIAL);
        const best = Array.isArray(scores) ? scores.find((s) => s?.recommended === true) : undefined;
        if (!best) throw NO_RECOMMENDATION;
        const pos = paths.indexOf(best.path);
        if (pos < 0) throw NOT_IN_GROUP;
        group.keepIdxs = new Set([pos]);
        group.pickedEngine = entry.id;
        nativeApi.setUserOverrides(paths.map((p, i): [string, boolean] => [p, i === pos])).catch(() => {});
        // The choice is saved like a keep change made by hand.
        review.markTouched(group);
        const scored = scores.find((s) => s?.recommended === true && typeof s.score === 'number');
        const why = typeof best.reason === 'string' && best.reason ? best.reason : '';
        const notes = [scored ? `score ${Math.round(scored.score!)}` : '', why].filter(Boolean);
        const said = notes.length ? ` (${notes.join('; ')})` : '';
        app.setStatus(
          `Group ${gi + 1}: "${entry.name}" recommends photo ${pos + 1}${said} — preference saved, try another if you disagree`,
        );
      } catch (err) {
        app.setStatus(`Engine swap failed: ${errorText(err)}`);
      } finally {
        this.busy = false;
      }
    },
  },
});
