// The records that cross the bridge, as the native side writes them (snake_case keys).
// Fields the native side may leave out on input are optional here too.

/** The settings record. */
export interface Config {
  similarity_threshold: number;
  exclude_folders: string[];
  supported_extensions: string[];
  auto_suggest_keep: boolean;
  auto_mark_threshold: number;
  telemetry_enabled: boolean;
  telemetry_consent_shown: boolean;
  include_subfolders: boolean;
  last_folder: string | null;
  pick_strategy: string;
  max_workers: number | null;
  feedback_formspree_id: string;
  keep_count: number;
  /** A fraction of a group (0.2 keeps the best fifth); 0 means keep_count applies. */
  keep_ratio: number;
  config_version: number;
}

export interface GeoPoint {
  lat: number;
  lon: number;
  alt_m?: number | null;
}

export interface PhotoFile {
  path: string;
  size: number;
  modified_secs: number;
  extension: string;
  captured_at?: string | null;
  gps?: GeoPoint | null;
  blake3?: string | null;
  iso?: number | null;
  shutter_secs?: number | null;
  fnumber?: number | null;
  width?: number | null;
  height?: number | null;
  tech_score?: number | null;
  aesthetic_score?: number | null;
  composite_score?: number | null;
  recommended?: boolean;
  cluster_id?: number | null;
}

export interface BurstInfo {
  photo_count: number;
  span_secs: number;
  avg_gap_secs: number;
}

export interface BestPickDetails {
  strategy: string;
  score: number;
  sharpness: number;
  exposure: number;
  reason: string;
  face_count: number;
  face_confidence: number;
}

export interface SimilarityGroup {
  photos: PhotoFile[];
  reclaimable_bytes: number;
  burst?: BurstInfo | null;
  auto_marked: boolean;
  geo_place?: string | null;
  best_details?: BestPickDetails | null;
  cluster_id?: number | null;
  algo: string;
}

export interface PhaseTiming {
  name: string;
  millis: number;
  count: number;
}

export interface ScanOutput {
  files: PhotoFile[];
  groups: SimilarityGroup[];
  file_count: number;
  group_count: number;
  skipped: number;
  skipped_paths?: string[];
  /** Why each of `skipped_paths` was left out, in plain words (absent from older results). */
  skipped_reasons?: string[];
  scan_ms: number;
  hash_ms: number;
  profiling: PhaseTiming[];
  config: Config;
  pipeline_report: unknown;
  notice: string | null;
  session_id?: string;
}

export interface ScanProgress {
  stage: string;
  done: number;
  total: number;
  reclaimable_bytes?: number;
  skipped?: number;
  eta_sec?: number | null;
}

export interface ScanManifest {
  file_count: number;
  total_bytes: number;
  date_min: number | null;
  date_max: number | null;
  skipped: number;
}

export interface ScanDone {
  file_count: number;
  group_count: number;
  reclaimable_bytes: number;
}

export interface EngineError {
  code: string;
  message: string;
  location: string;
  ts: number;
}

export interface DeleteProgress {
  done: number;
  total: number;
}

export interface TransferProgress {
  completed: number;
  total: number;
}

export interface OpEntry {
  job_id: string;
  op: string;
  status: 'running' | 'done' | 'failed' | 'cancelled' | string;
  stage: string;
  ts_ms: number;
  done: number;
  total: number;
  reclaimable_bytes: number;
  detail: string;
}

/** One state event as the native side sends it. */
export interface CoreEvent {
  kind: string;
  payload: unknown;
}

/** The payload of every "state" shell event. */
export interface CoreEventEnvelope {
  seq: number;
  ts: number;
  event: CoreEvent;
}

export interface CrashInfo {
  ts: string;
  message: string;
  location: string;
  version: string;
  event_id?: string | null;
}

export interface UpdateInfo {
  current: string;
  latest?: string | null;
  url?: string | null;
  notes_url?: string | null;
  update_available?: boolean;
  managed_externally?: boolean;
}

export interface CacheInfo {
  cache_dir: string;
  total_bytes: number;
  db_path: string;
  db_bytes: number;
  hash_algo_version: number;
  /** Our databases found damaged and set aside ("<name>.damaged-…"), kept for recovery. */
  damaged_files?: string[];
}

export interface ScanCostEstimate {
  total_files: number;
  cached_files: number;
  mode: 'cold' | 'partial' | 'warm' | string;
}

export interface ScanSessionMeta {
  id: string;
  folder: string;
  file_count: number;
  group_count: number;
  reclaimable_bytes: number;
  skipped: number;
  created_ts: number;
}

export interface ScanSessionData {
  meta: ScanSessionMeta;
  output: ScanOutput;
  keeps: number[][];
  removed: string[];
}

export interface KeepDecisionHit {
  path: string;
  keep: boolean;
}

export interface EngineScore {
  path: string;
  score: number | null;
  recommended: boolean;
  /** On the recommended photo, when a rule rather than its score picked it ("original: earliest copy"). */
  reason?: string | null;
}

export interface BestEngine {
  id: string;
  name: string;
  desc: string;
  strategy: string;
  default: boolean;
}

export interface ActionHistoryEntry {
  moved_ts: string;
  path: string;
}

export interface DeleteResult {
  deleted: number;
  failed: string[];
}

export interface LogLine {
  ts: string;
  level: string;
  module: string;
  message: string;
  secs: number;
}
