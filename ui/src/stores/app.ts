// The shell's state: the shown page, start-up, status texts, toasts, dialogs, the settings
// record in use and the window-wide preferences.

import { defineStore } from 'pinia';
import { pageDefaultConfig } from '../format/defaults';
import { errorText } from '../api/errorText';
import { formatBytes } from '../format/formats';
import { clearImageCaches } from '../images/images';
import { localPrefs, PREF_KEYS } from '../util/localPrefs';
import { nativeApi, type CacheScope } from '../api/nativeApi';
import { trackUI, trackUIError } from '../api/track';
import type { CacheInfo, Config, CrashInfo, EngineError, UpdateInfo } from '../api/types';

export type InitStatus = 'loading' | 'ready' | 'error';
export type ModalName = 'crash' | 'consent' | 'deleteConfirm';
export type ThumbProto = 'unknown' | 'ok' | 'broken';

export interface Toast {
  id: number;
  msg: string;
  undo?: () => void;
}

export const TOAST_MS = 8000;
export const CONSENT_POLL_MS = 1500;
export const GAP_TOAST_MS = 10_000;
export const FONT_MIN = 10;
export const FONT_MAX = 24;
export const FONT_DEFAULT = 16;

export const GAP_TOAST = 'Event stream gap detected — some updates may have been missed.';

/** A settings record from the native side, every absent key filled from the page defaults. */
function withDefaults(reply: unknown): Config {
  const base = pageDefaultConfig();
  return reply && typeof reply === 'object' ? { ...base, ...(reply as Partial<Config>) } : base;
}

/** Applies a font size to the document root; a failure is ignored. */
function applyFontSize(px: number): void {
  try {
    const root = document.documentElement.style;
    root.setProperty('--font-base', `${px}px`);
    root.setProperty('--font-scale', String(px / 16));
  } catch {
    // no document (or a read-only one): keep going
  }
}

let consentPoll: ReturnType<typeof setInterval> | null = null;

export const useAppStore = defineStore('app', {
  state: () => ({
    page: 'home' as string,
    initStatus: 'loading' as InitStatus,
    folder: '',
    statusText: '',
    statusError: false,
    sbText: 'Ready',
    sbKind: '',
    toasts: [] as Toast[],
    /** Page-wide toast counter; increased before each use, so the first toast is 1. */
    toastSeq: 0,
    modal: null as ModalName | null,
    config: null as Config | null,
    dataDir: '(unknown)',
    cacheInfo: null as CacheInfo | null,
    version: '(unknown)',
    updateInfo: null as UpdateInfo | null,
    updateChecking: false,
    crash: null as CrashInfo | null,
    crashFeedbackVisible: false,
    sidebarPinned: localPrefs.getBool(PREF_KEYS.sidebarPinned, false),
    logPanelOpen: false,
    fontSize: localPrefs.getNumber(PREF_KEYS.fontSize, FONT_MIN, FONT_MAX, FONT_DEFAULT),
    lastHeartbeatTs: 0,
    lastSeqGapToastTs: 0,
    thumbProto: 'unknown' as ThumbProto,
  }),

  getters: {
    /** The settings in use, or the page defaults while none are loaded. */
    configOr: (s): Config => s.config ?? pageDefaultConfig(),
  },

  actions: {
    setPage(id: string) {
      this.page = id;
      void trackUI('page_view', { page: id });
    },
    toggleSidebar() {
      this.sidebarPinned = !this.sidebarPinned;
      localPrefs.setBool(PREF_KEYS.sidebarPinned, this.sidebarPinned);
      void trackUI('sidebar_pin', { pinned: this.sidebarPinned });
    },
    toggleLogPanel() {
      this.logPanelOpen = !this.logPanelOpen;
      void trackUI('log_panel_toggle', { open: this.logPanelOpen });
    },
    setStatus(text: string, isError = false) {
      this.statusText = text;
      this.statusError = isError;
    },
    setSbState(text: string, kind = '') {
      this.sbText = text || 'Ready';
      this.sbKind = kind;
    },
    setFontSize(n: number) {
      const px = Math.min(FONT_MAX, Math.max(FONT_MIN, Math.round(Number.isFinite(n) ? n : FONT_DEFAULT)));
      this.fontSize = px;
      localPrefs.setNumber(PREF_KEYS.fontSize, px);
      applyFontSize(px);
    },

    /** Start-up: each native step catches its own failure, so the page reaches "ready". */
    async init() {
      try {
        this.initStatus = 'loading';
        applyFontSize(this.fontSize);
        this.config = await nativeApi.loadConfig().then(withDefaults, () => pageDefaultConfig());
        const config = this.config;
        if (config.last_folder) this.folder = config.last_folder;
        await nativeApi.getAppVersion().then(
          (v) => {
            if (typeof v === 'string' && v !== '') this.version = v;
          },
          () => {},
        );
        this.dataDir = await nativeApi.getDataDir().then(
          (d) => (typeof d === 'string' ? d : '(unknown)'),
          () => '(unknown)',
        );
        const crash = await nativeApi.getLastCrash().catch(() => null);
        if (crash && typeof crash === 'object') {
          this.crash = crash;
          this.crashFeedbackVisible = !!crash.event_id && config.telemetry_enabled === true;
          this.modal = 'crash';
        }
        if (!config.telemetry_consent_shown) this.askConsentWhenFree();
        this.initStatus = 'ready';
      } catch (err) {
        console.error('[app] init failed:', err);
        this.initStatus = 'error';
      }
    },

    /** Opens the consent dialog now, or as soon as the crash dialog is gone. */
    askConsentWhenFree() {
      const open = () => {
        void trackUI('consent_shown');
        this.openModal('consent');
      };
      if (consentPoll !== null) clearInterval(consentPoll);
      consentPoll = null;
      if (this.modal !== 'crash') return open();
      consentPoll = setInterval(() => {
        if (this.modal === 'crash') return;
        clearInterval(consentPoll!);
        consentPoll = null;
        open();
      }, CONSENT_POLL_MS);
    },

    async saveSettings(quiet = false) {
      if (!this.config) return;
      try {
        await nativeApi.saveConfig(this.config);
        if (!quiet) this.setStatus('Settings saved');
      } catch (err) {
        this.setStatus(`Save failed: ${errorText(err)}`, true);
      }
    },
    async checkUpdate(force = false) {
      if (this.updateChecking || (this.updateInfo && !force)) return;
      this.updateChecking = true;
      try {
        this.updateInfo = await nativeApi.checkUpdate();
      } catch {
        this.updateInfo = null;
      } finally {
        this.updateChecking = false;
      }
    },
    async loadCacheInfo() {
      try {
        this.cacheInfo = await nativeApi.cacheInfo();
      } catch (err) {
        this.cacheInfo = null;
        this.setStatus(`Cache info failed: ${errorText(err)}`, true);
      }
    },
    async clearCache(scope: CacheScope = 'hash') {
      try {
        const freed = await nativeApi.clearCache(scope);
        clearImageCaches();
        await this.loadCacheInfo();
        this.setStatus(
          `Cache cleared · ${formatBytes(Number(freed) || 0)} freed · next scan will be cold (slower)`,
        );
      } catch (err) {
        this.setStatus(`Clear failed: ${errorText(err)}`, true);
      }
    },
    setThumbProto(result: 'ok' | 'broken') {
      this.thumbProto = result;
      if (result === 'broken') {
        console.error(
          '[thumb] protocol probe FAILED — thumbnails fall back to slow IPC base64 path. See doc/tech/12.',
        );
        this.showToast('Thumbnail fast-path unavailable — check dev console / doc/tech/12.');
      } else {
        console.info('[thumb] protocol probe OK — fast WebP path active.');
      }
    },

    // Toasts and dialogs.
    showToast(msg: string, undo?: () => void): number {
      // The same news again (a rescan's result) replaces the one still showing.
      if (!undo) {
        const same = this.toasts.find((t) => t.msg === msg && !t.undo);
        if (same) this.dismissToast(same.id);
      }
      const id = ++this.toastSeq;
      this.toasts.push(undo ? { id, msg, undo } : { id, msg });
      setTimeout(() => this.dismissToast(id), TOAST_MS);
      return id;
    },
    dismissToast(id: number) {
      const i = this.toasts.findIndex((t) => t.id === id);
      if (i >= 0) this.toasts.splice(i, 1);
    },
    openModal(name: ModalName) {
      this.modal = name;
    },
    closeModal() {
      this.modal = null;
    },
    dismissCrash() {
      this.closeModal();
      this.crash = null;
      this.crashFeedbackVisible = false;
      void nativeApi.clearLastCrash().catch(() => {});
    },
    /** A consent button: records the choice and saves it. */
    async chooseConsent(enabled: boolean) {
      this.closeModal();
      if (!this.config) return;
      this.config.telemetry_consent_shown = true;
      this.config.telemetry_enabled = enabled;
      // Sent before the save, so it goes out while telemetry is still off natively.
      void trackUI('consent_changed', { enabled });
      await nativeApi.saveConfig(this.config).catch(() => {});
    },
    /** Closing the consent dialog without a choice still marks it shown. */
    async dismissConsent() {
      this.closeModal();
      if (!this.config || this.config.telemetry_consent_shown) return;
      this.config.telemetry_consent_shown = true;
      await nativeApi.saveConfig(this.config).catch(() => {});
    },

    // State events.
    onHeartbeat() {
      this.lastHeartbeatTs = Date.now();
    },
    onEngineError(payload: EngineError) {
      const code = String(payload?.code ?? '');
      const label = code === 'engine_panic' ? 'Engine panic' : `Engine error (${code})`;
      const line = `${label} @ ${payload?.location}: ${payload?.message}`;
      this.setStatus(line, true);
      this.showToast(`${label}: ${payload?.message}`);
      void trackUIError(code, line);
    },
    reportSeqGap(_prev: number, _next: number) {
      const now = Date.now();
      if (now - this.lastSeqGapToastTs <= GAP_TOAST_MS) return;
      this.lastSeqGapToastTs = now;
      this.showToast(GAP_TOAST);
    },
  },
});
