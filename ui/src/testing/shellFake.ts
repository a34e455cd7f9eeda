// A stand-in for the native shell: the same `window.__zeph` surface, answering every command
// the page calls from a small in-memory state. Tests drive it (failures, events); the browser
// harness loads the built page with it (`?fake-shell`). Replies travel as JSON copies, and
// failures as plain strings (a failure with a kind as the bridge's `{error, kind}`), as over the
// real bridge.

import { pageDefaultConfig } from '../format/defaults';
import type { Config, CoreEventEnvelope, CrashInfo, LogLine } from '../api/types';
import type { ZephBridge } from '../api/shell';

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeShellOptions {
  version?: string;
  /** Settings the fake's load_config answers (the native defaults otherwise). */
  config?: Partial<Config>;
  /** The crash record get_last_crash answers. */
  crash?: CrashInfo | null;
  /**
   * Replaces the answer of single commands; a handler that throws a text (or a bridgeFailure)
   * rejects with it.
   */
  handlers?: Record<string, FakeHandler>;
}

export interface FakeShell extends ZephBridge {
  /** Every call in order, with the argument object as the page sent it. */
  readonly calls: FakeCall[];
  /** Replaces one command's handler. */
  on(cmd: string, handler: FakeHandler): void;
  /** Delivers a shell event to its listeners. */
  emit(name: string, payload: unknown): void;
  /** Delivers a "state" envelope; seq defaults to the previous one plus one. */
  emitState(kind: string, payload: unknown, seq?: number): void;
  listenerCount(name: string): number;
}

const clone = <T>(v: T): T => (v === undefined ? (null as T) : JSON.parse(JSON.stringify(v)));

/** What the bridge rejects with for a failure whose kind the application named. */
export interface BridgeFailure {
  readonly error: string;
  readonly kind: string;
}

/** A failure with a kind, for a handler to throw, as the bridge hands it to the page. */
export const bridgeFailure = (error: string, kind: string): BridgeFailure => Object.freeze({ error, kind });

const isBridgeFailure = (e: unknown): e is BridgeFailure =>
  typeof e === 'object' && e !== null && typeof (e as BridgeFailure).error === 'string' && typeof (e as BridgeFailure).kind === 'string';

const asFailure = (e: unknown): string | BridgeFailure =>
  typeof e === 'string' ? e : isBridgeFailure(e) ? bridgeFailure(e.error, e.kind) : String(e);

const ENGINES = [
  ['quality_ai', 'AI quality (composite)', 'QualityAI'],
  ['preserve_original', 'Preserve original', 'PreserveOriginal'],
  ['sharpness_combined', 'Combined sharpness', 'SharpnessCombined'],
  ['sharpness_laplacian', 'Sharpest (Laplacian)', 'SharpnessLaplacian'],
  ['sharpness_tenengrad', 'Sharpest (Tenengrad)', 'SharpnessTenengrad'],
  ['sharpness_fft', 'Sharpest (FFT)', 'SharpnessFftHighFreq'],
  ['group_medoid', 'Group medoid', 'GroupMedoid'],
  ['largest_file', 'Largest file', 'LargestFile'],
] as const;

const SAMPLE_LOG: LogLine[] = [
  { ts: '2024-05-01T10:00:02.120Z', level: 'INFO', module: 'zeph_app::setup', message: 'setup complete', secs: 1714557602 },
  { ts: '2024-05-01T10:00:01.004Z', level: 'INFO', module: 'zeph_core::log', message: 'log started', secs: 1714557601 },
];

export function createFakeShell(options: FakeShellOptions = {}): FakeShell {
  const version = options.version ?? '1.1.2';
  let config: Config = { ...pageDefaultConfig(), feedback_formspree_id: '', ...options.config };
  let crash: CrashInfo | null = options.crash ?? null;
  let maximized = false;
  let lastSeq = -1;
  const calls: FakeCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const handlers: Record<string, FakeHandler> = {
    load_config: () => config,
    save_config: (a) => {
      config = a.config as Config;
      return null;
    },
    get_app_version: () => version,
    get_data_dir: () => '/home/user/.local/share/Varnel.tidewright.cleaner',
    get_last_crash: () => crash,
    clear_last_crash: () => {
      crash = null;
      return null;
    },
    telemetry_capture: () => null,
    telemetry_error: () => null,
    track_keep_changed: () => null,
    read_logs: () => SAMPLE_LOG,
    clear_logs: () => null,
    ops_status: () => [],
    cancel_scan: () => null,
    cache_info: () => ({
      cache_dir: '/home/user/.local/share/Varnel.tidewright.cleaner/cache',
      total_bytes: 0,
      db_path: '/home/user/.local/share/Varnel.tidewright.cleaner/cache/zeph.db',
      db_bytes: 0,
      hash_algo_version: 4,
      damaged_files: [],
    }),
    clear_cache: () => 0,
    check_update: () => ({
      current: version,
      latest: version,
      url: null,
      notes_url: null,
      update_available: false,
      managed_externally: false,
    }),
    list_best_engines: () =>
      ENGINES.map(([id, name, strategy]) => ({ id, name, desc: '', strategy, default: id === 'quality_ai' })),
    window_minimize: () => null,
    window_maximize: () => {
      maximized = !maximized;
      return null;
    },
    window_close: () => null,
    'shell:is_maximized': () => maximized,
    'shell:start_dragging': () => null,
    pick_folder: () => null,
    open_external: () => null,
    open_mailto: () => null,
    list_scan_sessions: () => [],
    load_scan_session: () => null,
    save_scan_session_state: () => null,
    delete_scan_session: () => null,
    load_keep_decisions: () => [],
    save_keep_decisions: () => null,
    forget_keep_decisions: () => 0,
    list_action_history: () => [],
    export_action_history_csv: () => '/home/user/Downloads/Tidewright-action-history-0.csv',
    export_csv: () => '/home/user/Downloads/Tidewright-review.csv',
    export_scan_report: () => '/home/user/Downloads/Tidewright-review.html',
    estimate_scan_cost: () => ({ total_files: 0, cached_files: 0, mode: 'cold' }),
    set_user_overrides: () => null,
    try_diff_engine: () => [],
    trash_restore: () => null,
    delete_to_trash: (a) => ({ deleted: (a.paths as unknown[]).length, failed: [] }),
    load_thumbnail: () => Promise.reject('thumbnail unavailable in the fake shell'),
    load_full_image: () => Promise.reject('preview unavailable in the fake shell'),
    submit_crash_feedback: () => null,
    scan_folder: () => Promise.reject('scanning is unavailable in the fake shell'),
    ...options.handlers,
  };

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    const h = handlers[cmd];
    if (h) return h(args);
    throw cmd.startsWith('shell:') ? `shell function ${cmd} not allowed` : `unknown command: ${cmd}`;
  };

  const emit = (name: string, payload: unknown) => {
    for (const fn of [...(listeners.get(name) ?? [])]) fn(clone(payload));
  };

  return {
    version,
    calls,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      return Promise.resolve()
        .then(() => answer(cmd, clone(args)))
        .then(clone, (e: unknown) => Promise.reject(asFailure(e)));
    },
    listen(name, handler) {
      const set = listeners.get(name) ?? new Set();
      set.add(handler);
      listeners.set(name, set);
      return () => set.delete(handler);
    },
    on(cmd, handler) {
      handlers[cmd] = handler;
    },
    emit,
    emitState(kind, payload, seq) {
      lastSeq = seq ?? lastSeq + 1;
      const envelope: CoreEventEnvelope = { seq: lastSeq, ts: Date.now(), event: { kind, payload } };
      emit('state', envelope);
    },
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
  };
}

/** Puts a fake in place of the shell unless a real one is there; returns the shell in use. */
export function installFakeShell(win: Window, options: FakeShellOptions = {}): ZephBridge {
  if (!win.__zeph) win.__zeph = createFakeShell(options);
  return win.__zeph;
}

/**
 * Fake-shell options from the page address, e.g. "?fake-shell=consent,crash": "consent" leaves
 * consent unasked, "crash" leaves a crash record, "telemetry" turns telemetry on.
 */
export function fakeOptionsFromQuery(query: string): FakeShellOptions {
  const flags = new Set((new URLSearchParams(query).get('fake-shell') ?? '').split(',').filter(Boolean));
  return {
    config: { telemetry_consent_shown: !flags.has('consent'), telemetry_enabled: flags.has('telemetry') },
    crash: flags.has('crash')
      ? {
          ts: '2024-05-01T09:58:41Z',
          message: 'index out of bounds',
          location: 'zeph-core/src/pipeline/run.cpp:212',
          version: '1.1.2',
          event_id: '5f1c0e6a2b7d4e0f9a3c8b1d2e4f6a7b',
        }
      : null,
  };
}
