// What every end-to-end flow shares: its arguments, its checks and their summary line, a
// screenshot per step, the photo helper, and starting the program to its ready page.
//
//   node FLOW.mjs PROGRAM PHOTO_HELPER ARTEFACT_DIR      (on a display: run_gui_tests.sh)
//
// The program runs in the HOME and XDG folders that run_gui_tests.sh made for this flow.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { Session, screenshot, startDriver, waitFor } from '../webdriver.mjs';

export { waitFor };

/** The folders the program uses, as run_gui_tests.sh set them. */
export const home = process.env.HOME;
export const dataHome = process.env.XDG_DATA_HOME ?? path.join(home, '.local/share');
export const configHome = process.env.XDG_CONFIG_HOME ?? path.join(home, '.config');

/** The page's stores, read through the mounted application (for what the screen cannot show). */
export const STORE = (id) =>
  `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(${JSON.stringify(id)})`;

/** The test folder's scan is in the review: its two groups listed, its result installed. */
export const SCANNED =
  "document.querySelectorAll('.rail-row').length === 2 &&" +
  " (document.querySelector('.toast-msg')?.textContent ?? '').startsWith('Scan complete')";

/** The program's window on the display. */
export const windowId = () =>
  execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tidewright'], { encoding: 'utf8' }).trim().split('\n')[0];

/** The size of the program's window on the display (its frame included). */
function windowSize() {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', windowId()], { encoding: 'utf8' });
  const value = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(out)?.[1]);
  return [value('WIDTH'), value('HEIGHT')];
}

// Installs a result of 20,000 photos in 5,000 groups straight into the review, as a large scan
// leaves it, for the flows that check that typing never waits on the review.
export async function loadLargeResult(s) {
  await s.exec(`const files = [];
    const groups = [];
    for (let g = 0; g < 5000; g++) {
      const photos = [];
      for (let k = 0; k < 4; k++) {
        const i = g * 4 + k;
        photos.push({ path: '/srv/library/' + (2000 + (i % 20)) + '/IMG_' + String(i).padStart(6, '0') + '.jpg', size: 2000000 + i, modified_secs: 1600000000 + i, extension: 'jpg' });
      }
      files.push(...photos);
      groups.push({ photos, reclaimable_bytes: 6000000 + g, auto_marked: g % 5 === 0, cluster_id: g, algo: 'dhash' });
    }
    ${STORE('review')}.setScanResult(files, groups, '/srv/library', ['/srv/library'], 'typing-check');`);
}

/** Sizes the window so that the page inside it is w x h (the frame's edges come on top), and
 *  waits until the page has that size. On a loaded display the window manager can drop a resize,
 *  or the frame can be measured while an earlier one is still on its way: the size is asked for
 *  again, from a fresh measure, until the page has it. */
export async function sizePage(s, w, h) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const [ww, wh] = windowSize();
    const [iw, ih] = await s.exec('return [innerWidth, innerHeight];');
    if (iw === w && ih === h) return;
    execFileSync('xdotool', ['windowsize', windowId(), String(w + ww - iw), String(h + wh - ih)]);
    const sized = await waitFor(`the page at ${w} x ${h}`, async () => {
      const [nw, nh] = await s.exec('return [innerWidth, innerHeight];');
      return nw === w && nh === h ? true : undefined;
    }, 2000).catch(() => false);
    if (sized) return;
    if (Date.now() > deadline) throw new Error(`the page did not take the size ${w} x ${h}`);
  }
}

export async function runFlow(name, body) {
  const [program, helper, artefacts] = process.argv.slice(2);
  if (!program || !helper || !artefacts) {
    console.error(`usage: node ${name}.mjs PROGRAM PHOTO_HELPER ARTEFACT_DIR`);
    process.exit(2);
  }
  fs.mkdirSync(artefacts, { recursive: true });
  // Only this run's pictures of the flow stay.
  for (const f of fs.readdirSync(artefacts)) {
    if (f.startsWith(`${name}-`) && f.endsWith('.png')) fs.rmSync(path.join(artefacts, f));
  }
  let failures = 0;
  let step = 0;
  const sessions = [];
  const driver = await startDriver();

  const ctx = {
    program,
    /** Where the flow's screenshots and other leftovers go. */
    artefacts,
    check(what, ok, detail) {
      const d = detail === undefined ? '' : `: ${typeof detail === 'string' ? detail : JSON.stringify(detail)}`;
      console.log(`${name}: ${ok ? 'ok  ' : 'FAIL'} ${what}${d}`);
      if (!ok) failures += 1;
      return ok;
    },
    /** Saves the display as ARTEFACT_DIR/<flow>-<nn>-<label>.png. */
    shot(label) {
      step += 1;
      const file = path.join(artefacts, `${name}-${String(step).padStart(2, '0')}-${label}.png`);
      screenshot(file);
      console.log(`${name}: screenshot ${file}`);
      return file;
    },
    /** Writes the test photo folder; returns its sets ({kind, files, roles, keep}). */
    writePhotos(dir) {
      return JSON.parse(execFileSync(helper, ['write', dir], { encoding: 'utf8' }));
    },
    /** Writes (or finds written) a library of about `count` photos `width` pixels wide: {files, sets}. */
    writeLibrary(dir, count, width) {
      return JSON.parse(execFileSync(helper, ['library', dir, String(count), String(width)], { encoding: 'utf8' }));
    },
    /** Writes n small photos of one picture, each file different, into dir. */
    writeMany(dir, n) {
      execFileSync(helper, ['many', dir, String(n)], { encoding: 'utf8' });
    },
    /** The engine's own scan of a folder in its own state folder, in a process of its own: {ms, groups, error}. */
    engineScan(dir, state) {
      return JSON.parse(execFileSync(helper, ['scan', dir, state], { encoding: 'utf8' }));
    },
    /**
     * One engine process for a run of scans of a folder in its own state folder, as the
     * window's process runs its scans: `scan('cold')` clears the caches first as Settings
     * does, `scan('warm')` does not; each resolves with {ms, groups, error}. `end()` stops it.
     */
    engineProcess(dir, state) {
      const child = spawn(helper, ['serve', dir, state], { stdio: ['pipe', 'pipe', 'inherit'] });
      const exited = new Promise((resolve) => child.once('exit', resolve));
      // A process that has ended refuses the next request; the end of its output reports that.
      child.stdin.on('error', () => {});
      const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
      return {
        async scan(kind) {
          child.stdin.write(`${kind}\n`);
          const { value, done } = await lines.next();
          if (done) throw new Error(`the engine's scan process ended (${kind} scan)`);
          return JSON.parse(value);
        },
        end() {
          child.stdin.end();
          return exited;
        },
      };
    },
    /**
     * Starts the program (through `binary` when given, a wrapper of it) and waits for its
     * ready page; answers the first-run consent question with "Don't allow".
     */
    async start(binary = program) {
      const s = await Session.open(driver, binary);
      sessions.push(s);
      await s.find('.window .topbar-title', 60000);
      if ((await s.findAll('[aria-labelledby="consent-title"]')).length > 0) {
        await s.clickOn('//button[normalize-space()="Don\'t allow"]');
        await waitFor('the consent dialog to close', async () => (await s.findAll('.modal')).length === 0);
      }
      return s;
    },
    /** Clicks a page button by its visible text (first match). */
    clickButton(s, text) {
      return s.clickOn(`//button[normalize-space()=${JSON.stringify(text)}]`);
    },
    /** The text of the newest toast, or "" when none shows. */
    async toast(s) {
      const t = await s.findAll('.toast .toast-msg');
      return t.length > 0 ? s.text(t[0]) : '';
    },
    /**
     * Types the folder into the scan bar and presses "Start scan" with a real click (its
     * pointer events reach the page as a user's do); resolves, in page time, with the
     * milliseconds from the press (the mark "e2e: click") until the scan has ended and
     * `settled` (a script expression) holds.
     */
    async scan(s, folder, settled, ms = 120000) {
      const box = await s.find('.scanbar-folder');
      // A rescan finds its folder in the box already.
      if ((await s.exec('return document.querySelector(".scanbar-folder").value;')) !== folder) await s.type(box, folder);
      const button = '//div[contains(@class, "scanbar")]//button[normalize-space()="Start scan"]';
      await s.find(button);
      await s.exec(
        `window.__e2eClick = undefined;
         document.addEventListener('click', () => {
           performance.mark('e2e: click');
           window.__e2eClick = performance.now();
         }, { capture: true, once: true });`,
      );
      await s.clickOn(button);
      // The condition goes into the script's text: the page's policy refuses eval.
      return s.execAsync(
        `const done = arguments[0];
         const settled = () => (${settled});
         const scan = ${STORE('scan')};
         const t0 = window.__e2eClick;
         if (t0 === undefined) return done(-1);
         // Ended: the store says so, the live banner is gone and the caller's condition holds.
         const poll = () => {
           if (!scan.scanning && !document.querySelector('.review-banner') && settled()) {
             return done(Math.round(performance.now() - t0));
           }
           setTimeout(poll, 5);
         };
         poll();`,
        [],
        ms,
      );
    },
    /**
     * Opens a page by its navigation label. The narrow sidebar slides a wide one over itself
     * under the pointer, which takes the click: pin the sidebar open first, as a user would.
     */
    async openPage(s, label) {
      if ((await s.findAll('aside.sidebar.rail')).length > 0) {
        await s.clickOn('.titlebar .tb-toggle');
        await waitFor('the sidebar to stay open', async () => (await s.findAll('aside.sidebar.rail')).length === 0);
      }
      const item = `.sb-nav .sb-item[aria-label=${JSON.stringify(label)}]`;
      await s.clickOn(item);
      await waitFor(`the page ${label}`, async () => (await s.findAll(`${item}.active`)).length > 0, 5000);
      // The page's view is loaded on first use: its content comes a moment after the heading.
      await waitFor(
        `the page ${label} drawn`,
        async () => (await s.exec("return !!document.querySelector('.main-col .content .err-boundary-content > *, .main-col .content .err-boundary');")) || undefined,
        15000,
      );
    },
  };

  try {
    await body(ctx);
  } catch (e) {
    ctx.check('the flow ran to its end', false, e.stack ?? e.message);
    try {
      ctx.shot('failure');
    } catch {
      // no display left to show
    }
  } finally {
    for (const s of sessions) {
      try {
        await s.end();
      } catch {
        // the window may be gone already
      }
    }
    driver.stop();
  }
  console.log(failures === 0 ? `${name}: passed` : `${name}: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}
