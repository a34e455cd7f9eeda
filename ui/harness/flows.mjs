// The harness's flows: each gets a fresh page with the fake shell and checks what a user sees.
// Later page work adds its flows to this list.

import { reviewFlows } from './reviewFlows.mjs';

const WAIT = { timeout: 10_000 };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function textOf(page, selector) {
  return (await page.locator(selector).first().innerText(WAIT)).trim();
}

/** Opens the page with the fake shell (flags: "consent", "crash") and waits for "ready". */
async function open(page, base, flags = '') {
  await page.goto(`${base}/?fake-shell=${flags}`, { waitUntil: 'load', ...WAIT });
  await page.locator('.titlebar').waitFor(WAIT);
}

const cssVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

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
      await page.locator('.view-placeholder').waitFor(WAIT);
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
      await page.locator('.view-placeholder').waitFor(WAIT);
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
      check(
        (await textOf(page, '.crash-status')) === 'Please tell us a bit more (at least 10 characters).',
        'short comment refused',
      );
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
];
