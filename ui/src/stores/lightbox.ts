// The photo viewer's state: the group and photo it shows (its own, apart from the review's
// selection) and the flicker comparison that alternates the shown photo with the kept one.

import { defineStore } from 'pinia';
import { keptOf } from '../review/keepSets';
import { useReviewStore } from './review';

export interface Flicker {
  a: number;
  b: number;
  on: boolean;
}

export const FLICKER_MS = 350;

// One flicker timer for the whole page.
let flickerTimer: ReturnType<typeof setInterval> | null = null;

export const useLightboxStore = defineStore('lightbox', {
  state: () => ({
    open: false,
    gi: 0,
    pi: 0,
    flicker: null as Flicker | null,
  }),
  actions: {
    openLightbox(gi: number, pi: number) {
      this.gi = gi;
      this.pi = pi;
      this.open = true;
    },
    closeLightbox() {
      this.stopFlicker();
      this.open = false;
    },
    /** Moves the shown photo by d, wrapping around the group. */
    step(d: number) {
      const n = useReviewStore().effectiveGroups[this.gi]?.photos.length ?? 0;
      if (n === 0) return;
      this.pi = (((this.pi + d) % n) + n) % n;
    },
    stepTo(i: number) {
      this.stopFlicker();
      this.step(i - this.pi);
    },
    /**
     * The two photos a comparison alternates: the shown one against the first kept one (in
     * the order the keep set was built), or against the next photo when the kept one is shown.
     */
    flickerPair(): [number, number] {
      const group = useReviewStore().effectiveGroups[this.gi];
      if (!group) return [0, 0];
      const n = group.photos.length;
      if (n < 2) return [0, 0];
      const first = keptOf(group).values().next();
      const k = first.done ? 0 : first.value;
      return this.pi === k ? [this.pi, (this.pi + 1) % n] : [this.pi, k];
    },
    startFlicker() {
      this.stopFlicker();
      const [a, b] = this.flickerPair();
      if (!useReviewStore().effectiveGroups[this.gi]) return;
      this.flicker = { a, b, on: true };
      let phase = 0;
      flickerTimer = setInterval(() => {
        if (!this.flicker?.on) return;
        phase = 1 - phase;
        this.pi = phase === 0 ? this.flicker.a : this.flicker.b;
      }, FLICKER_MS);
    },
    stopFlicker() {
      if (flickerTimer !== null) clearInterval(flickerTimer);
      flickerTimer = null;
      if (this.flicker) this.flicker.on = false;
      this.flicker = null;
    },
    toggleFlicker() {
      if (this.flicker?.on) this.stopFlicker();
      else this.startFlicker();
    },
  },
});
