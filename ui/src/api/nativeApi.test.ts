// The client against the application's one command table, so the page and the native
// dispatcher cannot drift apart: names, argument keys and their kinds.

import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, repoPath } from '../testing/testSupport';
import type { FakeShell } from '../testing/shellFake';
import { pageDefaultConfig } from '../format/defaults';
import { nativeApi, type NativeApi } from './nativeApi';

interface TableArg {
  key: string;
  type: string;
  optional?: boolean;
}
interface TableCommand {
  name: string;
  args: TableArg[];
  page: boolean;
}

const table: TableCommand[] = JSON.parse(
  readFileSync(repoPath('zeph-app/src/commands/commands.json'), 'utf8'),
).commands;
const byName = new Map(table.map((c) => [c.name, c]));

const isUint = (max: number) => (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= max;
const isInt = (v: unknown) => Number.isInteger(v);
const isText = (v: unknown) => typeof v === 'string';
const isBool = (v: unknown) => typeof v === 'boolean';
const tuple = (...parts: ((v: unknown) => boolean)[]) => (v: unknown) =>
  Array.isArray(v) && v.length === parts.length && parts.every((p, i) => p(v[i]));
const arrayOf = (p: (v: unknown) => boolean) => (v: unknown) => Array.isArray(v) && v.every(p);
const isObject = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v);

/** What each kind of the table admits. */
const KINDS: Record<string, (v: unknown) => boolean> = {
  text: isText,
  bool: isBool,
  u16: isUint(0xffff),
  u32: isUint(0xffffffff),
  u64: isUint(Number.MAX_SAFE_INTEGER),
  i64: isInt,
  '[text]': arrayOf(isText),
  '[[u64]]': arrayOf(arrayOf(isUint(Number.MAX_SAFE_INTEGER))),
  '[[text,i64]]': arrayOf(tuple(isText, isInt)),
  '[[text,i64,bool]]': arrayOf(tuple(isText, isInt, isBool)),
  '[[text,bool]]': arrayOf(tuple(isText, isBool)),
  '{text}': (v) => isObject(v) && Object.values(v as object).every(isText),
  Config: isObject,
  '[SimilarityGroup]': arrayOf(isObject),
};

const group = { photos: [], reclaimable_bytes: 0, auto_marked: false, algo: '' };

/** One typical call of every method. */
const CALLS: { [K in keyof NativeApi]: (api: NativeApi) => Promise<unknown> } = {
  scanFolder: (a) => a.scanFolder('/photos', '{}'),
  listScanSessions: (a) => a.listScanSessions(),
  loadScanSession: (a) => a.loadScanSession('0123456789abcdef'),
  saveScanSessionState: (a) => a.saveScanSessionState('0123456789abcdef', [[0], [1, 2]], ['/p/a.jpg']),
  deleteScanSession: (a) => a.deleteScanSession('0123456789abcdef'),
  loadKeepDecisions: (a) => a.loadKeepDecisions('/photos', [['/p/a.jpg', 10]]),
  saveKeepDecisions: (a) => a.saveKeepDecisions('/photos', [['/p/a.jpg', 10, true]]),
  forgetKeepDecisions: (a) => a.forgetKeepDecisions('/photos'),
  exportCsv: (a) => a.exportCsv([group], [[0]], false),
  exportScanReport: (a) => a.exportScanReport('/photos', [group], [[0]]),
  deleteToTrash: (a) => a.deleteToTrash(['/photos/b.jpg'], true, ['/photos']),
  trashRestore: (a) => a.trashRestore('/photos/b.jpg'),
  listActionHistory: (a) => a.listActionHistory(),
  exportActionHistoryCsv: (a) => a.exportActionHistoryCsv(),
  loadThumbnail: (a) => a.loadThumbnail('/photos/b.jpg', 320),
  loadFullImage: (a) => a.loadFullImage('/photos/b.jpg'),
  loadConfig: (a) => a.loadConfig(),
  saveConfig: (a) => a.saveConfig(pageDefaultConfig()),
  openExternal: (a) => a.openExternal('https://example.org/'),
  openMailto: (a) => a.openMailto('support@example.org', 'Hi', 'Body'),
  clearCache: (a) => a.clearCache('thumbs'),
  cacheInfo: (a) => a.cacheInfo(),
  estimateScanCost: (a) => a.estimateScanCost('/photos'),
  getDataDir: (a) => a.getDataDir(),
  getAppVersion: (a) => a.getAppVersion(),
  checkUpdate: (a) => a.checkUpdate(),
  cancelScan: (a) => a.cancelScan(),
  opsStatus: (a) => a.opsStatus(),
  readLogs: (a) => a.readLogs('trace', '', 400),
  clearLogs: (a) => a.clearLogs(),
  getLastCrash: (a) => a.getLastCrash(),
  clearLastCrash: (a) => a.clearLastCrash(),
  submitCrashFeedback: (a) => a.submitCrashFeedback('ev1', null, null, 'It crashed while scanning'),
  windowMinimize: (a) => a.windowMinimize(),
  windowMaximize: (a) => a.windowMaximize(),
  windowClose: (a) => a.windowClose(),
  listBestEngines: (a) => a.listBestEngines(),
  tryDiffEngine: (a) => a.tryDiffEngine(['/p/a.jpg'], 'quality_ai'),
  setUserOverrides: (a) => a.setUserOverrides([['/p/a.jpg', true]]),
  telemetryCapture: (a) => a.telemetryCapture('page_view', { page: 'home' }),
  telemetryError: (a) => a.telemetryError('scan', 'boom'),
  pickFolder: (a) => a.pickFolder('/photos'),
  trackKeepChanged: (a) => a.trackKeepChanged(),
};

let fake: FakeShell;
beforeEach(() => {
  fake = installTestShell();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe.each(Object.entries(CALLS))('%s', (_method, callIt) => {
  it('calls one command the page may call, with the keys and kinds of the table', async () => {
    await callIt(nativeApi).catch(() => {});
    expect(fake.calls).toHaveLength(1);
    const { cmd, args } = fake.calls[0]!;
    const entry = byName.get(cmd);
    expect(entry, `${cmd} is in the command table`).toBeDefined();
    expect(entry!.page).toBe(true);
    const keys = entry!.args.map((a) => a.key);
    expect(Object.keys(args).filter((k) => !keys.includes(k))).toEqual([]);
    for (const arg of entry!.args) {
      if (!(arg.key in args)) {
        expect(arg.optional, `${cmd} requires ${arg.key}`).toBe(true);
        continue;
      }
      const value = args[arg.key];
      const admits = KINDS[arg.type];
      expect(admits, `kind ${arg.type} is known`).toBeDefined();
      expect(admits!(value) || (arg.optional && value === null), `${cmd}.${arg.key} is a ${arg.type}`).toBe(true);
    }
  });
});

it('the client covers every command the page may call, each once', async () => {
  for (const callIt of Object.values(CALLS)) await callIt(nativeApi).catch(() => {});
  const called = fake.calls.map((c) => c.cmd);
  expect(new Set(called).size).toBe(called.length);
  expect([...called].sort()).toEqual(table.filter((c) => c.page).map((c) => c.name).sort());
  expect(called).toHaveLength(43);
});

describe('argument objects', () => {
  it.each([
    ['pickFolder with an empty box', (a: NativeApi) => a.pickFolder(''), {}],
    ['pickFolder without a folder', (a: NativeApi) => a.pickFolder(), {}],
    ['pickFolder with a folder', (a: NativeApi) => a.pickFolder('/photos'), { start: '/photos' }],
    ['a command without arguments', (a: NativeApi) => a.loadConfig(), {}],
    ['the crash dialog sends a null name', (a: NativeApi) => a.submitCrashFeedback('ev', null, 'me@x.org', 'c'), { eventId: 'ev', name: null, email: 'me@x.org', comment: 'c' }],
  ])('%s', async (_name, callIt, expected) => {
    await callIt(nativeApi);
    expect(fake.calls[0]!.args).toStrictEqual(expected);
  });

  it('a rejection reaches the caller as the plain error text', async () => {
    fake.on('get_data_dir', () => {
      throw 'no data dir';
    });
    await expect(nativeApi.getDataDir()).rejects.toBe('no data dir');
  });

  it('an Error thrown by the bridge becomes its message text', async () => {
    window.__zeph = { version: '1', invoke: () => Promise.reject(new Error('bridge gone')), listen: () => () => {} };
    await expect(nativeApi.getDataDir()).rejects.toBe('bridge gone');
    delete window.__zeph;
    await expect(nativeApi.getDataDir()).rejects.toBe('native shell unavailable');
  });
});
