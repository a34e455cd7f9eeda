// Fixed values shared across the page: the fallback settings record and display labels.

import type { Config } from '../api/types';

/** The feedback form's identifier is a build setting (VITE_FEEDBACK_FORM_ID); empty by default. */
export const FEEDBACK_FORM_ID: string = import.meta.env.VITE_FEEDBACK_FORM_ID ?? '';

/** Operating-system name sent with feedback. */
export const OS_NAME = 'Linux';

export const SUPPORTED_EXTENSIONS = [
  'jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tiff', 'tif', 'heic', 'heif',
  'avif', 'avifs', 'raw', 'dng', 'cr2', 'nef', 'arw',
] as const;

/** The settings the page uses while the native ones cannot be read; a fresh copy each call. */
export function pageDefaultConfig(): Config {
  return {
    similarity_threshold: 0.85,
    exclude_folders: [],
    supported_extensions: [...SUPPORTED_EXTENSIONS],
    auto_suggest_keep: true,
    auto_mark_threshold: 0.95,
    telemetry_enabled: false,
    telemetry_consent_shown: false,
    include_subfolders: true,
    last_folder: null,
    pick_strategy: 'sharpness_combined',
    max_workers: null,
    feedback_formspree_id: FEEDBACK_FORM_ID,
    keep_count: 1,
    keep_ratio: 0,
    config_version: 2,
  };
}

/** Scan stage labels by native stage id. */
export const STAGE_LABELS: Readonly<Record<string, string>> = {
  walk: 'Walking…',
  meta: 'Reading metadata…',
  hash: 'Hashing files…',
  cluster: 'Grouping similar…',
  score: 'Scoring quality…',
  done: 'Finalizing…',
};

/** The label of a stage id; a value without a label (such as "Preparing…") is shown as it is. */
export function stageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? stage;
}

/** Keep-strategy labels by strategy id. */
export const STRATEGY_LABELS: Readonly<Record<string, string>> = {
  largest_file: 'Largest file',
  sharpness_laplacian: 'Sharpest (Laplacian)',
  sharpness_tenengrad: 'Sharpest (Tenengrad)',
  sharpness_fft: 'Sharpest (FFT)',
  sharpness_combined: 'Combined sharpness',
  group_medoid: 'Group medoid',
  quality_ai: 'AI quality (composite)',
  preserve_original: 'Preserve original',
};

/** The label of a strategy id; an empty or unknown id reads as "largest_file". */
export function strategyLabel(id: string | null | undefined): string {
  return (id && STRATEGY_LABELS[id]) || STRATEGY_LABELS.largest_file!;
}

/** Profiling phase labels by phase name. */
export const PROFILING_LABELS: Readonly<Record<string, string>> = {
  'scan.walk': 'Walk',
  'scan.metadata': 'Metadata',
  'scan.exif': 'EXIF',
  'group.hash_decode': 'Decode+dHash',
  'group.sort_union': 'Sort+Union',
  'group.strategy': 'Pick scoring',
  'group.auto_mark': 'Auto-mark',
  'group.output': 'Output',
};
