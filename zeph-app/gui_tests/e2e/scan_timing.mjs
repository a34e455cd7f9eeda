// The speed a user feels: a generated library of 2,000 photos (ZEPH_TIMING_PHOTOS sets another
// count), scanned cold in the window and then rescanned warm, each beside the engine's own
// scan of the same folder in the same run, with where the time of a warm rescan goes.
//
// The pictures are 128 pixels wide (ZEPH_TIMING_WIDTH sets another width), under the 200 pixels
// from which the scan analyses a picture: it reads, hashes and groups them by content, which
// keeps a cold scan under the sanitizers to seconds. At 272 pixels every picture is analysed.
//
// Goals: the window adds at most 20 % to the engine's cold scan and at most 250 ms to its warm
// rescan of 2,000 photos; at 20,000 photos its warm rescan takes at most 1.3 times the engine's.
// Cold and warm figures are the best of three rounds; the engine and the window take turns (a
// cold round of each follows the clearing of its caches, as Settings clears them). The engine
// runs its rounds in one process, as the window runs its scans: a process's first scan also
// pays for setting up its memory, pools and libraries, which later scans find done. The rescan
// after a restart is set beside a warm scan of the engine in a new process.
import fs from 'node:fs';
import path from 'node:path';
import { STORE, dataHome, home, runFlow, waitFor } from './flow.mjs';

const PHOTOS = Number(process.env.ZEPH_TIMING_PHOTOS || 2000);
const WIDTH = Number(process.env.ZEPH_TIMING_WIDTH || 128);
const ROUNDS = 3;
const COLD_GOAL = 0.2;
const WARM_GOAL_MS = 250;
const LARGE_LIBRARY = 20000;
const LARGE_WARM_GOAL = 1.3;

const logDir = path.join(dataHome, 'Varnel.tidewright.cleaner', 'logs');
const log = path.join(logDir, 'zeph.log');
// The time (ms since the epoch) of the newest end of a thumbnail warm-up in the log and its
// rotations; 0 before the first.
function lastWarmUp() {
  let newest = 0;
  for (const name of ['zeph.log', 'zeph.log.1', 'zeph.log.2', 'zeph.log.3']) {
    const file = path.join(logDir, name);
    if (!fs.existsSync(file)) continue;
    for (const m of fs.readFileSync(file, 'utf8').matchAll(/^(\d+\.\d+)Z .*thumbnail warm done/gm)) {
      newest = Math.max(newest, Number(m[1]) * 1000);
    }
  }
  return newest;
}

const ms = (n) => `${Math.round(n).toLocaleString('en-US')} ms`;

await runFlow('e2e_scan_timing', async (t) => {
  try {
    await timeScans(t);
  } finally {
    // The program's log beside the screenshots, for a closer look at the job's steps.
    if (fs.existsSync(log)) fs.copyFileSync(log, path.join(t.artefacts, 'e2e_scan_timing-zeph.log'));
  }
});

async function timeScans(t) {
  // A library folder outside the flow's home (ZEPH_TIMING_DIR) is written once and reused.
  const base = process.env.ZEPH_TIMING_DIR || home;
  const folder = path.join(base, `library-${PHOTOS}-${WIDTH}`);
  const library = t.writeLibrary(folder, PHOTOS, WIDTH);
  const engineState = path.join(home, 'engine-state');
  fs.rmSync(engineState, { recursive: true, force: true });
  const engine = t.engineProcess(folder, engineState);

  const cold = await engine.scan('cold');
  t.check('the engine alone scans the library', cold.error === '' && cold.groups > 0, cold);

  // Every "state" event with its arrival, to place the job's steps on the page's clock.
  const listen = (session) =>
    session.exec(
      "window.__e2eEvents = []; window.__zeph.listen('state', (e) => window.__e2eEvents.push({ kind: e.event.kind, ts: e.ts, at: performance.now() }));",
    );
  let s = await t.start();
  await listen(s);
  // The reply installed (the scan's finish event may end the scan state before it) and listed.
  const settled =
    "performance.getEntriesByName('scan: installed').length > 0 && document.querySelectorAll('.rail-row').length > 0";
  // When the last scan in the window began; its thumbnail warm-up ends after that.
  let lastStart = 0;
  const warmedUp = () =>
    waitFor('the thumbnail warm-up of the last scan', () => lastWarmUp() >= lastStart, 120000, 100);
  // The window's scan, once the thumbnail warm-up of the scan before has finished.
  const windowScan = async () => {
    await warmedUp();
    // The page's 10 ms timer: its longest late turn is the longest stall of the page.
    await s.exec(
      `window.__e2eEvents = []; performance.clearMarks(); clearInterval(window.__e2eTimer);
       const st = (window.__e2eStall = { late: [], last: performance.now() });
       window.__e2eTimer = setInterval(() => {
         const now = performance.now();
         if (now - st.last - 10 > 20) st.late.push([st.last, now - st.last - 10]);
         st.last = now;
       }, 10);`,
    );
    lastStart = Date.now();
    const shown = await t.scan(s, folder, settled, 600000);
    const status = await s.exec(`return ${STORE('app')}.statusText;`);
    if (!status.startsWith('Done: ')) throw new Error(`the scan did not end with its result: ${status}`);
    const groups = await s.exec(`return ${STORE('review')}.groups.length;`);
    return { shown, groups };
  };

  const firstCold = await windowScan();
  let coldProfile = await scanProfile(s, firstCold.shown);
  t.check('the window finds the groups the engine finds', firstCold.groups === cold.groups, {
    window: firstCold.groups,
    engine: cold.groups,
  });
  // Two more cold rounds, each side after its caches are cleared (the hash cache, the metadata
  // index and the thumbnails, as Settings clears them).
  let coldEngine = cold.ms;
  let coldWindow = firstCold.shown;
  for (let round = 1; round < ROUNDS; round++) {
    await warmedUp();
    coldEngine = Math.min(coldEngine, (await engine.scan('cold')).ms);
    await s.execAsync(
      "const done = arguments[0]; window.__zeph.invoke('clear_cache', { scope: 'all' }).then(() => done(), (e) => done(String(e)));",
      [],
      60000,
    );
    const run = await windowScan();
    if (run.shown < coldWindow) {
      coldWindow = run.shown;
      coldProfile = await scanProfile(s, run.shown);
    }
  }

  let warmEngine = Infinity;
  let engineSteps = '';
  let warmWindow = Infinity;
  let profile = null;
  for (let round = 0; round < ROUNDS; round++) {
    await warmedUp();
    const warm = await engine.scan('warm');
    if (warm.ms < warmEngine) {
      warmEngine = warm.ms;
      engineSteps = `cache session ${warm.session_begin_ms} + walk ${warm.walk_ms} + pipeline ${warm.pipeline_ms} + end ${warm.session_end_ms}`;
    }
    const run = await windowScan();
    if (run.shown < warmWindow) {
      warmWindow = run.shown;
      profile = await scanProfile(s, run.shown);
    }
  }
  t.check('a warm rescan finds the same groups', profile !== null && profile.groups === cold.groups, profile);
  t.shot('rescanned');
  await engine.end();

  // After a restart (ZEPH_TIMING_RESTART=1): the program opens the saved scan, then the user
  // rescans.
  let restarted = null;
  if (process.env.ZEPH_TIMING_RESTART === '1') {
    await warmedUp();
    const fresh = t.engineScan(folder, engineState);
    await s.end();
    s = await t.start();
    await listen(s);
    await waitFor('the saved scan to open', async () => (await s.exec(`return ${STORE('review')}.groups.length;`)) > 0, 120000);
    restarted = await windowScan();
    restarted.profile = await scanProfile(s, restarted.shown);
    restarted.engine = fresh.ms;
  }

  const coldAdds = coldEngine > 0 ? (coldWindow - coldEngine) / coldEngine : 0;
  const warmAdds = warmWindow - warmEngine;
  const verdict = (ok) => (ok ? 'ok' : 'OVER');
  console.log(
    `e2e timing: ${library.files} photos (${WIDTH} px), cold scan: click to groups shown ${ms(coldWindow)}, engine scan ${ms(coldEngine)}, window adds ${(coldAdds * 100).toFixed(1)} % (goal at most ${COLD_GOAL * 100} %: ${verdict(coldAdds <= COLD_GOAL)}); best of ${ROUNDS} each (the first scan of each process: window ${ms(firstCold.shown)}, engine ${ms(cold.ms)})`,
  );
  const warmGoal =
    library.files >= LARGE_LIBRARY
      ? `goal at most ${LARGE_WARM_GOAL} times the engine's: ${verdict(warmWindow <= LARGE_WARM_GOAL * warmEngine)}`
      : `goal at most ${WARM_GOAL_MS} ms: ${verdict(warmAdds <= WARM_GOAL_MS)}`;
  console.log(
    `e2e timing: ${library.files} photos (${WIDTH} px), warm rescan: click to groups shown ${ms(warmWindow)}, engine scan ${ms(warmEngine)}, window adds ${ms(warmAdds)}, ${(warmWindow / warmEngine).toFixed(2)} times the engine's (${warmGoal}); best of ${ROUNDS} each`,
  );
  if (restarted) {
    console.log(
      `e2e timing: ${library.files} photos (${WIDTH} px), warm rescan after a restart: click to groups shown ${ms(restarted.shown)}, engine scan in a new process ${ms(restarted.engine)}; where it goes: ${restarted.profile.text}`,
    );
  }
  console.log(`e2e timing: where the best cold scan of ${library.files} photos goes (ms after the click): ${coldProfile.text}`);
  if (profile) {
    console.log(`e2e timing: where a warm rescan of ${library.files} photos goes (ms after the click): ${profile.text}`);
    console.log(`e2e timing: the engine's warm scan of ${library.files} photos (ms): ${engineSteps}`);
  }
}

/** The page's longest stall while the scan ran, and while its reply was read and installed. */
function stallText(late, replyAt, at) {
  const longest = (list) => list.reduce((a, b) => (b[1] > a[1] ? b : a), [0, 0]);
  const [whileAt, whileMs] = longest(late);
  const [installAt, installMs] = longest(late.filter(([t]) => typeof replyAt === 'number' && t >= replyAt));
  return (
    `the page's longest stall ${Math.round(whileMs)} ms (from ${at(whileAt)}); from the reply on ` +
    `${Math.round(installMs)} ms (from ${at(installAt)}; goal at most 100 ms)`
  );
}

/**
 * The steps of the scan just shown, in milliseconds after the click: the job's start, walk and
 * end from its events (its results write from the saved scan's pipeline report), the reply's
 * arrival and install from the page's marks, its contract check (made once the groups are
 * shown), and the first group's thumbnails.
 */
async function scanProfile(s, shown) {
  const data = await s.execAsync(
    `const done = arguments[0];
     const review = ${STORE('review')};
     const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
     const events = window.__e2eEvents;
     // When the native side sent it, on the page's clock.
     const first = (kind) => {
       const e = events.find((x) => x.kind === kind);
       return e && { sent: e.ts - performance.timeOrigin, at: e.at };
     };
     const tiles = () => {
       const imgs = [...document.querySelectorAll('.grid-list .tile img')];
       return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
     };
     const report = async (thumbs) => {
       // The timer stops here: what follows is this report's own reading.
       clearInterval(window.__e2eTimer);
       const stall = window.__e2eStall;
       let job = {};
       try {
         const out = (await window.__zeph.invoke('load_scan_session', { id: review.sessionId }))?.output;
         job = { stageMs: out?.pipeline_report?.stage_ms, walkMs: out?.scan_ms, pipelineMs: out?.hash_ms };
       } catch {}
       done({
         marks, thumbs, job, groups: review.groups.length, stall,
         begun: first('ops_changed'), walked: first('scan_manifest'), finished: first('scan_done'),
       });
     };
     const t0 = performance.now();
     // The page's own work after the install (the keep memory, the saved scans, thumbnails
     // warmed for the first groups) falls in the two seconds after the first thumbnails.
     const poll = () => {
       if (tiles()) {
         const thumbs = performance.now();
         return void setTimeout(() => report(thumbs), 2000);
       }
       if (performance.now() - t0 > 20000) return void report(null);
       setTimeout(poll, 10);
     };
     poll();`,
    [],
    60000,
  );
  const m = data.marks;
  const click = m['e2e: click'];
  const at = (v) => (typeof v === 'number' && typeof click === 'number' ? Math.round(v - click) : '?');
  const sent = (e) => (e ? `${at(e.sent)} (on the page ${at(e.at)})` : '?');
  const { stageMs, walkMs, pipelineMs } = data.job;
  const write = Array.isArray(stageMs) ? stageMs.find(([name]) => name === 'db.write')?.[1] : undefined;
  const parts = [
    `review state saved ${at(m['scan: state saved'])}`,
    `job started ${sent(data.begun)}`,
    `walk done ${sent(data.walked)} (walk ${walkMs ?? '?'})`,
    `job done ${sent(data.finished)} (pipeline ${pipelineMs ?? '?'}, its results write ${write ?? '?'})`,
    `reply begins ${at(m['bridge: batch start'])}`,
    `reply parsed ${at(m['scan: reply'])}`,
    `result installed ${at(m['scan: installed'])}`,
    `groups shown ${Math.round(shown)}`,
    `reply checked ${at(m['scan: checked'])}`,
    `first thumbnails ${at(data.thumbs)}`,
    stallText(data.stall.late, m['bridge: batch start'] ?? m['scan: reply'], at),
  ];
  return { text: parts.join(', '), groups: data.groups };
}
