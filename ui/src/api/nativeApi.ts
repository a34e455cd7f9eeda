// The page's command client: one method per native command the page calls. It adds no
// time-out, queue, cache or error handling: each method returns the shell's promise as it is,
// except deleteToTrash, which checks its reply.

import { invoke } from './shell';
import { checkContract, DeleteResultContract } from './contract';
import type {
  ActionHistoryEntry,
  BestEngine,
  CacheInfo,
  Config,
  CrashInfo,
  DeleteResult,
  EngineScore,
  KeepDecisionHit,
  LogLine,
  OpEntry,
  ScanCostEstimate,
  ScanOutput,
  ScanSessionData,
  ScanSessionMeta,
  SimilarityGroup,
  UpdateInfo,
} from './types';

export type CacheScope = 'hash' | 'thumbs' | 'all';

/** Calls a command with its argument object; keys whose value is undefined are left out. */
function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const sent: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) sent[k] = v;
  return invoke<T>(cmd, sent);
}

export const nativeApi = {
  scanFolder: (folder: string, configJson: string) =>
    call<ScanOutput>('scan_folder', { folder, configJson }),
  listScanSessions: () => call<ScanSessionMeta[]>('list_scan_sessions'),
  loadScanSession: (id: string) => call<ScanSessionData | null>('load_scan_session', { id }),
  saveScanSessionState: (id: string, keeps: number[][], removed: string[]) =>
    call<null>('save_scan_session_state', { id, keeps, removed }),
  deleteScanSession: (id: string) => call<null>('delete_scan_session', { id }),
  loadKeepDecisions: (folder: string, photos: [string, number][]) =>
    call<KeepDecisionHit[]>('load_keep_decisions', { folder, photos }),
  saveKeepDecisions: (folder: string, decisions: [string, number, boolean][]) =>
    call<null>('save_keep_decisions', { folder, decisions }),
  forgetKeepDecisions: (folder: string) => call<number>('forget_keep_decisions', { folder }),
  exportCsv: (groups: SimilarityGroup[], keepSets: number[][], includeGps: boolean) =>
    call<string>('export_csv', { groups, keepSets, includeGps }),
  exportScanReport: (folder: string, groups: SimilarityGroup[], keepSets: number[][]) =>
    call<string>('export_scan_report', { folder, groups, keepSets }),
  deleteToTrash: (paths: string[], confirm: boolean, roots: string[]) =>
    call<DeleteResult>('delete_to_trash', { paths, confirm, roots }).then((reply) =>
      checkContract('delete_to_trash reply', DeleteResultContract, reply),
    ),
  trashRestore: (originalPath: string) => call<null>('trash_restore', { originalPath }),
  listActionHistory: () => call<ActionHistoryEntry[]>('list_action_history'),
  exportActionHistoryCsv: () => call<string>('export_action_history_csv'),
  loadThumbnail: (path: string, maxPx: number) => call<string>('load_thumbnail', { path, maxPx }),
  loadFullImage: (path: string) => call<string>('load_full_image', { path }),
  loadConfig: () => call<Config>('load_config'),
  saveConfig: (config: Config) => call<null>('save_config', { config }),
  openExternal: (url: string) => call<null>('open_external', { url }),
  openMailto: (to: string, subject: string, body: string) =>
    call<null>('open_mailto', { to, subject, body }),
  clearCache: (scope: CacheScope) => call<number>('clear_cache', { scope }),
  cacheInfo: () => call<CacheInfo>('cache_info'),
  estimateScanCost: (folder: string) => call<ScanCostEstimate>('estimate_scan_cost', { folder }),
  getDataDir: () => call<string>('get_data_dir'),
  getAppVersion: () => call<string>('get_app_version'),
  checkUpdate: () => call<UpdateInfo>('check_update'),
  cancelScan: () => call<null>('cancel_scan'),
  opsStatus: () => call<OpEntry[]>('ops_status'),
  readLogs: (level: string, keyword: string, limit: number) =>
    call<LogLine[]>('read_logs', { level, keyword, limit }),
  clearLogs: () => call<null>('clear_logs'),
  getLastCrash: () => call<CrashInfo | null>('get_last_crash'),
  clearLastCrash: () => call<null>('clear_last_crash'),
  submitCrashFeedback: (
    eventId: string,
    name: string | null,
    email: string | null,
    comment: string,
  ) => call<null>('submit_crash_feedback', { eventId, name, email, comment }),
  windowMinimize: () => call<null>('window_minimize'),
  windowMaximize: () => call<null>('window_maximize'),
  windowClose: () => call<null>('window_close'),
  listBestEngines: () => call<BestEngine[]>('list_best_engines'),
  tryDiffEngine: (photos: string[], engineId: string) =>
    call<EngineScore[]>('try_diff_engine', { photos, engineId }),
  setUserOverrides: (overrides: [string, boolean][]) =>
    call<null>('set_user_overrides', { overrides }),
  telemetryCapture: (event: string, props: Record<string, string>) =>
    call<null>('telemetry_capture', { event, props }),
  telemetryError: (errorCode: string, context: string) =>
    call<null>('telemetry_error', { errorCode, context }),
  /** `start` is left out when the folder box is empty. */
  pickFolder: (start?: string) =>
    call<string | null>('pick_folder', { start: start === '' ? undefined : start }),
  trackKeepChanged: () => call<null>('track_keep_changed'),
};

export type NativeApi = typeof nativeApi;
