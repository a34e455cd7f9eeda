import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ZodType } from 'zod';
import { installTestShell, settle } from '../testSupport';
import type { FakeShell } from '../shellFake';
import {
  checkContract,
  DeleteProgressContract,
  DeleteResultContract,
  ScanOutputContract,
  type ContractLabel,
} from './contract';
import { nativeApi } from './nativeApi';

const photo = (path: string) => ({ path, size: 10, modified_secs: 1700000000, extension: 'jpg' });

/** A scan reply that keeps its contract. */
function scanReply(): Record<string, unknown> {
  return {
    files: [photo('/p/a.jpg'), photo('/p/b.jpg')],
    groups: [{ photos: [photo('/p/a.jpg'), photo('/p/b.jpg')], reclaimable_bytes: 10, auto_marked: false, algo: 'blake3' }],
    file_count: 2,
    group_count: 1,
    skipped: 0,
    scan_ms: 12,
    hash_ms: 3,
    profiling: [],
    config: { similarity_threshold: 0.85, future_key: [1] },
    pipeline_report: null,
    notice: null,
    session_id: '0123456789abcdef',
  };
}

const without = (o: Record<string, unknown>, key: string) => {
  const copy = { ...o };
  delete copy[key];
  return copy;
};

let fake: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  fake = installTestShell();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

const errorReports = () => fake.calls.filter((c) => c.cmd === 'telemetry_error').map((c) => c.args);

describe('a value that breaks its contract is reported and used as received', () => {
  const cases: { name: string; label: ContractLabel; schema: ZodType; value: unknown; paths: string[] }[] =
    [
      { name: 'missing notice', label: 'scan_folder reply', schema: ScanOutputContract, value: without(scanReply(), 'notice'), paths: ['notice'] },
      { name: 'missing required any-key', label: 'scan_folder reply', schema: ScanOutputContract, value: without(scanReply(), 'config'), paths: ['config'] },
      { name: 'negative count', label: 'delete_to_trash reply', schema: DeleteResultContract, value: { deleted: -1, failed: [] }, paths: ['deleted'] },
      { name: 'fractional count', label: 'delete_progress', schema: DeleteProgressContract, value: { done: 1.5, total: 3 }, paths: ['done'] },
      { name: 'count beyond 2^53-1', label: 'delete_progress', schema: DeleteProgressContract, value: { done: 1, total: 2 ** 53 }, paths: ['total'] },
      { name: 'not an object', label: 'delete_to_trash reply', schema: DeleteResultContract, value: 'oops', paths: ['<root>'] },
      { name: 'null reply', label: 'scan_folder reply', schema: ScanOutputContract, value: null, paths: ['<root>'] },
      {
        name: 'nested field and a second issue',
        label: 'scan_folder reply',
        schema: ScanOutputContract,
        value: { ...scanReply(), scan_ms: -1, groups: [{ photos: [photo('/a'), { ...photo('/b'), path: 7 }], reclaimable_bytes: 1, auto_marked: false, algo: '' }] },
        paths: ['groups.0.photos.1.path', 'scan_ms'],
      },
    ];

  it.each(cases)('$name', async ({ label, schema, value, paths }) => {
    const out = checkContract(label, schema, value);
    expect(out).toBe(value);

    expect(consoleError).toHaveBeenCalledTimes(1);
    const [text, logged] = consoleError.mock.calls[0]!;
    expect(logged).toBe(value);
    expect(text).toMatch(new RegExp(`^\\[contract\\] ${label} violated: `));
    const issues = String(text).slice(`[contract] ${label} violated: `.length).split('; ');
    expect(issues.map((i) => i.slice(0, i.indexOf(': '))).sort()).toEqual([...paths].sort());

    await settle();
    expect(errorReports()).toEqual([{ errorCode: 'contract', context: `${label}: ${String(text).slice(0, 200)}` }]);
  });
});

describe('a value that keeps its contract comes back as a checked copy', () => {
  it('drops keys the contract does not list, keeps session_id and keys inside any-fields', () => {
    const reply = { ...scanReply(), extra: 1, files: [{ ...photo('/p/a.jpg'), unknown: true }] };
    const out = checkContract('scan_folder reply', ScanOutputContract, reply) as Record<string, unknown>;
    expect(out).not.toHaveProperty('extra');
    expect((out.files as object[])[0]).not.toHaveProperty('unknown');
    expect(out.session_id).toBe('0123456789abcdef');
    expect(out.config).toEqual({ similarity_threshold: 0.85, future_key: [1] });
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('admits absent optional keys and nulls where allowed', () => {
    const reply = without({ ...scanReply(), notice: 'partial', pipeline_report: null }, 'session_id');
    expect(checkContract('scan_folder reply', ScanOutputContract, reply)).toEqual(reply);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('deleteToTrash checks its reply', () => {
  it('resolves with the reply as received when it breaks the contract', async () => {
    fake.on('delete_to_trash', () => ({ deleted: -1, failed: [] }));
    await expect(nativeApi.deleteToTrash(['/p/a.jpg'], true, ['/p'])).resolves.toEqual({ deleted: -1, failed: [] });
    expect(String(consoleError.mock.calls[0]?.[0])).toContain('deleted: ');
  });

  it('strips unknown keys from a good reply', async () => {
    fake.on('delete_to_trash', () => ({ deleted: 1, failed: [], note: 'x' }));
    await expect(nativeApi.deleteToTrash(['/p/a.jpg'], true, ['/p'])).resolves.toEqual({ deleted: 1, failed: [] });
  });
});

it('a failing report does not disturb the caller', async () => {
  fake.on('telemetry_error', () => {
    throw 'bridge down';
  });
  const unhandled = vi.fn();
  process.on('unhandledRejection', unhandled);
  expect(checkContract('delete_progress', DeleteProgressContract, { done: -1, total: 1 })).toEqual({ done: -1, total: 1 });
  await settle();
  process.off('unhandledRejection', unhandled);
  expect(unhandled).not.toHaveBeenCalled();
});
