import { beforeEach, describe, expect, it } from 'vitest';
import { ref } from 'vue';
import type { FakeShell } from '../testing/shellFake';
import { deferred, installTestShell, settle, type Deferred } from '../testing/testSupport';
import { useCacheEstimate, warmBadge } from './cacheEstimate';
import type { ScanCostEstimate } from '../api/types';

let fake: FakeShell;
let held: Deferred<ScanCostEstimate>[];
const estimate = (mode: string, cached = 3, total = 10): ScanCostEstimate => ({ total_files: total, cached_files: cached, mode });

beforeEach(() => {
  fake = installTestShell();
  held = [];
  fake.on('estimate_scan_cost', () => {
    const d = deferred<ScanCostEstimate>();
    held.push(d);
    return d.promise;
  });
});

function setupEstimate(text = '/photos') {
  const folder = ref(text);
  return { folder, est: useCacheEstimate(() => folder.value) };
}

describe('the cache badge', () => {
  it.each([
    { mode: 'warm', kind: 'warm', text: 'Warm · 3/10 cached · fast' },
    { mode: 'partial', kind: 'partial', text: 'Partial · 3/10 cached' },
    { mode: 'cold', kind: 'cold', text: 'Cold · first scan, full decode (slow)' },
    { mode: 'lukewarm', kind: 'cold', text: 'Cold · first scan, full decode (slow)' },
  ])('mode $mode reads "$text"', ({ mode, kind, text }) => {
    expect(warmBadge(estimate(mode))).toEqual({ kind, text, title: 'Cache estimate: 3 of 10 files hashed on disk' });
  });
});

describe('useCacheEstimate', () => {
  it('asks with the trimmed text and shows the badge while that folder is in the box', async () => {
    const { folder, est } = setupEstimate('  /photos  ');
    est.request(folder.value);
    await settle();
    expect(fake.calls.at(-1)?.args).toEqual({ folder: '/photos' });
    held[0]!.resolve(estimate('warm'));
    await settle();
    expect(est.badge.value?.kind).toBe('warm');
    folder.value = '/other';
    expect(est.badge.value).toBeNull();
    folder.value = '/photos ';
    expect(est.badge.value?.kind).toBe('warm');
  });

  it('an answer that arrives after typing is dropped', async () => {
    const { folder, est } = setupEstimate();
    est.request(folder.value);
    await settle();
    est.discard();
    held[0]!.resolve(estimate('warm'));
    await settle();
    expect(est.badge.value).toBeNull();
  });

  it('only the newest request counts, and a failure of it clears the badge', async () => {
    const { folder, est } = setupEstimate();
    est.request(folder.value);
    await settle();
    held[0]!.resolve(estimate('partial'));
    await settle();
    est.request(folder.value);
    est.request(folder.value);
    await settle();
    held[2]!.reject('no cache');
    await settle();
    held[1]!.resolve(estimate('warm'));
    await settle();
    expect(est.badge.value).toBeNull();
  });

  it.each([
    { name: 'an empty text clears it without a call', text: '   ', reply: null },
    { name: 'a folder without files shows none', text: '/empty', reply: estimate('warm', 0, 0) },
  ])('$name', async ({ text, reply }) => {
    const { folder, est } = setupEstimate(text);
    est.request(folder.value);
    await settle();
    if (reply) held[0]!.resolve(reply);
    await settle();
    expect(held).toHaveLength(reply ? 1 : 0);
    expect(est.badge.value).toBeNull();
  });
});
