// The review screen as a user sees it: the rail, the grid, the detail pane, the engine menu and
// the photo viewer, on sample results put in place through the page's harness hooks. Thumbnails
// come from the fake shell's fallback command, drawn in the page, so the tiles show pictures.

import { LAST_ROWS, lastRowsFaults, lastRowsInPage } from './lastRows.mjs';

const WAIT = { timeout: 10_000 };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const textOf = async (page, selector) => (await page.locator(selector).first().innerText(WAIT)).trim();

/** Opens the review with a sample result of the given group sizes and drawn thumbnails. */
async function openReview(page, base, sizes, { width = 1100, height = 720, scheme = 'light' } = {}) {
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(`${base}/?fake-shell`, { waitUntil: 'load', ...WAIT });
  await page.locator('.titlebar').waitFor(WAIT);
  await page.evaluate((s) => {
    const hues = [12, 38, 160, 200, 265, 320];
    // A small landscape per photo: sky, hills and a sun, coloured by the photo's number.
    const draw = (path, max) => {
      const n = Number((path.match(/(\d+)\.jpg$/) ?? [0, 0])[1]) || 0;
      const c = document.createElement('canvas');
      c.width = Math.min(max, 320);
      c.height = Math.round(c.width * 0.75);
      const g = c.getContext('2d');
      const hue = hues[n % hues.length];
      const sky = g.createLinearGradient(0, 0, 0, c.height);
      sky.addColorStop(0, `hsl(${hue} 60% 72%)`);
      sky.addColorStop(1, `hsl(${hue + 30} 55% 88%)`);
      g.fillStyle = sky;
      g.fillRect(0, 0, c.width, c.height);
      g.fillStyle = `hsl(${hue + 180} 35% 38%)`;
      g.beginPath();
      g.moveTo(0, c.height);
      g.quadraticCurveTo(c.width * 0.3, c.height * (0.45 + (n % 5) * 0.04), c.width * 0.6, c.height * 0.7);
      g.quadraticCurveTo(c.width * 0.8, c.height * 0.55, c.width, c.height * 0.75);
      g.lineTo(c.width, c.height);
      g.fill();
      g.fillStyle = 'rgba(255, 244, 200, 0.95)';
      g.beginPath();
      g.arc(c.width * (0.2 + (n % 7) * 0.09), c.height * 0.28, c.width * 0.07, 0, Math.PI * 2);
      g.fill();
      return c.toDataURL('image/jpeg', 0.8);
    };
    window.__zeph.on('load_thumbnail', (a) => draw(a.path, a.maxPx));
    window.__zeph.on('load_full_image', (a) => draw(a.path, 320));
    window.__zephHarness.loadSample(s);
    window.__zephHarness.app().setPage('review');
  }, sizes);
  await page.locator('.review-split').waitFor(WAIT);
}

/** Sample details a real result carries: pick details, a place, a burst, an auto-marked group. */
function enrich(page) {
  return page.evaluate(() => {
    const r = window.__zephHarness.review();
    const [a, b, c] = r.groups;
    if (a) {
      a.best_details = { strategy: 'quality_ai', score: 71.4, sharpness: 3.42, exposure: 0.81, reason: 'sharpest of 6, best exposure', face_count: 0, face_confidence: 0 };
      a.geo_place = 'Hualien';
      a.burst = { photo_count: 6, span_secs: 3.2, avg_gap_secs: 0.6 };
    }
    if (b) b.geo_place = 'Taroko';
    if (c) c.auto_marked = true;
  });
}

const box = (page, selector) => page.locator(selector).first().boundingBox();

/** The grid head's title, buttons and counts stay clear of the detail pane. */
async function checkHeadClear(page, where) {
  const detail = await box(page, '.detail');
  const items = page.locator('.grid-head-left > *, .grid-head-right > *');
  for (let i = 0; i < (await items.count()); i++) {
    const b = await items.nth(i).boundingBox();
    if (!b) continue; // not drawn at this width (a narrow grid's head leaves its title to the rail)
    const clear = b.x + b.width <= detail.x || b.y + b.height <= detail.y;
    check(clear, `${where}: the grid head's item ${i + 1} lies under the detail pane`);
  }
}
const openGroup = (page, gi) => page.evaluate((g) => window.__zephHarness.review().openCompare(g), gi);
/** Selects a group without opening the detail pane. */
const selectGroup = (page, gi) => page.evaluate((g) => window.__zephHarness.review().selectGroup(g), gi);

/**
 * The grid at the window's size: the rows of tiles it has room for, the tiles of its first row
 * a toast lies over, and whether the toast shows whole inside the window.
 */
const gridRows = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('.grid-list');
    const tile = list?.querySelector('.tile');
    if (!list || !tile) return null;
    const style = getComputedStyle(list);
    const inner = list.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const gap = parseFloat(style.rowGap) || 0;
    const top = tile.getBoundingClientRect().top;
    const first = [...list.querySelectorAll('.tile')].map((t) => t.getBoundingClientRect()).filter((r) => Math.abs(r.top - top) < 1);
    const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
    const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const content = document.querySelector('.content');
    return {
      rows: Math.floor((inner + gap) / (tile.getBoundingClientRect().height + gap)),
      underToast: first.filter((r) => toasts.some((t) => over(r, t))).length,
      toastWhole: toasts.every((t) => t.left >= 0 && t.right <= innerWidth && t.bottom <= innerHeight),
      scrolls: content.scrollHeight > content.clientHeight + 1,
    };
  });

/** A full row of tiles in view, none under a toast, the toast whole, the page not scrolling. */
async function checkFullRow(page, where) {
  // The grid measures itself again after a change of the bars above it.
  await page.waitForTimeout(300);
  const l = await gridRows(page);
  check(l && l.rows >= 1 && l.underToast === 0 && l.toastWhole && !l.scrolls, `${where}: a full row of tiles beside the toast, got ${JSON.stringify(l)}`);
}

export const screenFlows = [
  {
    name: 'the smallest window (600 × 480) shows a full row of tiles in every review state',
    async run({ page, base, shot }) {
      await openReview(page, base, [3, 2], { width: 600, height: 480 });
      await selectGroup(page, 0);
      await checkFullRow(page, 'a result on show');
      await shot('review-min-result');
      await openGroup(page, 0);
      await page.locator('.detail').waitFor(WAIT);
      await checkFullRow(page, 'the detail pane open');
      await page.evaluate(() => window.__zephHarness.review().openDeleteConfirm(0));
      await page.getByRole('button', { name: 'Purge 2' }).click();
      await page.locator('.toast-undo').waitFor(WAIT);
      await checkFullRow(page, 'after a purge, its toast offering Undo');
      await shot('review-min-undo');
      // A folder reviewed before: the keep-memory notice joins the action bar.
      await page.evaluate(() => (window.__zephHarness.review().memoryRestored = 1));
      await checkFullRow(page, 'with the keep-memory notice');
      check(await page.locator('.ra-memory').isVisible(), 'the keep-memory notice shows');
      await shot('review-min-memory');
      await page.evaluate(() => window.__zephHarness.review().closeDetail());
      await checkFullRow(page, 'with the keep-memory notice, the grid alone');
    },
  },
  {
    name: 'review screen at 1201, 1200 and 899 px, light and dark',
    async run({ page, base, shot }) {
      await openReview(page, base, [6, 4, 3, 2, 2, 5, 3], { width: 1201 });
      await enrich(page);
      check((await textOf(page, '.rail-head')).startsWith('Groups: 7'), 'rail head counts the groups');
      check((await page.locator('.rail-row').count()) === 7, 'seven rows');
      await page.locator('.rail-row').first().click();
      await page.locator('.detail').waitFor(WAIT);
      await page.locator('.tile').nth(1).click();
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        for (const width of [1201, 1200, 899]) {
          await page.setViewportSize({ width, height: 720 });
          await page.waitForTimeout(300);
          const grid = await box(page, '.grid-pane');
          const detail = await box(page, '.detail');
          // At every width the grid makes room: the pane stands beside it, never over it.
          check(detail.x >= grid.x + grid.width - 0.5, `at ${width} px the detail pane is a column beside the grid`);
          if (width <= 1200) await checkHeadClear(page, `at ${width} px`);
          const pills = await page.locator('.rail-pill').count();
          check((width === 899) === pills > 0, `at ${width} px the rail is ${width === 899 ? '' : 'not '}a strip of pills`);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          check(overflow <= 0, `no sideways overflow at ${width} px (${overflow} px)`);
          await shot(`review-${width}-${scheme}`);
        }
      }
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.evaluate(() => window.__zephHarness.app().toggleSidebar());
      await page.waitForTimeout(300);
      await checkHeadClear(page, 'at 1100 px with the sidebar pinned');
      await shot('review-1100-pinned');
      await page.evaluate(() => window.__zephHarness.app().toggleSidebar());
      // The smallest window the application allows.
      await page.setViewportSize({ width: 600, height: 480 });
      await page.waitForTimeout(300);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(overflow <= 0, `no sideways overflow at 600 px (${overflow} px)`);
      await shot('review-600-dark');
    },
  },
  {
    name: 'engine menu opens under its button and keeps inside the window',
    async run({ page, base, shot }) {
      await openReview(page, base, [6, 4]);
      await selectGroup(page, 0);
      await page.locator('.grid-engine').click();
      await page.locator('.engine-menu').waitFor(WAIT);
      check((await page.locator('.engine-item').count()) === 8, 'eight strategies');
      check((await textOf(page, '.engine-item.default')) === 'Combined sharpness (default)', 'the default named is the one of Settings');
      const button = await box(page, '.grid-engine');
      const menu = await box(page, '.engine-menu');
      check(Math.round(menu.y) === Math.round(button.y + button.height + 4), 'the menu sits 4 px under its button');
      check(menu.x + menu.width <= 1100, 'the menu stays inside the window');
      await shot('engine-menu-light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForTimeout(300);
      await shot('engine-menu-dark');
      await page.mouse.click(40, 600);
      await page.locator('.engine-menu').waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: 'photo viewer: zoom ladder, flicker and the strip (light and dark)',
    async run({ page, base, shot }) {
      await openReview(page, base, [5, 3]);
      await openGroup(page, 0);
      await page.locator('.tile').nth(2).dblclick();
      await page.locator('.lightbox .lb-image img').waitFor(WAIT);
      check((await page.locator('.lb-thumb').count()) === 5, 'the strip holds the group');
      // The strip's pictures come through the page's loader when they show (a restored photo
      // falls back to the command), not by native lazy loading.
      check((await page.locator('.lb-thumb img').count()) === 5, 'every photo of the strip has its picture');
      const labels = [];
      for (let i = 0; i < 7; i++) {
        await page.getByRole('button', { name: 'Zoom in' }).click();
        labels.push(await textOf(page, '.lb-zoom-label'));
      }
      check(labels.join(' ') === '125% 156% 195% 244% 305% 381% 400%', `zoom ladder, got ${labels.join(' ')}`);
      check(await page.getByRole('button', { name: 'Zoom in' }).isDisabled(), '"+" stops at 400%');
      await shot('viewer-zoomed-light');
      await page.getByRole('button', { name: 'Reset zoom to fit' }).click();
      await page.getByRole('button', { name: 'Flicker compare' }).click();
      await page.locator('.lb-flicker-note').waitFor(WAIT);
      await page.waitForTimeout(400);
      const shown = await page.evaluate(() => window.__zephHarness.lightbox().pi);
      check(shown === 0, `the flicker's first switch shows the kept photo, got ${shown}`);
      await page.emulateMedia({ colorScheme: 'dark' });
      await shot('viewer-flicker-dark');
      await page.mouse.click(5, 5);
      await page.locator('.lightbox').waitFor({ state: 'detached', ...WAIT });
    },
  },
  {
    name: '10,000 groups: the rail keeps at most 40 rows while scrolling; frame time printed',
    async run({ page, base, shot }) {
      await openReview(page, base, Array.from({ length: 10_000 }, (_, i) => 2 + (i % 4)));
      await page.locator('.rail-row').first().waitFor(WAIT);
      // 240 frames scrolling 180 px each (about 11,000 px a second), beside 120 frames of the
      // same page standing still: the reference says what one frame costs on this machine.
      const result = await page.evaluate(async () => {
        const list = document.querySelector('.rail-list');
        let most = 0;
        const frames = async (count, step) => {
          const times = [];
          let last = performance.now();
          for (let i = 0; i < count; i++) {
            list.scrollTop += step;
            await new Promise((r) => requestAnimationFrame(r));
            const now = performance.now();
            times.push(now - last);
            last = now;
            most = Math.max(most, document.querySelectorAll('.rail-row').length);
          }
          times.sort((a, b) => a - b);
          return { mean: times.reduce((s, f) => s + f, 0) / times.length, p95: times[Math.floor(times.length * 0.95)] };
        };
        const still = await frames(120, 0);
        const scrolling = await frames(240, 180);
        return { most, still, scrolling, scrolled: list.scrollTop };
      });
      const { still, scrolling } = result;
      console.log(
        `rail scrolling, 10,000 groups: mean frame ${scrolling.mean.toFixed(1)} ms, p95 ${scrolling.p95.toFixed(1)} ms` +
          ` (${(1000 / scrolling.mean).toFixed(0)} fps; reference standing still ${still.mean.toFixed(1)} ms;` +
          ` goal 16.7 ms, 60 fps); at most ${result.most} rows drawn`,
      );
      check(result.most <= 40, `at most 40 rail rows in the document, got ${result.most}`);
      check(result.scrolled > 40_000, 'the rail scrolled');
      await shot('rail-10000-groups');
      await page.setViewportSize({ width: 899, height: 720 });
      await page.locator('.rail-pill').first().waitFor(WAIT);
      const pills = await page.locator('.rail-pill').count();
      check(pills <= 40, `the narrow strip is windowed too, got ${pills} pills`);
      await shot('rail-10000-groups-narrow');
    },
  },
  {
    name: 'a 500-photo group is windowed',
    async run({ page, base, shot }) {
      await openReview(page, base, [500, 3]);
      await openGroup(page, 0);
      await page.locator('.tile').first().waitFor(WAIT);
      await page.waitForTimeout(200);
      const drawn = await page.locator('.tile').count();
      check(drawn > 0 && drawn < 120, `only the tiles near the view are drawn, got ${drawn}`);
      await page.locator('.grid-list').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      await page.waitForTimeout(200);
      const mid = await page.locator('.tile').first().getAttribute('data-pi');
      check(Number(mid) > 100, `scrolling draws the middle of the group, first drawn ${mid}`);
      await shot('grid-500-windowed');
    },
  },
  ...['rail', 'grid'].map((kind) => ({
    name: `the ${kind} stays at its last row (${LAST_ROWS.toLocaleString('en')} rows)`,
    async run({ page, base, shot }) {
      await page.goto(`${base}/?fake-shell`, { waitUntil: 'load', ...WAIT });
      await page.locator('.titlebar').waitFor(WAIT);
      const seen = await page.evaluate(lastRowsInPage, { kind, rows: LAST_ROWS });
      const faults = lastRowsFaults(seen);
      check(faults.length === 0, faults.join('; '));
      await shot(`${kind}-${LAST_ROWS}-rows-last`);
    },
  })),
];
