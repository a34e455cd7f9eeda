// The native log as the log console shows it: the newest lines, filtered by level and keyword.

import { defineStore } from 'pinia';
import { errorText } from '../api/errorText';
import { nativeApi } from '../api/nativeApi';
import type { LogLine } from '../api/types';
import { useAppStore } from './app';

/** Level filters: empty means every level. */
export type LogLevelFilter = '' | 'error' | 'warn' | 'info' | 'debug' | 'trace';

export const LOG_READ_LIMIT = 400;

// Each keystroke in the keyword box starts its own read, and replies may come back in any
// order: only the reply of the newest read is taken.
let lastRead = 0;

export const useLogsStore = defineStore('logs', {
  state: () => ({
    logs: [] as LogLine[],
    level: '' as LogLevelFilter,
    keyword: '',
    count: 0,
  }),
  getters: {
    errorCount: (s) => s.logs.filter((l) => l.level === 'ERROR').length,
    /** The status bar shows the error count unless the console already filters errors. */
    cardBadgeVisible(): boolean {
      return this.errorCount > 0 && this.level !== 'error';
    },
  },
  actions: {
    async refresh() {
      const read = ++lastRead;
      try {
        const lines = await nativeApi.readLogs(this.level || 'trace', this.keyword, LOG_READ_LIMIT);
        if (read !== lastRead) return;
        this.logs = Array.isArray(lines) ? lines : [];
        this.count = this.logs.length;
      } catch (err) {
        if (read !== lastRead) return;
        useAppStore().setStatus(`Failed to read log: ${errorText(err)}`, true);
      }
    },
    async setLevel(level: LogLevelFilter) {
      this.level = level;
      await this.refresh();
    },
    async setKeywordAndRefresh(keyword: string) {
      this.keyword = keyword;
      await this.refresh();
    },
    async clear() {
      try {
        await nativeApi.clearLogs();
        // A read still under way would bring back the lines just removed.
        lastRead++;
        this.logs = [];
        this.count = 0;
        useAppStore().setStatus('Log cleared');
      } catch (err) {
        useAppStore().setStatus(`Failed to clear log: ${errorText(err)}`, true);
      }
    },
  },
});
