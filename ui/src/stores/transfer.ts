// Photos the phone-transfer server reported as received since the page started.

import { defineStore } from 'pinia';
import { countOf } from '../format/formats';
import { useAppStore } from './app';

export const useTransferStore = defineStore('transfer', {
  state: () => ({ receivedCount: 0 }),
  actions: {
    /** Counts never go back: a report at or below the known count changes nothing. */
    onPhotoTransferred(completed: number) {
      if (!(completed > this.receivedCount)) return;
      const n = completed - this.receivedCount;
      this.receivedCount = completed;
      useAppStore().setStatus(`Received ${countOf(n, 'photo')} — scan inbox to clean up`);
    },
  },
});
