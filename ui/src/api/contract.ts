// Reply contracts: the shapes the page relies on in a few native replies and events. A value
// that breaks its contract is logged and reported, then used as received, so a native change
// shows up in the log instead of stopping the page.

import { z } from 'zod';
import { pieceClock } from '../util/pieces';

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
  skipped_reasons: z.array(str).optional(),
});

export const DeleteResultContract = z.object({
  deleted: count,
  failed: z.array(str),
});

export const DeleteProgressContract = z.object({
  done: count,
  total: count,
});

/** Sends one error report without ever rejecting (the page's `trackUIError`). */
export type ErrorReporter = (code: string, context: string) => Promise<void>;

// The error reporter sends through the command client, which checks a reply here: it is
// handed in at start-up rather than imported. Until then a violation is only logged.
let reportError: ErrorReporter = async () => {};

export function setContractReporter(report: ErrorReporter): void {
  reportError = report;
}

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

/** Logs and reports a violation; the caller goes on with the value as received. */
function reportViolation(label: ContractLabel, issues: readonly z.core.$ZodIssue[], value: unknown): void {
  const text = `[contract] ${label} violated: ${describeIssues(issues)}`;
  console.error(text, value);
  void reportError('contract', `${label}: ${text.slice(0, 200)}`);
}

/**
 * Checks a value against its contract. On success returns the checked copy (keys the
 * contract does not list are dropped); on failure logs and reports the violation and returns
 * the value as received.
 */
export function checkContract<T>(label: ContractLabel, schema: z.ZodType, value: T): T {
  const result = schema.safeParse(value);
  if (result.success) return result.data as T;
  reportViolation(label, result.error.issues, value);
  return value;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** Elements of a long list checked in one go between two looks at the piece clock. */
const CHECK_SLICE = 250;

/**
 * Whether a checked copy holds exactly what the value held: then the value itself serves as
 * the copy (a big reply's copy would double what the page keeps, and its collection time).
 */
function sameAsChecked(value: unknown, checked: unknown): boolean {
  if (value === checked) return true;
  if (Array.isArray(value)) {
    if (!Array.isArray(checked) || checked.length !== value.length) return false;
    for (let i = 0; i < value.length; i++) if (!sameAsChecked(value[i], checked[i])) return false;
    return true;
  }
  if (!isRecord(value) || !isRecord(checked)) return Object.is(value, checked);
  // The same members in the same order.
  const keys = Object.keys(value);
  const checkedKeys = Object.keys(checked);
  if (keys.length !== checkedKeys.length) return false;
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i]!;
    if (k !== checkedKeys[i] || !sameAsChecked(value[k], checked[k])) return false;
  }
  return true;
}

/**
 * The same check as `checkContract`, with the same answer and the same report, made in pieces
 * that leave the page its turns: the long lists under `listKeys` (array fields of an object
 * contract) a slice at a time, then the other fields. A value whose lists are not lists is
 * checked in one go.
 */
export async function checkContractInPieces<T>(
  label: ContractLabel,
  schema: z.ZodObject,
  value: T,
  listKeys: readonly string[],
): Promise<T> {
  if (!isRecord(value) || listKeys.some((k) => !Array.isArray(value[k]))) return checkContract(label, schema, value);
  const clock = pieceClock();
  const issuesOf = new Map<PropertyKey, z.core.$ZodIssue[]>();
  const checkedLists = new Map<string, unknown[]>();
  for (const key of listKeys) {
    const slices = z.array((schema.shape[key] as z.ZodArray).element);
    const list = value[key] as unknown[];
    const checked: unknown[] = [];
    const issues: z.core.$ZodIssue[] = [];
    for (let at = 0; at < list.length; at += CHECK_SLICE) {
      const slice = list.slice(at, at + CHECK_SLICE);
      const result = slices.safeParse(slice);
      if (result.success) {
        result.data.forEach((item, i) => checked.push(sameAsChecked(slice[i], item) ? slice[i] : item));
      } else {
        for (const issue of result.error.issues) {
          const [index, ...rest] = issue.path;
          issues.push({ ...issue, path: [key, at + Number(index), ...rest] });
        }
      }
      if (clock.due()) await clock.pause();
    }
    issuesOf.set(key, issues);
    checkedLists.set(key, checked);
  }
  // The other fields, checked by the contract itself with the lists standing empty.
  const emptied: Record<string, unknown> = { ...value };
  for (const key of listKeys) emptied[key] = [];
  const others = schema.safeParse(emptied);
  if (!others.success) {
    for (const issue of others.error.issues) {
      const top = issue.path[0] ?? '';
      issuesOf.set(top, [...(issuesOf.get(top) ?? []), issue]);
    }
  }
  // Issues in the contract's field order, as the check in one go lists them.
  const issues = Object.keys(schema.shape).flatMap((k) => issuesOf.get(k) ?? []);
  if (issues.length > 0 || !others.success) {
    reportViolation(label, issues.length > 0 ? issues : (others.error?.issues ?? []), value);
    return value;
  }
  const data = others.data as Record<string, unknown>;
  for (const [key, checked] of checkedLists) data[key] = checked;
  return data as T;
}
