// The longest stall of the page while a scan's reply is installed, at 20,000 and 100,000
// photos (goal: no stall over 100 ms at 20,000 photos): from the reply's first frame, through
// the page's own user script (as the build joins it from zeph-app/src/shell/bridge_*.js;
// frames of a quarter MiB as the shell sends them, each one task), the reply check and the
// install, to the scan's end. The
// stall is the longest gap between two turns of a timer that runs meanwhile. Beside it, in the
// same run: the reply read, checked and installed in one task, as the page did before, and
// JSON.parse of the reply alone.

import fs from 'node:fs';
import { createPinia, setActivePinia } from 'pinia';
import { bench, describe } from 'vitest';
import { checkContract, ScanOutputContract } from '../api/contract';
import { pageDefaultConfig } from '../format/defaults';
import { syntheticPhoto } from '../testing/syntheticPhotos';
import type { ScanOutput, SimilarityGroup } from '../api/types';
import { repoPath } from '../testing/testSupport';
import { useAppStore } from './app';
import { useReviewStore } from './review';
import { useScanStore } from './scan';

const FRAME = 256 * 1024;
const GOAL_MS = 100;

/** A library's reply: a ninth of the photos in pairs, as in a library with many copies. */
function replyText(photos: number): string {
  const files = Array.from({ length: photos }, (_, i) => syntheticPhoto(i, 2));
  const groups: SimilarityGroup[] = Array.from({ length: Math.floor(photos / 9) }, (_, g) => ({
    photos: [files[g * 9]!, files[g * 9 + 1]!],
    reclaimable_bytes: 2_000_000 + g,
    burst: null,
    auto_marked: g % 5 === 0,
    geo_place: g % 3 === 0 ? 'Taipei' : null,
    best_details: null,
    cluster_id: g,
    algo: g % 4 === 0 ? 'blake3' : '',
  }));
  const out: ScanOutput = {
    files,
    groups,
    file_count: photos,
    group_count: groups.length,
    skipped: 0,
    skipped_paths: [],
    scan_ms: 900,
    hash_ms: 600,
    profiling: [],
    config: pageDefaultConfig(),
    pipeline_report: null,
    notice: null,
    session_id: '0123456789abcdef',
  };
  return JSON.stringify(out);
}

// The page's user script in this window, answering the page's calls as the shell would: each
// frame of a reply is one task, and the next follows once it has run. Answers go out one after
// another, as from the shell's queue: a call made while a long reply is on its way (the keep
// memory asked once the last result is drawn) is answered after it, never between its frames.
let scanReplyPieces: string[] = [];
const deliver = (batch: string, more: number) =>
  (window as unknown as { __zeph_deliver(batch: string, more: number): void }).__zeph_deliver(batch, more);
let outbox: Promise<void> = Promise.resolve();
function answer(id: number, pieces: readonly string[]) {
  const frames = [...pieces];
  frames[0] = `[{"id":${id},"ok":true,"value":${frames[0]}`;
  frames[frames.length - 1] += '}]';
  outbox = outbox.then(
    () =>
      new Promise<void>((sent) => {
        const send = (i: number) => {
          deliver(frames[i]!, i < frames.length - 1 ? 1 : 0);
          if (i + 1 < frames.length) setTimeout(() => send(i + 1), 0);
          else sent();
        };
        setTimeout(() => send(0), 0);
      }),
  );
}
/** A reply's text in frames, cut before the page is timed. */
function framesOf(text: string): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length; at += FRAME) out.push(text.slice(at, at + FRAME));
  return out;
}
// The relay of the bridge's own script world: it takes each call's text off the document.
document.addEventListener('zeph:post', (event) => {
  const text = (event as CustomEvent<string>).detail;
  event.preventDefault();
  // The call's id and name lead its text; its arguments are the native side's to read.
  const [, id, cmd] = /^\{"id":(\d+),"cmd":"([^"]*)"/.exec(text)!.map((v, i) => (i === 1 ? Number(v) : v)) as [string, number, string];
  if (cmd === 'scan_folder') answer(id, scanReplyPieces);
  else if (cmd === 'list_scan_sessions' || cmd === 'load_keep_decisions') answer(id, ['[]']);
  else answer(id, ['null']);
});
// The user script as the build joins it: $ZEPH_BRIDGE_SCRIPT, else that of a test or release build.
const bridgeScript = [
  process.env.ZEPH_BRIDGE_SCRIPT,
  repoPath('build/test/zeph-app/generated/shell/bridge.js'),
  repoPath('build/release/zeph-app/generated/shell/bridge.js'),
].find((p) => p && fs.existsSync(p));
if (!bridgeScript) throw new Error('no joined bridge script: build the program first, or set ZEPH_BRIDGE_SCRIPT');
new Function('window', fs.readFileSync(bridgeScript, 'utf8').replace('version: VERSION', 'version: "bench"').replace('POST_EVENT', '"zeph:post"'))(window);

setActivePinia(createPinia());
useAppStore().config = pageDefaultConfig();

const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

/**
 * One scan through the page; resolves with its longest stall (wall time, and the processor
 * time the process used in it: on a busy machine the wall time also holds the turns of other
 * programs) and the time from the call to the installed result (ms).
 */
async function scanThroughPage(): Promise<{ stall: number; stallCpu: number; whole: number }> {
  const scan = useScanStore();
  let longest = 0;
  let longestCpu = 0;
  let last = performance.now();
  let lastCpu = cpuMs();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    const cpu = cpuMs();
    if (now - last > longest) {
      longest = now - last;
      longestCpu = cpu - lastCpu;
    }
    last = now;
    lastCpu = cpu;
    if (ticking) setTimeout(tick, 0);
  };
  const t0 = performance.now();
  setTimeout(tick, 0);
  await scan.startScan('/home/me/Photos');
  ticking = false;
  const whole = performance.now() - t0;
  if (useReviewStore().groups.length === 0) throw new Error('the result was not installed');
  return { stall: longest, stallCpu: longestCpu, whole };
}

/** The old road: the reply read, checked and installed in one task. */
function inOneTask(text: string): number {
  const t0 = performance.now();
  const reply = checkContract('scan_folder reply', ScanOutputContract, JSON.parse(text) as ScanOutput);
  const review = useReviewStore();
  review.resetResults();
  review.setScanResult(reply.files, reply.groups, '/home/me/Photos', ['/home/me/Photos'], reply.session_id);
  return performance.now() - t0;
}

// The first run of each is the warm-up, left out.
const worst = (xs: number[]) => Math.max(...xs.slice(1)).toFixed(0);
const RUNS = { iterations: 4, warmupIterations: 0, time: 0 };

for (const photos of [20_000, 100_000]) {
  const text = replyText(photos);
  const pieces = framesOf(text);
  const stalls: number[] = [];
  const stallCpus: number[] = [];
  const wholes: number[] = [];
  const oneTask: number[] = [];
  const parses: number[] = [];
  let reported = false;
  const report = () => {
    if (reported) return;
    reported = true;
    const verdict = photos === 20_000 ? (Math.max(...stalls.slice(1)) <= GOAL_MS ? ': ok' : ': OVER') : '';
    process.stdout.write(
      `install stall at ${photos.toLocaleString('en-US')} photos: longest ${worst(stalls)} ms (goal ${GOAL_MS} ms${verdict}; processor time in the longest ${worst(stallCpus)} ms), ` +
        `call to installed ${worst(wholes)} ms; reference: read, checked and installed in one task ${worst(oneTask)} ms, ` +
        `JSON.parse alone ${worst(parses)} ms (worst of ${stalls.length - 1} runs after a warm-up)\n`,
    );
  };
  describe(`installing a scan of ${photos.toLocaleString('en-US')} photos (${(text.length / 1e6).toFixed(1)} MB)`, () => {
    bench(`through the page in pieces (goal: no stall over ${GOAL_MS} ms at 20,000 photos)`, async () => {
      scanReplyPieces = pieces;
      const { stall, stallCpu, whole } = await scanThroughPage();
      stalls.push(stall);
      stallCpus.push(stallCpu);
      wholes.push(whole);
    }, RUNS);
    bench('reference: read, checked and installed in one task', () => {
      oneTask.push(inOneTask(text));
    }, RUNS);
    bench('reference: JSON.parse of the reply', () => {
      const t0 = performance.now();
      JSON.parse(text);
      parses.push(performance.now() - t0);
    }, { ...RUNS, teardown: report });
  });
}
