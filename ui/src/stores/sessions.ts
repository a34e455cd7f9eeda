// Saved scans: the native side keeps one per folder (the newest eight). This store lists them,
// opens one into the review, forgets one, and at start-up opens the newest by itself.

import { defineStore } from 'pinia';
import { errorText } from '../api/errorText';
import { countOf } from '../format/formats';
import { nativeApi } from '../api/nativeApi';
import type { ScanSessionMeta } from '../api/types';
import { useAppStore } from './app';
import { useReviewStore } from './review';
import { useScanStore } from './scan';
import { storeEvents } from './storeEvents';

/** A saved scan with more photos than this is opened only when the user asks for it. */
export const AUTO_OPEN_MAX_PHOTOS = 20_000;
export const SESSION_GONE = 'That saved scan is no longer available';

export const useSessionsStore = defineStore('sessions', {
  state: () => ({
    /** Newest first, as list_scan_sessions answered. */
    items: [] as ScanSessionMeta[],
    /** The saved scan the review shows; empty when none. */
    activeId: '',
    busy: false,
    error: '',
  }),
  getters: {
    hasSessions: (s) => s.items.length > 0,
  },
  actions: {
    /** Reloads the list; a failure empties it and records the message. */
    async refresh(): Promise<void> {
      try {
        const reply = await nativeApi.listScanSessions();
        this.items = Array.isArray(reply) ? reply : [];
        if (this.activeId !== '' && !this.items.some((i) => i.id === this.activeId)) this.activeId = '';
      } catch (err) {
        this.items = [];
        this.error = errorText(err);
      }
    },

    /** After a scan: the list again, with the scan's own session marked open. */
    async adoptFromScan(id: string): Promise<void> {
      await this.refresh();
      this.activeId = id;
    },

    /** Start-up: opens the newest saved scan quietly, unless a scan or a result got there first. */
    async restore(): Promise<void> {
      const scan = useScanStore();
      const review = useReviewStore();
      const taken = () => scan.scanning || review.groups.length > 0;
      if (taken()) return;
      await this.refresh();
      // A scan picked up at start-up, or one the user started meanwhile, wins.
      if (taken()) return;
      const newest = this.items[0];
      if (!newest || newest.file_count > AUTO_OPEN_MAX_PHOTOS) return;
      await this.open(newest.id, true);
    },

    /** Loads a saved scan into the review; quiet leaves the status and the page alone. */
    async open(id: string, quiet = false): Promise<void> {
      const review = useReviewStore();
      const app = useAppStore();
      if (this.busy || (id === this.activeId && review.groups.length > 0)) return;
      this.busy = true;
      this.error = '';
      try {
        // The scan being left keeps what the user changed in it.
        await review.flushState();
        const data = await nativeApi.loadScanSession(id);
        if (data === null || data === undefined) {
          this.items = this.items.filter((i) => i.id !== id);
          this.error = SESSION_GONE;
          return;
        }
        review.applySession(data);
        useScanStore().describeSavedScan(data.output);
        // The folder box names the folder whose scan is on show.
        if (data.meta?.folder) app.folder = data.meta.folder;
        this.activeId = id;
        if (quiet) return;
        const meta = data.meta;
        app.setStatus(`Loaded ${meta.folder} · ${countOf(meta.file_count, 'photo')} · ${countOf(meta.group_count, 'group')}`);
        app.setPage('review');
        if (review.groups.length > 0) review.openCompare(0);
      } catch (err) {
        const message = errorText(err);
        this.error = message;
        app.setStatus(`Could not load the saved scan: ${message}`, true);
      } finally {
        this.busy = false;
      }
    },

    /** Deletes a saved scan; forgetting the open one also empties the review. */
    async forget(id: string): Promise<void> {
      try {
        await nativeApi.deleteScanSession(id);
      } catch (err) {
        useAppStore().setStatus(`Could not delete the saved scan: ${errorText(err)}`, true);
        return;
      }
      this.items = this.items.filter((i) => i.id !== id);
      if (id === this.activeId) {
        this.activeId = '';
        useReviewStore().resetResults();
      }
    },
  },
});

// After a scan the list is read again; the page's own scan is the one marked open.
storeEvents.on('scanSaved', ({ sessionId }) => {
  const sessions = useSessionsStore();
  void (sessionId === null ? sessions.refresh() : sessions.adoptFromScan(sessionId));
});
