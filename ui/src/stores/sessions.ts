// Saved scans. The shell only asks it once to reopen the newest saved scan; the home view and
// the review chips will use the rest. Placeholder until saved scans are built.

import { defineStore } from 'pinia';
import type { ScanSessionMeta } from '../lib/types';

export const useSessionsStore = defineStore('sessions', {
  state: () => ({
    items: [] as ScanSessionMeta[],
    activeId: '',
    busy: false,
    error: '',
  }),
  actions: {
    /** Opens the newest saved scan when nothing else is shown. Placeholder. */
    async restore(): Promise<void> {},
    async refresh(): Promise<void> {},
  },
});
