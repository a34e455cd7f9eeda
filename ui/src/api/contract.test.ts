import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ZodType } from 'zod';
import { installTestShell, settle } from '../testing/testSupport';
import type { FakeShell } from '../testing/shellFake';
import {
  checkContract,
  checkContractInPieces,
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

describe('the check in pieces gives the answer and the report of the check in one go', () => {
  // Seeded replies of up to 300 photos, some broken in up to three places.
  const seed = 20_241_215;
  let state = seed;
  const rand = () => {
    state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
    return state / 2 ** 31;
  };
  const pick = <T>(items: readonly T[]): T => items[Math.floor(rand() * items.length)]!;
  const randomPhoto = (i: number) => ({
    ...photo(`/p/${i}.jpg`),
    ...(rand() < 0.5 ? { captured_at: rand() < 0.5 ? null : '2021-07-14T10:22:31' } : {}),
    ...(rand() < 0.3 ? { width: 4032, height: 3024, recommended: rand() < 0.5 } : {}),
    ...(rand() < 0.1 ? { extra: 'dropped' } : {}),
  });
  const breakers: ((r: Record<string, unknown>) => void)[] = [
    (r) => {
      const files = r.files as Record<string, unknown>[];
      if (files.length > 0) files[Math.floor(rand() * files.length)]!.size = 'big';
    },
    (r) => {
      const files = r.files as Record<string, unknown>[];
      if (files.length > 0) delete files[Math.floor(rand() * files.length)]!.path;
    },
    (r) => {
      const groups = r.groups as Record<string, unknown>[];
      if (groups.length > 0) (groups[Math.floor(rand() * groups.length)]!.photos as unknown[]).push({ path: 3 });
    },
    (r) => {
      const groups = r.groups as Record<string, unknown>[];
      if (groups.length > 0) groups[Math.floor(rand() * groups.length)]!.auto_marked = 'yes';
    },
    (r) => void (r.scan_ms = -1),
    (r) => void delete r.notice,
    (r) => void (r.file_count = 1.5),
    (r) => void (r.session_id = 7),
  ];
  const randomReply = (): Record<string, unknown> => {
    const files = Array.from({ length: Math.floor(rand() * 300) }, (_, i) => randomPhoto(i));
    const groups = Array.from({ length: Math.floor(rand() * 90) }, (_, g) => ({
      photos: files.slice(g * 2, g * 2 + 2 + Math.floor(rand() * 3)),
      reclaimable_bytes: g,
      auto_marked: rand() < 0.5,
      algo: pick(['blake3', '', 'dhash']),
      ...(rand() < 0.5 ? { cluster_id: g, geo_place: null } : {}),
    }));
    const reply = { ...scanReply(), files, groups, file_count: files.length, group_count: groups.length };
    if (rand() < 0.5) delete (reply as Record<string, unknown>).session_id;
    const broken = rand() < 0.6 ? 1 + Math.floor(rand() * 3) : 0;
    for (let i = 0; i < broken; i++) pick(breakers)(reply);
    return reply;
  };

  it(`on 40 seeded replies (seed ${seed})`, async () => {
    for (let round = 0; round < 40; round++) {
      const reply = randomReply();
      const copy = structuredClone(reply);
      const whole = checkContract('scan_folder reply', ScanOutputContract, reply);
      const wholeLog = consoleError.mock.calls.map((c: unknown[]) => c[0]);
      consoleError.mockClear();
      const pieces = await checkContractInPieces('scan_folder reply', ScanOutputContract, copy, ['files', 'groups']);
      const piecesLog = consoleError.mock.calls.map((c: unknown[]) => c[0]);
      consoleError.mockClear();
      expect(piecesLog, `round ${round}`).toEqual(wholeLog);
      expect(JSON.stringify(pieces), `round ${round}`).toBe(JSON.stringify(whole));
      if (wholeLog.length > 0) expect(pieces, `round ${round}`).toBe(copy);
    }
  });

  it('a reply whose lists are not lists is checked in one go', async () => {
    const reply = { ...scanReply(), files: 'none' };
    await expect(checkContractInPieces('scan_folder reply', ScanOutputContract, reply, ['files', 'groups'])).resolves.toBe(reply);
    expect(String(consoleError.mock.calls[0]?.[0])).toBe(
      '[contract] scan_folder reply violated: files: Invalid input: expected array, received string',
    );
  });
});
