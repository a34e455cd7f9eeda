// The photo viewer's state. The shell's keys close it and step through the group; the viewer
// itself (zoom, pan, strip, flicker timer) is not built yet.

import { defineStore } from 'pinia';
import { useReviewStore } from './review';

export interface Flicker {
  a: number;
  b: number;
  on: boolean;
}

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
    stopFlicker() {
      this.flicker = null;
    },
  },
});
