// The review's dialogs and toasts, on a sample result put in place through the page's harness
// hooks (the fake shell moves and restores every file it is asked to).

const WAIT = { timeout: 10_000 };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const textOf = async (page, selector) => (await page.locator(selector).first().innerText(WAIT)).trim();

/** Opens the page with the fake shell and a sample result of the given group sizes. */
async function openWithSample(page, base, sizes) {
  await page.goto(`${base}/?fake-shell`, { waitUntil: 'load', ...WAIT });
  await page.locator('.titlebar').waitFor(WAIT);
  await page.evaluate((s) => window.__zephHarness.loadSample(s), sizes);
}

const openGroupPurge = (page, gi) => page.evaluate((g) => window.__zephHarness.review().openDeleteConfirm(g), gi);
const photoCount = (page, gi) => page.evaluate((g) => window.__zephHarness.review().groups[g]?.photos.length ?? 0, gi);
const review = (page, read) => page.evaluate(read);

/** The dialog's card lies inside the window, its buttons fully visible. */
async function checkFits(page) {
  const { width, height } = page.viewportSize();
  const card = await page.locator('.modal-card').boundingBox();
  check(card.x >= 0 && card.y >= 0 && card.x + card.width <= width && card.y + card.height <= height, 'the card fits the window');
  for (const b of await page.locator('.modal-actions button').all()) check(await b.isVisible(), 'dialog buttons are visible');
}

export const reviewFlows = [
  {
    name: 'one-group purge: the dialog, Escape, Purge and Undo (light)',
    async run({ page, base, shot }) {
      await page.emulateMedia({ colorScheme: 'light' });
      await openWithSample(page, base, [26, 4]);
      await openGroupPurge(page, 0);
      await page.locator('#del-title').waitFor(WAIT);
      check((await textOf(page, '#del-title')) === 'Purge 25 others?', 'dialog title');
      check((await page.locator('.del-item').count()) === 20, 'twenty names listed');
      check((await textOf(page, '.del-more')) === '…and 5 more', 'the rest counted');
      check((await page.evaluate(() => document.activeElement?.classList.contains('modal-card'))) === true, 'the dialog has the focus');
      await checkFits(page);
      await shot('delete-dialog-light');
      await page.keyboard.press('Escape');
      await page.locator('#del-title').waitFor({ state: 'detached', ...WAIT });
      check((await photoCount(page, 0)) === 26, 'Escape moved nothing');

      await openGroupPurge(page, 0);
      await page.getByRole('button', { name: 'Purge 25' }).click();
      const purged = page.locator('.toast', { hasText: 'Deleted 25' });
      await purged.locator('.toast-undo').waitFor(WAIT);
      const toast = (await purged.locator('.toast-msg').innerText(WAIT)).trim();
      check(/^Deleted 25 · freed 57\.\d MB$/.test(toast), `purge toast, got "${toast}"`);
      check((await photoCount(page, 0)) === 1, 'the group keeps its kept photo');
      // The earlier toast leaves with a transition; the shot shows the settled host.
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 1, null, WAIT);
      await shot('delete-undo-toast');
      await purged.locator('.toast-undo').click();
      await page.waitForFunction(() => window.__zephHarness.review().groups[0]?.photos.length === 26, null, WAIT);
      const after = await review(page, () => {
        const r = window.__zephHarness.review();
        return { kept: [...(r.groups[0].keepIdxs ?? [])], removed: r.removedPaths.length, processed: r.processed.length };
      });
      check(JSON.stringify(after) === '{"kept":[0],"removed":0,"processed":0}', `undo restores the group, got ${JSON.stringify(after)}`);
      await purged.waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: 'one-group purge dialog in dark mode',
    async run({ page, base, shot }) {
      await page.emulateMedia({ colorScheme: 'dark' });
      await openWithSample(page, base, [6]);
      await openGroupPurge(page, 0);
      await page.locator('#del-title').waitFor(WAIT);
      check((await page.locator('.del-more').count()) === 0, 'five names need no "more" row');
      await page.locator('.btn.danger').hover();
      await shot('delete-dialog-dark');
    },
  },
  {
    name: 'one-group purge dialog in the smallest window',
    async run({ page, base, shot }) {
      await page.setViewportSize({ width: 600, height: 480 });
      await openWithSample(page, base, [40]);
      await openGroupPurge(page, 0);
      await page.locator('#del-title').waitFor(WAIT);
      await checkFits(page);
      await shot('delete-dialog-min');
      await page.locator('.modal').click({ position: { x: 5, y: 5 } });
      await page.locator('#del-title').waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: 'purging every group asks first and reports the outcome',
    async run({ page, base, shot }) {
      await openWithSample(page, base, [3, 5, 2]);
      await review(page, () => window.__zephHarness.review().deleteAllNonKept());
      await page.locator('#confirm-title').waitFor(WAIT);
      const message = await textOf(page, '.modal-text');
      check(message.startsWith('Move 7 files of 3 groups to the Trash (frees ~'), `confirmation text, got "${message}"`);
      check((await textOf(page, '#confirm-title')) === 'Purge 7 others in 3 groups?', 'the title names the purge');
      check((await textOf(page, '[role="note"]')).startsWith('This purge has no Undo'), 'the dialog says there is no Undo');
      check((await page.locator('.modal-confirm .del-item').count()) === 7, 'the dialog lists the 7 files');
      await checkFits(page);
      await shot('purge-all-confirm');
      await page.getByRole('button', { name: 'Purge 7' }).click();
      await page.locator('.toast-msg').filter({ hasText: 'Deleted 7' }).waitFor(WAIT);
      check((await page.locator('.toast-undo').count()) === 0, 'no Undo after a batch purge');
      check((await textOf(page, '.stb-text')) === 'Ready', 'the status bar is ready again');
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 1, null, WAIT);
      await shot('purge-all-toast');
    },
  },
];
