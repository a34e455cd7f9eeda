// Hooks for the browser harness, loaded only with the fake shell: they put a sample result
// into the review, so the harness can show the review's dialogs before the review screen
// exists to reach them.

import type { Pinia } from 'pinia';
import type { PhotoFile, SimilarityGroup } from '../api/types';
import { useAppStore } from '../stores/app';
import { useLightboxStore } from '../stores/lightbox';
import { useReviewStore } from '../stores/review';

export interface HarnessHooks {
  /** Installs one group per size, photos of 2.4 MB with long names; returns the folder. */
  loadSample(sizes: number[]): string;
  review(): ReturnType<typeof useReviewStore>;
  app(): ReturnType<typeof useAppStore>;
  lightbox(): ReturnType<typeof useLightboxStore>;
}

declare global {
  interface Window {
    __zephHarness?: HarnessHooks;
  }
}

const FOLDER = '/home/me/Pictures/Trip to Hualien 2024';

export function installHarnessHooks(win: Window, pinia: Pinia): void {
  win.__zephHarness = {
    loadSample(sizes) {
      let n = 0;
      const photo = (g: number): PhotoFile => {
        n++;
        return {
          path: `${FOLDER}/day ${g + 1}/IMG_${String(20_240_000 + n)}_burst_${String(n).padStart(3, '0')}.jpg`,
          size: 2_400_000 + n * 1000,
          modified_secs: 1_714_557_600 + n,
          extension: 'jpg',
        };
      };
      const groups: SimilarityGroup[] = sizes.map((size, g) => ({
        photos: Array.from({ length: size }, () => photo(g)),
        reclaimable_bytes: 2_400_000 * (size - 1),
        auto_marked: false,
        cluster_id: g,
        algo: 'dhash',
      }));
      useReviewStore(pinia).setScanResult(groups.flatMap((g) => g.photos), groups, FOLDER, [FOLDER], 'harness-session');
      return FOLDER;
    },
    review: () => useReviewStore(pinia),
    app: () => useAppStore(pinia),
    lightbox: () => useLightboxStore(pinia),
  };
}
