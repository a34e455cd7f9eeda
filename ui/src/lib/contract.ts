// Reply contracts: the shapes the page relies on in a few native replies and events. A value
// that breaks its contract is logged and reported, then used as received, so a native change
// shows up in the log instead of stopping the page.

import { z } from 'zod';
import { trackUIError } from './track';

// Field rules.
const str = z.string();
/** A finite number (JSON numbers are; NaN and infinities are refused). */
const num = z.number();
/** A whole number from 0 up to 2^53 - 1 (int() holds numbers to the safe range). */
const count = z.number().int().min(0);
const nonNegative = z.number().min(0);
/** Any JSON value, null included, but the key must be present (an object key of unknown() is required). */
const present = z.unknown();
/** Any JSON value, or absent. */
const anything = z.unknown().optional();
const numOrNull = num.nullable().optional();

export const PhotoFileContract = z.object({
  path: str,
  size: num,
  modified_secs: num,
  extension: str,
  captured_at: str.nullable().optional(),
  gps: anything,
  blake3: str.nullable().optional(),
  iso: numOrNull,
  shutter_secs: numOrNull,
  fnumber: numOrNull,
  width: numOrNull,
  height: numOrNull,
  tech_score: numOrNull,
  aesthetic_score: numOrNull,
  composite_score: numOrNull,
  recommended: z.boolean().optional(),
  cluster_id: numOrNull,
});

export const SimilarityGroupContract = z.object({
  photos: z.array(PhotoFileContract),
  reclaimable_bytes: num,
  burst: anything,
  auto_marked: z.boolean(),
  geo_place: str.nullable().optional(),
  best_details: anything,
  cluster_id: numOrNull,
  algo: str,
});

export const ScanOutputContract = z.object({
  files: z.array(PhotoFileContract),
  groups: z.array(SimilarityGroupContract),
  file_count: count,
  group_count: count,
  skipped: count,
  skipped_paths: z.array(str).optional(),
  scan_ms: nonNegative,
  hash_ms: nonNegative,
  profiling: z.array(anything),
  config: present,
  pipeline_report: present,
  notice: str.nullable(),
  session_id: str.optional(),
});

export const DeleteResultContract = z.object({
  deleted: count,
  failed: z.array(str),
});

export const DeleteProgressContract = z.object({
  done: count,
  total: count,
});

/** Contract labels, as they appear in the violation text and the report. */
export type ContractLabel = 'scan_folder reply' | 'delete_to_trash reply' | 'delete_progress';

/** "path: message" per issue, joined by "; "; the path is "<root>" for the value itself. */
function describeIssues(issues: readonly z.core.$ZodIssue[]): string {
  return issues
    .map((issue) => {
      const path = issue.path.length ? issue.path.map(String).join('.') : '<root>';
      return `${path}: ${issue.message}`;
    })
    .join('; ');
}

/**
 * Checks a value against its contract. On success returns the checked copy (keys the
 * contract does not list are dropped); on failure logs and reports the violation and returns
 * the value as received.
 */
export function checkContract<T>(label: ContractLabel, schema: z.ZodType, value: T): T {
  const result = schema.safeParse(value);
  if (result.success) return result.data as T;
  const text = `[contract] ${label} violated: ${describeIssues(result.error.issues)}`;
  console.error(text, value);
  void trackUIError('contract', `${label}: ${text.slice(0, 200)}`);
  return value;
}
