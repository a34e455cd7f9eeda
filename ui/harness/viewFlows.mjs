// Flows of the settings, action history, feedback and about views and of the log console:
// each view at 1100 px and 820 px, light and dark, and at the font size 24.

import { check, cssVar, goTo, open, shotVariants, textOf, WAIT } from './flows.mjs';

const VIEW_WIDTHS = [1100, 820];

/** The commands the fake shell received, with their arguments. */
const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__zeph.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

/** A history of `count` moves: two today, one yesterday, the rest on earlier days. */
function scriptHistory(page, count) {
  return page.evaluate((n) => {
    const pad = (v) => String(v).padStart(2, '0');
    const stamp = (d) =>
      `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
    const now = new Date();
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const entries = [];
    for (let i = 0; i < n; i++) {
      // Newest first: 2 rows after today's midnight, then one move every 20 minutes before it.
      const t = i < 2 ? midnight.getTime() + (2 - i) * 60_000 : midnight.getTime() - (i - 1) * 1_200_000;
      entries.push({ moved_ts: stamp(new Date(t)), path: `/home/me/Pictures/2024 Trip/day ${Math.floor(i / 72)}/IMG_${String(4000 + i)}.jpg` });
    }
    entries.push({ moved_ts: '2024/05/01 09:30', path: '/home/me/Pictures/odd stamp.jpg' });
    window.__zeph.on('list_action_history', () => entries);
    window.__zeph.on('export_action_history_csv', () => '/home/me/Downloads/Tidewright-action-history-20240501-093005.csv');
  }, count);
}

/** A log of every level; the fake filters it by level and keyword as the native side does. */
function scriptLog(page) {
  return page.evaluate(() => {
    const rank = { ERROR: 0, WARN: 1, INFO: 2, DEBUG: 3, TRACE: 4 };
    const levels = ['INFO', 'DEBUG', 'WARN', 'ERROR', 'INFO', 'TRACE', 'INFO', 'ERROR'];
    const lines = Array.from({ length: 40 }, (_, i) => {
      const level = levels[i % levels.length];
      const secs = 1714557600 + 40 - i;
      const message =
        level === 'ERROR'
          ? `failed to decode /home/me/Pictures/2024 Trip/IMG_${1000 + i}.heic: unsupported codec in a rather long message that has to wrap onto a second line`
          : `scan step ${i} finished after ${i * 7} ms`;
      return { ts: `${secs}.${String(i * 17).padStart(3, '0')}Z`, level, module: i % 3 ? 'app::scan_job::pipeline' : 'core::decode', message, secs };
    });
    window.__zeph.on('read_logs', ({ level, keyword }) =>
      lines.filter((l) => rank[l.level] <= rank[level.toUpperCase()] && (keyword === '' || l.message.includes(keyword))),
    );
  });
}

export const viewFlows = [
  {
    name: 'settings view: its sections, an auto-save, excluded folders and the cache confirmation',
    async run({ page, base, shot }) {
      await open(page, base);
      await goTo(page, 'Settings', '.setting');
      const titles = await page.locator('.section-title').allInnerTexts();
      check(JSON.stringify(titles) === JSON.stringify(['GENERAL', 'SIMILARITY', 'SCAN', 'PRIVACY', 'STORAGE']), `section titles in capitals, got ${JSON.stringify(titles)}`);
      check((await textOf(page, '.cache-box')).includes('v4'), 'the cache box shows the hash version');
      // Two slider steps by keyboard: one quiet save after the pause.
      await page.locator('#set-sim').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      check((await textOf(page, '.slider-value')) === '0.87', 'the slider value shows two decimals');
      await page.waitForTimeout(700);
      const saves = await callsOf(page, 'save_config');
      check(saves.length === 1 && saves[0].config.similarity_threshold === 0.87, `one save with 0.87, got ${JSON.stringify(saves.map((s) => s.config.similarity_threshold))}`);
      await page.locator('#set-ratio').selectOption({ label: '20% of group' });
      const box = page.locator('#set-exclude');
      await box.fill('  /home/me/Pictures/Backup  ');
      await box.press('Enter');
      await box.fill('/home/me/Pictures/Backup');
      await page.getByRole('button', { name: '+ Add' }).click();
      check((await textOf(page, '.status-note')) === 'Already excluded', 'a duplicate folder is refused');
      check((await page.locator('.exclude-list li').count()) === 1, 'one excluded folder');
      await page.waitForTimeout(600);
      const last = (await callsOf(page, 'save_config')).at(-1).config;
      check(last.keep_ratio === 0.2 && JSON.stringify(last.exclude_folders) === '["/home/me/Pictures/Backup"]', 'the ratio and the folder saved');
      await page.locator('.content').evaluate((el) => el.scrollTo(0, 0));
      await shotVariants(page, shot, 'settings', VIEW_WIDTHS);
      await page.locator('input[value="thumbs"]').check();
      await page.locator('.clear-btn').click();
      await page.locator('input[value="all"]').check();
      check((await textOf(page, '.clear-confirm-text')).startsWith('Confirm: this clears all caches.'), 'the confirmation follows the scope');
      await page.locator('.content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shotVariants(page, shot, 'settings-storage', VIEW_WIDTHS);
      await page.getByRole('button', { name: 'Yes, clear it' }).click();
      await page.locator('.status-note', { hasText: 'Cache cleared' }).waitFor(WAIT);
      check(JSON.stringify(await callsOf(page, 'clear_cache')) === '[{"scope":"all"}]', 'cleared with the scope "all"');
      // The user's own font size, chosen here, applies at once.
      await page.locator('.content').evaluate((el) => el.scrollTo(0, 0));
      await page.locator('#set-font').selectOption('24');
      const md = await page.locator('.setting-label').first().evaluate((el) => getComputedStyle(el).fontSize);
      check(md === '19.5px', `labels at 19.5 px with the font size 24, got ${md}`);
      check((await cssVar(page, '--font-scale')) === '1.5', 'font scale 1.5');
      await shotVariants(page, shot, 'settings-font24', VIEW_WIDTHS);
    },
  },
  {
    name: 'action history view: day groups, a copied path, the export and a long list drawn in part',
    async run({ page, base, shot }) {
      await open(page, base);
      await scriptHistory(page, 3000);
      await goTo(page, 'Action history', '.hist-date');
      const dates = await page.locator('.hist-date').allInnerTexts();
      check(dates[0] === 'Today' && dates[1] === 'Yesterday', `Today and Yesterday first, got ${JSON.stringify(dates.slice(0, 2))}`);
      const drawn = await page.locator('.hist-path').count();
      check(drawn > 10 && drawn < 150, `only the rows near the view are drawn, got ${drawn}`);
      await page.locator('.hist-path').nth(1).click();
      await page.locator('.toast-msg', { hasText: 'Path copied to clipboard' }).waitFor(WAIT);
      check((await page.locator('.hist-path.copied').count()) === 1, 'the copied path is marked');
      await shotVariants(page, shot, 'history', VIEW_WIDTHS);
      await page.locator('.content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.locator('.hist-date', { hasText: '2024/05/' }).waitFor(WAIT);
      check((await textOf(page, '.hist-footer')) === '3001 photos moved to the Trash', 'the footer counts every entry');
      await shotVariants(page, shot, 'history-end', VIEW_WIDTHS);
      await page.getByRole('button', { name: 'Export CSV' }).click();
      await page.locator('.toast-msg', { hasText: 'Exported 3001 records' }).waitFor(WAIT);
    },
  },
  {
    name: 'feedback view: a refused description, then the mail path',
    async run({ page, base, shot }) {
      await open(page, base);
      await goTo(page, 'Feedback', '.fb-form');
      await page.locator('#fb-desc').fill('too short');
      await page.getByRole('button', { name: 'Send Feedback' }).click();
      check((await textOf(page, '.fb-status')) === 'Please describe it a bit more (at least 10 characters).', 'short description refused');
      await shotVariants(page, shot, 'feedback', VIEW_WIDTHS);
      await page.locator('#fb-type').selectOption('suggestion');
      await page.locator('#fb-desc').fill('Please remember the sort order between scans.');
      await page.getByRole('button', { name: 'Send Feedback' }).click();
      await page.locator('.fb-mailed-says', { hasText: 'Your mail program has opened a message' }).waitFor(WAIT);
      check((await page.locator('.toast-msg', { hasText: 'Thanks!' }).count()) === 0, 'no thanks for a draft handed to the mail program');
      await shotVariants(page, shot, 'feedback-mailed', VIEW_WIDTHS);
      const mails = await callsOf(page, 'open_mailto');
      check(mails.length === 1 && mails[0].subject === '[Tidewright Feedback] suggestion', 'the mail path ran once');
      check(mails[0].body.endsWith('---\nTidewright 1.1.2 · Linux'), `mail body signature, got ${JSON.stringify(mails[0].body)}`);
      check((await page.locator('#fb-desc').inputValue()) === '', 'the description is emptied');
    },
  },
  {
    name: 'about view: an available update with its links, one column at 820 px',
    async run({ page, base, shot }) {
      await open(page, base);
      await page.evaluate(() =>
        window.__zeph.on('check_update', () => ({
          current: '1.1.2',
          latest: '1.2.0',
          url: 'https://example.org/tidewright/1.2.0',
          notes_url: 'https://example.org/tidewright/notes',
          update_available: true,
          managed_externally: false,
        })),
      );
      await goTo(page, 'About', '.about-grid');
      await page.locator('.update-text', { hasText: '1.2.0 available' }).waitFor(WAIT);
      const buttons = await page.locator('.about-update button').allInnerTexts();
      check(JSON.stringify(buttons) === JSON.stringify(['Download', "What's new", 'Check again']), `update buttons, got ${JSON.stringify(buttons)}`);
      const columns = () => page.locator('.about-grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
      check((await columns()) === 2, 'two columns at 1100 px');
      await shotVariants(page, shot, 'about', VIEW_WIDTHS);
      await page.setViewportSize({ width: 820, height: 720 });
      check((await columns()) === 1, 'one column at 820 px');
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.getByRole('button', { name: 'Download' }).click();
      const opened = await callsOf(page, 'open_external');
      check(opened.length === 1 && opened[0].url === 'https://example.org/tidewright/1.2.0', 'Download opens the address');
    },
  },
  {
    name: 'font size 24: the history, feedback and about views',
    async run({ page, base, shot }) {
      await page.addInitScript(() => localStorage.setItem('zeph.fontSize', '24'));
      await open(page, base);
      await scriptHistory(page, 40);
      await goTo(page, 'Action history', '.hist-date');
      const row = await page.locator('.hist-row:not(.hist-head)').first().boundingBox();
      check(Math.round(row.height) === 40, `history rows grow to 40 px, got ${row.height}`);
      await shotVariants(page, shot, 'history-font24', VIEW_WIDTHS);
      await goTo(page, 'Feedback', '.fb-form');
      await shotVariants(page, shot, 'feedback-font24', VIEW_WIDTHS);
      await goTo(page, 'About', '.about-grid');
      await shotVariants(page, shot, 'about-font24', VIEW_WIDTHS);
    },
  },
  {
    name: 'log console: opened, filtered, resized, and the height kept across a reload',
    async run({ page, base, shot }) {
      await open(page, base);
      await scriptLog(page);
      await page.locator('.stb-log').click();
      await page.locator('.log-row').first().waitFor(WAIT);
      check((await textOf(page, '.log-count')) === '40 lines', 'all 40 lines');
      check((await textOf(page, '.log-badge')) === '10 errors', 'the error badge');
      const bg = await page.locator('.log-list').evaluate((el) => getComputedStyle(el).backgroundColor);
      check(bg === 'rgb(15, 23, 42)', `the list is dark, got ${bg}`);
      await shotVariants(page, shot, 'log-console', VIEW_WIDTHS);
      // Filter by level, then by keyword.
      await page.locator('.log-chip', { hasText: 'WARN' }).click();
      await page.locator('.log-count', { hasText: '15 lines' }).waitFor(WAIT);
      await page.locator('.log-keyword').fill('heic');
      await page.locator('.log-count', { hasText: '10 lines' }).waitFor(WAIT);
      check((await page.locator('.log-badge').count()) === 1, 'the badge stays while the filter is not "error"');
      // Ctrl+Shift+L typed in the keyword box is left to the box.
      await page.keyboard.press('Control+Shift+L');
      check((await page.locator('.log-panel').count()) === 1, 'the console stays open');
      const reads = await callsOf(page, 'read_logs');
      check(JSON.stringify(reads.at(-1)) === '{"level":"warn","keyword":"heic","limit":400}', `last read, got ${JSON.stringify(reads.at(-1))}`);
      // Drag the strip 150 px up.
      const strip = await page.locator('.log-resize').boundingBox();
      const x = strip.x + strip.width / 2;
      const y = strip.y + strip.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y - 80, { steps: 4 });
      await page.mouse.move(x, y - 150, { steps: 4 });
      await page.mouse.up();
      const height = Math.round((await page.locator('.log-panel').boundingBox()).height);
      check(height === 370, `the console is 370 px high, got ${height}`);
      check((await page.evaluate(() => localStorage.getItem('zeph.logPanelHeight'))) === '370', 'the height is stored');
      await shotVariants(page, shot, 'log-console-filtered', VIEW_WIDTHS);
      await page.locator('.log-chip', { hasText: 'ERROR' }).click();
      await page.locator('.log-chip.active', { hasText: 'ERROR' }).waitFor(WAIT);
      check((await page.locator('.log-badge').count()) === 0, 'no badge with the "error" filter');
      await page.reload({ waitUntil: 'load' });
      await page.locator('.titlebar').waitFor(WAIT);
      await page.locator('.stb-log').click();
      const reopened = Math.round((await page.locator('.log-panel').boundingBox()).height);
      check(reopened === 370, `reopened at the stored height, got ${reopened}`);
    },
  },
];
