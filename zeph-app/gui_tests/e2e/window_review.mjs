// The review in the real window: its layout at the default size and at the smallest, light
// and dark (screenshots of each); the title bar's double click; the viewer's keys after one of
// its buttons was clicked; a scan cancelled while its live groups show; and a purge of every
// group where one photo is in two groups, one of which keeps it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { STORE, home, runFlow, sizePage, waitFor, windowId } from './flow.mjs';

const ESCAPE = '\uE00C';
const ARROW_RIGHT = '\uE014';

/**
 * Rows of tiles the grid has room for, whether the page itself scrolls, and the tiles of the
 * first row a toast lies over.
 */
const LAYOUT = `
  const list = document.querySelector('.grid-list');
  const tile = list?.querySelector('.tile');
  const content = document.querySelector('.content');
  if (!list || !tile) return null;
  const style = getComputedStyle(list);
  const inner = list.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  const gap = parseFloat(style.rowGap) || 0;
  const rowH = tile.getBoundingClientRect().height;
  const first = [...list.querySelectorAll('.tile')].map((t) => t.getBoundingClientRect()).filter((r) => Math.abs(r.top - tile.getBoundingClientRect().top) < 1);
  const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
  const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return {
    size: [innerWidth, innerHeight],
    rows: Math.floor((inner + gap) / (rowH + gap)),
    scrolls: content.scrollHeight > content.clientHeight + 1,
    underToast: first.filter((r) => toasts.some((t) => over(r, t))).length,
    toast: [...document.querySelectorAll('.toast-msg')].at(-1)?.textContent.trim() ?? '',
    toastWhole: toasts.every((t) => t.left >= 0 && t.right <= innerWidth && t.top >= 0 && t.bottom <= innerHeight) &&
      [...document.querySelectorAll('.toast-msg')].every((m) => m.scrollWidth <= m.clientWidth + 1),
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
  };`;

/** Sets the page's size and checks the review's layout at it; saves a picture of it. */
async function layoutAt(t, s, w, h, rows, label) {
  await sizePage(s, w, h);
  // The grid measures itself again after a resize, later on a busy machine: the layout is read
  // until it holds or 5 s have passed, then checked as it stands.
  const fits = (l) => l && l.rows >= rows && !l.scrolls && l.underToast === 0;
  const l = await waitFor(`the grid to lay out at ${w} x ${h}`, async () => {
    const v = await s.exec(LAYOUT);
    return fits(v) ? v : undefined;
  }, 5000, 100).catch(() => s.exec(LAYOUT));
  const scheme = l.dark ? 'dark' : 'light';
  t.check(`${scheme}, at ${w} x ${h} the review shows ${rows} full row(s) of tiles without scrolling, none under a toast`, fits(l), l);
  t.shot(label);
  return l;
}

await runFlow('e2e_window_review', async (t) => {
  const folder = path.join(home, 'Pictures', 'trip');
  const sets = t.writePhotos(folder);
  const copies = sets.find((x) => x.kind === 'copies');
  // A byte copy of the resized set's original: an exact group whose first member also takes
  // part in the similar group of the resized copies.
  const twin = path.join(folder, 'copies_twin.jpg');
  fs.copyFileSync(copies.keep, twin);

  const s = await t.start();
  await t.openPage(s, 'Home'); // pins the sidebar, as the default window shows it
  await t.scan(s, folder, `${STORE('review')}.groups.length === 2`);
  const groups = await s.exec(
    `return ${STORE('review')}.groups.map((g) => ({ algo: g.algo, paths: g.photos.map((p) => p.path) }));`,
  );
  // The byte copy joins its original's similar group: one photo, one group.
  t.check('the scan shows two groups', groups.length === 2, groups);

  await layoutAt(t, s, 1100, 720, 2, 'review-1100x720-light');
  await layoutAt(t, s, 600, 480, 1, 'review-600x480-light');
  await layoutAt(t, s, 1100, 720, 2, 'review-back');

  // The title bar: a double click maximises, another restores (every press also offers to move
  // the window).
  const id = windowId();
  for (const [what, width] of [
    ['maximises', 1280],
    ['restores', 1100],
  ]) {
    // Apart from the last clicks by more than the double-click time, as a user's would be.
    await new Promise((r) => setTimeout(r, 800));
    execFileSync('xdotool', ['mousemove', '--window', id, '480', '16', 'click', '--repeat', '2', '--delay', '120', '1']);
    const w = await waitFor(`the window to be ${width} wide`, async () => {
      const v = await s.exec('return innerWidth;');
      return v === width ? v : undefined;
    }, 5000).catch(() => s.exec('return innerWidth;'));
    t.check(`a double click on the title bar ${what} the window`, w === width, w);
  }

  // The viewer: after a click on its "Next" button, the arrows and Escape still work.
  const similarGi = groups.findIndex((g) => g.algo !== 'blake3');
  await s.clickOn(`.rail-row[data-rail-gi="${similarGi}"]`);
  await s.clickOn('.grid-list .tile[data-pi="0"] .tile-expand');
  await s.find('.lightbox');
  await s.clickOn('.lightbox button[aria-label="Next photo"]');
  const at = () => s.exec(`const l = ${STORE('lightbox')}; return { open: l.open, pi: l.pi };`);
  t.check('"Next" steps to the second photo', (await at()).pi === 1, await at());
  await s.pressKey(ARROW_RIGHT);
  t.check('ArrowRight on the focused button steps on', (await at()).pi === 2, await at());
  t.shot('viewer');
  await s.pressKey(ESCAPE);
  t.check('Escape on the focused button closes the viewer', (await at()).open === false, await at());

  // A scan cancelled while its live groups show: the previous result comes back.
  // 600 photos: live groups show after the first 500, the rest keeps the scan running.
  const big = path.join(home, 'Pictures', 'many');
  t.writeMany(big, 600);
  await s.exec(`${STORE('app')}.folder = arguments[0];`, [big]);
  await t.clickButton(s, 'Start scan');
  const live = await waitFor('live groups of the scan', async () => (await s.exec(`return ${STORE('review')}.liveShown;`)) || undefined, 120000, 100);
  t.check('the scan shows live groups', live === true);
  t.shot('live');
  await t.clickButton(s, 'Cancel');
  await waitFor('the scan to end', async () => !(await s.exec(`return ${STORE('scan')}.scanning;`)) || undefined, 60000, 100);
  const after = await s.exec(
    `const r = ${STORE('review')}; return { live: r.liveShown, banner: !!document.querySelector('.review-banner'), rows: document.querySelectorAll('.rail-row').length, note: document.querySelector('.topbar .status-note')?.textContent.trim() ?? '' };`,
  );
  t.check('after Cancel the review leaves the live state and shows the previous result', !after.live && !after.banner && after.rows === 2, after);
  t.check('the cancel is noted', after.note === 'Scan cancelled', after.note);
  t.shot('cancelled');

  // Purge every group: the original and the photo added to the keep set stay, the rest go.
  const shared = copies.keep;
  t.check('the byte copy is in its original\'s group', groups.filter((g) => g.paths.includes(shared)).length === 1 && groups.some((g) => g.paths.includes(shared) && g.paths.includes(twin)), groups);
  const similar = groups[similarGi].paths;
  const sharedAt = similar.indexOf(shared);
  const other = sharedAt === 0 ? 1 : 0;
  await s.clickOn(`.rail-row[data-rail-gi="${similarGi}"]`);
  await s.clickOn(`.grid-list .tile[data-pi="${other}"] .tile-check`);
  const kept = await s.exec(`return [...${STORE('review')}.groups[${similarGi}].keepIdxs].sort();`);
  t.check('the similar group keeps its original and the photo added', JSON.stringify(kept) === JSON.stringify([sharedAt, other].sort()), kept);
  const keepers = new Set([shared, similar[other], ...groups.filter((g) => g.paths[0] !== undefined && g !== groups[similarGi]).map((g) => g.paths[0])]);
  const moving = groups.flatMap((g) => g.paths).filter((p, i, all) => all.indexOf(p) === i && !keepers.has(p));
  const button = `Purge all others (${moving.length})`;
  t.check(`the purge button counts what moves: "${button}"`, (await s.findAll(`//button[normalize-space()=${JSON.stringify(button)}]`)).length === 1);
  await t.clickButton(s, button);
  await t.clickButton(s, `Purge ${moving.length}`);
  await waitFor('the purge to end', async () => (await t.toast(s)).startsWith('Deleted'), 30000);
  t.check('the shared photo is still in its folder', fs.existsSync(shared), shared);
  t.check('the photos no group keeps went to the trash', moving.every((p) => !fs.existsSync(p)), moving);
  t.shot('purged');
  // The smallest window after the purge, with its toast, then with a toast that offers Undo:
  // a full row of tiles beside the toast, whose figures show whole.
  for (const [label, undo] of [
    ['purged-600x480', false],
    ['undo-600x480', true],
  ]) {
    if (undo) {
      await s.exec(`${STORE('app')}.showToast(arguments[0], () => {});`, ['Deleted 1 · freed 2.3 MB']);
      // The toast before it leaves with a transition.
      await waitFor('the toast with Undo alone', async () => (await s.findAll('.toast')).length === 1 || undefined, 5000);
    }
    const l = await layoutAt(t, s, 600, 480, 1, label);
    t.check(`at 600 x 480 the toast${undo ? ' with Undo' : ''} shows whole`, l.toastWhole && (!undo || l.toast === 'Deleted 1 · freed 2.3 MB'), l);
  }
  await sizePage(s, 1100, 720);
  // The saved scan takes the purge after a quiet spell of 1.2 s; then the window closes.
  await new Promise((r) => setTimeout(r, 2000));
  await s.end();

  // Dark, after a restart: the home view's details describe the saved scan it reopened.
  const dark = path.join(home, 'tidewright-dark');
  fs.writeFileSync(dark, `#!/bin/sh\nGTK_THEME=Adwaita:dark exec ${JSON.stringify(t.program)} "$@"\n`, { mode: 0o755 });
  const d = await t.start(dark);
  const home2 = await waitFor('the last scan on the home view', async () => {
    const v = await d.exec(
      "const row = [...document.querySelectorAll('.sd-row')].find((r) => r.querySelector('.sd-k')?.textContent === 'Scanned');" +
        " return { details: row?.querySelector('.sd-v')?.textContent ?? '', last: document.querySelector('.home-scan-summary p')?.textContent ?? '' };",
    );
    return v.last !== '' ? v : undefined;
  });
  const counts = (text) => /^(\d+) photos? · (\d+) (?:similar )?groups?/.exec(text.trim())?.slice(1).join('/');
  t.check('"Scan details" and "Last scan" give the same counts', counts(home2.details) !== undefined && counts(home2.details) === counts(home2.last), home2);
  await t.openPage(d, 'Review');
  await d.find('.grid-list .tile');
  const l = await d.exec(LAYOUT);
  t.check('the page follows the dark colour scheme', l.dark === true, l);
  await layoutAt(t, d, 1100, 720, 2, 'review-1100x720-dark');
  await layoutAt(t, d, 600, 480, 1, 'review-600x480-dark');
});
