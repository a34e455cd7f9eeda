// The harness's flows: each gets a fresh page with the fake shell and checks what a user sees.
// Later page work adds its flows to this list.

import { reviewFlows } from './reviewFlows.mjs';
import { screenFlows } from './screenFlows.mjs';

export const WAIT = { timeout: 10_000 };

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export async function textOf(page, selector) {
  return (await page.locator(selector).first().innerText(WAIT)).trim();
}

/** Opens the page with the fake shell (flags: "consent", "crash") and waits for "ready". */
export async function open(page, base, flags = '') {
  await page.goto(`${base}/?fake-shell=${flags}`, { waitUntil: 'load', ...WAIT });
  await page.locator('.titlebar').waitFor(WAIT);
}

export const cssVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

const WIDTHS = [1100, 760];
const SCHEMES = ['light', 'dark'];

/** Screenshots of the page as it stands at each width, light and dark: NAME-WIDTH-SCHEME. */
export async function shotVariants(page, shot, name, widths = WIDTHS) {
  for (const width of widths) {
    await page.setViewportSize({ width, height: 720 });
    for (const colorScheme of SCHEMES) {
      await page.emulateMedia({ colorScheme });
      // Colours ease over 0.15 s: let them settle before the picture.
      await page.waitForTimeout(400);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(overflow <= 0, `${name} at ${width} px: no sideways overflow (${overflow} px)`);
      await shot(`${name}-${width}-${colorScheme}`);
    }
  }
  await page.setViewportSize({ width: 1100, height: 720 });
  await page.emulateMedia({ colorScheme: 'light' });
}

const SCAN_FOLDER = '/home/me/Pictures/2024 Trip';

/** Scripts the fake shell for a scan: the estimate, a scan reply held until finishScan(). */
function scriptScanShell(page) {
  return page.evaluate(() => {
    const shell = window.__zeph;
    shell.on('estimate_scan_cost', () => ({ total_files: 1240, cached_files: 812, mode: 'partial' }));
    shell.on('scan_folder', () => new Promise((resolve) => (window.__finishScan = resolve)));
  });
}

/** The progress a scan of 1240 photos sends by its hashing stage, with three live groups. */
function emitScanProgress(page) {
  return page.evaluate(() => {
    const shell = window.__zeph;
    const photo = (i) => ({ path: `/home/me/Pictures/2024 Trip/IMG_${1000 + i}.jpg`, size: 3_400_000 + i, modified_secs: 1_714_000_000, extension: 'jpg' });
    const group = (cid, a, b) => ({ photos: [photo(a), photo(b)], reclaimable_bytes: 3_400_000, auto_marked: false, cluster_id: cid, algo: 'dhash' });
    shell.emitState('ops_changed', [
      { job_id: 'scan-1714557600000-0001', op: 'scan', status: 'running', stage: 'walk', ts_ms: Date.now(), done: 0, total: 0, reclaimable_bytes: 0, detail: '' },
    ]);
    shell.emitState('scan_stage', { stage: 'walk', done: 1240, total: 1240 });
    shell.emitState('scan_manifest', { file_count: 1240, total_bytes: 4_380_000_000, date_min: 1_704_067_200, date_max: 1_717_200_000, skipped: 0 });
    shell.emitState('scan_groups', [group(1, 1, 2), group(2, 3, 4), group(3, 5, 6)]);
    shell.emitState('scan_stage', { stage: 'hash', done: 420, total: 1240, reclaimable_bytes: 10_200_000, skipped: 2 });
  });
}

/** Answers the held scan with a result of 1240 photos, 3 groups and 3 unreadable files. */
async function finishScan(page) {
  // Start scan waits for keys still on their way before it asks for the scan.
  await page.waitForFunction(() => typeof window.__finishScan === 'function', null, { timeout: 10000 });
  return page.evaluate((folder) => {
    const photo = (i) => ({ path: `${folder}/IMG_${1000 + i}.jpg`, size: 3_400_000 + i, modified_secs: 1_714_000_000, extension: 'jpg' });
    const files = Array.from({ length: 8 }, (_, i) => photo(i));
    const group = (cid, a, b, bytes) => ({ photos: [photo(a), photo(b)], reclaimable_bytes: bytes, auto_marked: false, cluster_id: cid, algo: 'dhash' });
    window.__finishScan({
      files,
      groups: [group(1, 1, 2, 3_400_002), group(2, 3, 4, 3_400_004), group(3, 5, 6, 1_200_000_000)],
      file_count: 1240,
      group_count: 3,
      skipped: 3,
      skipped_paths: [`${folder}/broken-1.jpg`, `${folder}/really/deep/folder/with/a/long/name/broken-2.heic`, `${folder}/broken-3.png`],
      scan_ms: 2400,
      hash_ms: 9100,
      profiling: [
        { name: 'scan.walk', millis: 210, count: 1 },
        { name: 'group.hash_decode', millis: 8800, count: 12 },
      ],
      config: {},
      pipeline_report: {},
      notice: null,
      session_id: 'sess-1',
    });
  }, SCAN_FOLDER);
}

/** Types the folder, asks for its estimate (Enter) and starts the scan. */
async function startScanOf(page, folder) {
  const box = page.locator('.scanbar-folder');
  await box.fill(folder);
  await box.press('Enter');
  await page.locator('.scanbar-warm').waitFor(WAIT);
  await page.getByRole('button', { name: 'Start scan' }).click();
  // The press waits until no key is on its way to the box, then asks for the scan.
  await page.waitForFunction(() => typeof window.__finishScan === 'function', null, { timeout: 10000 });
}

/** Goes to a page through the sidebar rail's hover overlay, then moves the pointer away. */
export async function goTo(page, label, shown) {
  const rail = await page.locator('.sidebar.rail').boundingBox();
  await page.mouse.move(rail.x + rail.width / 2, rail.y + rail.height / 2);
  await page.locator(`.sb-overlay .sb-item[aria-label="${label}"]`).click();
  await page.mouse.move(700, 400);
  await page.locator('.sb-overlay').waitFor({ state: 'detached', ...WAIT });
  await page.locator(shown).first().waitFor(WAIT);
}

const goHome = (page) => goTo(page, 'Home', '.home-hero');

export const flows = [
  {
    name: 'boots to ready with the fake shell (light)',
    async run({ page, base, shot }) {
      await page.emulateMedia({ colorScheme: 'light' });
      await open(page, base);
      check((await textOf(page, '.tb-title')) === 'Tidewright', 'title bar names the product');
      check((await textOf(page, '.tb-version')) === 'v1.1.2', 'title bar shows the shell version');
      check((await textOf(page, '.topbar-title')) === 'Home:  Choose a folder for scan', 'home heading');
      check((await textOf(page, '.stb-text')) === 'Ready', 'status bar reads Ready');
      check((await page.title()) === 'Tidewright', 'document title');
      // A plain browser has no image scheme: the probe fails and says so once.
      const toast = await textOf(page, '.toast-msg');
      check(toast === 'Thumbnail fast-path unavailable — check dev console / doc/tech/12.', `probe toast, got "${toast}"`);
      check((await cssVar(page, '--bg')) === '#f6f7f9', 'light tokens');
      await shot('shell-light');
    },
  },
  {
    name: 'turns dark with the system colour scheme',
    async run({ page, base, shot }) {
      await page.emulateMedia({ colorScheme: 'dark' });
      await open(page, base);
      check((await cssVar(page, '--bg')) === '#16181d', 'dark tokens');
      // The rail opens the full sidebar as an overlay under the pointer.
      const rail = await page.locator('.sidebar.rail').boundingBox();
      await page.mouse.move(rail.x + rail.width / 2, rail.y + rail.height / 2);
      await page.locator('.sb-overlay .sb-item[aria-label="Settings"]').click();
      await page.locator('.page-title', { hasText: 'Settings' }).waitFor(WAIT);
      check((await textOf(page, '.topbar-title')) === 'Settings', 'settings heading');
      await shot('sidebar-overlay-dark');
      // Leaving the rail and its overlay hides the overlay again.
      await page.mouse.move(700, 400);
      await page.locator('.sb-overlay').waitFor({ state: 'detached' });
      await shot('shell-dark');
      await page.emulateMedia({ colorScheme: 'light' });
      check((await cssVar(page, '--bg')) === '#f6f7f9', 'back to light without a reload');
    },
  },
  {
    name: 'pinned sidebar and every page of the table',
    async run({ page, base, shot }) {
      await open(page, base);
      await page.locator('.tb-toggle').click();
      check((await page.locator('.sidebar .sb-name').first().isVisible()) === true, 'pinned sidebar shows the brand');
      const pages = [
        ['Review', 'Review'],
        ['Feedback', 'Feedback'],
        ['Settings', 'Settings'],
        ['Action history', 'Action history'],
        ['About', 'About'],
        ['Home', 'Home:  Choose a folder for scan'],
      ];
      for (const [label, heading] of pages) {
        await page.locator(`.sidebar .sb-item[aria-label="${label}"]`).first().click();
        await page.locator('.topbar-title', { hasText: heading.trim() }).waitFor(WAIT);
        check((await page.locator('.err-boundary').count()) === 0, `${label} view renders without the boundary`);
      }
      await page.locator('.sidebar .sb-item[aria-label="About"]').first().click();
      await page.locator('.about-grid').waitFor(WAIT);
      await shot('sidebar-pinned');
    },
  },
  {
    name: 'consent dialog on a first start',
    async run({ page, base, shot }) {
      await open(page, base, 'consent');
      await page.locator('#consent-title').waitFor(WAIT);
      await shot('consent');
      await page.getByRole('button', { name: "Don't allow" }).click();
      await page.locator('#consent-title').waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: 'crash dialog first, then consent',
    async run({ page, base, shot }) {
      await open(page, base, 'crash,consent,telemetry');
      await page.locator('#crash-title').waitFor(WAIT);
      check((await page.locator('#consent-title').count()) === 0, 'consent waits for the crash dialog');
      await page.locator('#crash-comment').fill('too short');
      await page.getByRole('button', { name: 'Send Details' }).click();
      // The press waits until no key is on its way to the comment box.
      const refused = await page
        .waitForFunction(
          () => document.querySelector('.crash-status')?.textContent?.trim() === 'Please tell us a bit more (at least 10 characters).',
          null,
          { timeout: 5000 },
        )
        .then(() => true, () => false);
      check(refused, 'short comment refused');
      await shot('crash');
      // Escape typed into the comment box stays there; from the page it closes the dialog.
      await page.locator('.crash-line').click();
      await page.keyboard.press('Escape');
      await page.locator('#consent-title').waitFor({ timeout: 3000 });
    },
  },
  {
    name: 'log console opens with Ctrl+Shift+L',
    async run({ page, base, shot }) {
      await open(page, base);
      await page.locator('.content').click();
      await page.keyboard.press('Control+Shift+L');
      await page.locator('.log-panel').waitFor(WAIT);
      check((await page.locator('.log-list li').count()) === 2, 'log lines from the shell');
      await shot('log-console');
      await page.keyboard.press('Control+Shift+l');
      await page.locator('.log-panel').waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: 'home view: introduction, scan bar and the cache estimate of a typed folder',
    async run({ page, base, shot }) {
      await open(page, base);
      check((await textOf(page, '.home-title')) === 'Find similar photos, free up disk space', 'hero heading');
      check((await page.locator('.home-history').count()) === 0, 'no history card before any scan');
      check((await page.locator('.home-scan-summary').count()) === 0, 'no last-scan card before any scan');
      await page.getByRole('button', { name: 'Start scan' }).click();
      check((await textOf(page, '.status-note')) === 'Pick a folder first', 'an empty folder is refused');
      await shotVariants(page, shot, 'home-empty');
      await scriptScanShell(page);
      const box = page.locator('.scanbar-folder');
      await box.fill(SCAN_FOLDER);
      check((await page.locator('.scanbar-warm').count()) === 0, 'no badge while typing');
      await box.press('Enter');
      const badge = await textOf(page, '.scanbar-warm');
      check(badge === 'Partial · 812/1240 cached', `estimate badge, got "${badge}"`);
      await box.press('End');
      await box.type('/x');
      check((await page.locator('.scanbar-warm').count()) === 0, 'typing hides the badge');
      await box.press('Backspace');
      await box.press('Backspace');
      await box.press('Enter');
      await page.locator('.scanbar-warm').waitFor(WAIT);
      await shotVariants(page, shot, 'home-estimate');
    },
  },
  {
    name: 'a running scan: the review screen and home show its progress and live groups',
    async run({ page, base, shot }) {
      await page.clock.install();
      await open(page, base);
      await scriptScanShell(page);
      await startScanOf(page, SCAN_FOLDER);
      await page.locator('.topbar-title', { hasText: 'Review' }).waitFor(WAIT);
      await page.getByRole('button', { name: 'Cancel' }).waitFor(WAIT);
      await emitScanProgress(page);
      await page.locator('.manifest-hint').waitFor(WAIT);
      const stage = await textOf(page, '.stage-label.stage-active');
      check(stage === 'Hashing files…420/1240 photos · 34%', `stage text, got "${stage}"`);
      const chips = await page.locator('.scanbar-live .live-chip').allInnerTexts();
      check(JSON.stringify(chips) === JSON.stringify(['9.7 MB reclaimable', '2 skipped']), `live chips, got ${JSON.stringify(chips)}`);
      check((await textOf(page, '.stb-text')) === 'Scanning…', 'status bar says Scanning…');
      await shotVariants(page, shot, 'scan-running-review');
      await goHome(page);
      await page.locator('.home-hero .scanbar-progress').waitFor(WAIT);
      const scanned = await page.locator('.scan-detail .sd-row').nth(1).innerText();
      check(scanned.includes('420 photos · 0 groups · 9.7 MB reclaimable'), `live totals, got "${scanned}"`);
      await shotVariants(page, shot, 'scan-running-home');
      // No heartbeat for over two minutes while hashing: the engine counts as silent.
      await page.clock.fastForward(125_000);
      await page.locator('.wd-warn').waitFor(WAIT);
      check((await page.locator('.btn.cancel.cancel-urgent').count()) === 1, 'Cancel turns urgent');
      await shot('scan-silent-1100-light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await shot('scan-silent-1100-dark');
    },
  },
  {
    name: 'a finished scan: its summary, history and skipped files on home',
    async run({ page, base, shot }) {
      await open(page, base);
      await scriptScanShell(page);
      await startScanOf(page, SCAN_FOLDER);
      await emitScanProgress(page);
      await finishScan(page);
      const toast = page.locator('.toast-msg', { hasText: 'Scan complete' });
      await toast.waitFor(WAIT);
      const text = (await toast.innerText()).trim();
      check(text === 'Scan complete: 1240 photos · 3 groups · 9.7 MB reclaimable', `toast, got "${text}"`);
      await page.getByRole('button', { name: 'Start scan' }).waitFor(WAIT);
      check((await page.locator('.scanbar-progress').count()) === 0, 'the progress block is gone');
      check((await textOf(page, '.stb-text')) === 'Ready', 'status bar back to Ready');
      await shotVariants(page, shot, 'scan-finished-review');
      await goHome(page);
      await page.locator('.home-scan-summary').waitFor(WAIT);
      const summary = await textOf(page, '.summary-text');
      check(
        summary === '1240 photos · 3 similar groups · about 9.7 MB reclaimable. Review it now or scan a new folder above.',
        `summary, got "${summary}"`,
      );
      check((await textOf(page, '.history-folder')) === SCAN_FOLDER, 'the folder heads the history');
      check((await page.locator('.sd-skipped-item').count()) === 3, 'three skipped files listed');
      check((await textOf(page, '.sd-skipped-badge')) === '3 skipped', 'skipped badge');
      const status = await textOf(page, '.status-note');
      check(status.startsWith('Done: 1240 photos, 3 similar groups (3 files skipped: unreadable, empty or too small to compare) · scan 2.4s + hash 9.1s'), `status, got "${status}"`);
      await shotVariants(page, shot, 'scan-finished-home');
      await page.locator('.content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shotVariants(page, shot, 'scan-finished-home-cards');
      await page.locator('.home-scan-summary').getByRole('button', { name: 'Go to Review' }).click();
      await page.locator('.topbar-title', { hasText: 'Review' }).waitFor(WAIT);
    },
  },
  {
    name: 'font size 24: component text grows, the frame keeps its pixel sizes',
    async run({ page, base, shot }) {
      await page.addInitScript(() => localStorage.setItem('zeph.fontSize', '24'));
      await open(page, base);
      const size = await page.locator('.scanbar .btn.primary').evaluate((el) => getComputedStyle(el).fontSize);
      check(size === '19.5px', `--text-md at 24 px is 19.5 px, got ${size}`);
      const bar = await page.locator('.titlebar').boundingBox();
      check(Math.round(bar.height) === 32, `title bar stays 32 px, got ${bar.height}`);
      const rail = await page.locator('.sidebar:not(.sb-overlay)').boundingBox();
      check(Math.round(rail.width) === 48, `sidebar rail stays 48 px, got ${rail.width}`);
      await shotVariants(page, shot, 'home-font24');
    },
  },
  {
    name: 'the smallest window (600 × 480) keeps the frame',
    async run({ page, base, shot }) {
      await page.setViewportSize({ width: 600, height: 480 });
      await open(page, base);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(overflow <= 0, `no sideways overflow (${overflow} px)`);
      const bar = await page.locator('.statusbar').boundingBox();
      check(bar && Math.round(bar.y + bar.height) === 480, 'status bar sits at the bottom');
      await shot('shell-min');
    },
  },
  ...reviewFlows,
  ...screenFlows,
];
