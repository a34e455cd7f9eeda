// A second folder after a purge of every group, and the saved scans that pile up: the purge's
// confirmation, the rail of the second folder (every row stands for the group it shows), eight
// saved scans on one line, a saved scan that names its folder, a rescan that finds nothing and
// a restart that reopens the newest scan.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { STORE, loadLargeResult, home, runFlow, waitFor } from './flow.mjs';

const ESCAPE = '\uE00C';

/** The scan of `folder` is installed: its result in the review, `groups` groups long. */
const installed = (folder, groups) =>
  `(() => { const r = ${STORE('review')}; return r.lastScan?.folder === ${JSON.stringify(folder)} && r.groups.length === ${groups}; })()`;

/** Each drawn rail row: the paths its tooltip names and its position in the review. */
const ROWS = `return [...document.querySelectorAll('.rail-row')].map((r) => ({
  gi: Number(r.dataset.railGi),
  paths: r.title.split('\\n').slice(1),
}));`;

await runFlow('e2e_second_scan', async (t) => {
  /** A screenshot once the display shows what the page has just drawn. */
  const shot = async (label) => {
    await new Promise((r) => setTimeout(r, 500));
    t.shot(label);
  };
  /** Scans a folder, put in the folder box as a picked one would be. */
  const scan = async (s, folder, groups) => {
    await s.exec(`${STORE('app')}.folder = arguments[0];`, [folder]);
    return t.scan(s, folder, installed(folder, groups));
  };

  const first = path.join(home, 'Pictures', 'trip');
  const sets = t.writePhotos(first);
  // A byte copy of the resized set's original: an exact group that starts with the photo the
  // similar group starts with, and after the purge both hold it alone.
  const copies = sets.find((x) => x.kind === 'copies');
  fs.copyFileSync(copies.keep, path.join(first, 'copies_twin.jpg'));
  // Near copies that free the most: their row leads the rail until the purge frees them all.
  t.writeMany(path.join(first, 'burst'), 5);
  const second = path.join(home, 'Pictures', 'second');
  t.writePhotos(second);

  const s = await t.start();
  await t.openPage(s, 'Home');
  await scan(s, first, 3);

  // Two groups start with the same photo (the twin's exact group and the similar group of its
  // original). Sorted by photo count, then purged, the rail reorders as every group is left
  // with one photo: it must still draw each group once.
  await s.pressKey(ESCAPE);
  await s.pressKey(ESCAPE);
  await s.pressKey('2');
  const sorted = await waitFor('the rail sorted by photo count', async () => {
    const v = await s.exec(`return { sort: ${STORE('review')}.sort, rows: [...document.querySelectorAll('.rail-row')].map((r) => Number(r.dataset.railGi)) };`);
    return v.sort === 'count' ? v : undefined;
  });
  t.check('sorted by photo count, the rail draws each of the 3 groups once', sorted.rows.length === 3 && new Set(sorted.rows).size === 3, sorted);

  // The purge of every group: a purge's dialog, its files listed, no Undo said plainly.
  const moving = await s.exec(`return ${STORE('review')}.sim.files_to_delete;`);
  await t.clickButton(s, `Purge all others (${moving})`);
  await s.find('.modal-confirm .modal-card');
  const dialog = await s.exec(`const d = document.querySelector('.modal-confirm');
    return {
      title: d.querySelector('#confirm-title').textContent.trim(),
      text: d.querySelector('.modal-text').textContent.trim(),
      note: d.querySelector('[role="note"]')?.textContent.trim() ?? '',
      files: [...d.querySelectorAll('.del-item')].map((e) => e.getAttribute('aria-label')),
      buttons: [...d.querySelectorAll('.modal-actions button')].map((b) => [b.textContent.trim(), b.className]),
      focused: document.activeElement === d.querySelector('.modal-card'),
    };`);
  t.check('the confirmation names the purge, its count and size', /^Purge \d+ others? in \d+ groups?\?$/.test(dialog.title) && /frees ~/.test(dialog.text), dialog);
  t.check('it lists the files that move', dialog.files.length === moving, dialog.files);
  t.check('it says there is no Undo', dialog.note.startsWith('This purge has no Undo'), dialog.note);
  t.check(
    'its buttons are Cancel and a red Purge, neither focused',
    JSON.stringify(dialog.buttons) === JSON.stringify([['Cancel', 'btn ghost'], [`Purge ${moving}`, 'btn btn-delete']]) && dialog.focused,
    dialog,
  );
  await shot('purge-all-confirmation');
  await t.clickButton(s, `Purge ${moving}`);
  await waitFor('the purge to end', async () => (await t.toast(s)).startsWith('Deleted'), 30000);
  t.check('the files went to the trash', dialog.files.every((p) => !fs.existsSync(p)), dialog.files);
  const purged = await s.exec(ROWS);
  t.check('after the purge the rail holds one row per group', purged.length === 3, purged);
  await shot('purged');

  // The second folder: the rail holds its rows alone, and each acts on the group it shows.
  await scan(s, second, 2);
  const groups = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.map((p) => p.path));`);
  const rows = await s.exec(ROWS);
  t.check(
    'the rail lists the second folder\'s groups alone, each under its own position',
    rows.length === groups.length && rows.every((r) => r.paths.length > 0 && JSON.stringify(r.paths) === JSON.stringify(groups[r.gi])),
    { rows, groups },
  );
  for (const row of rows) {
    await s.clickOn(`.rail-row[data-rail-gi="${row.gi}"]`);
    const tiles = await waitFor(`the grid of group ${row.gi + 1}`, async () => {
      const shown = await s.exec("return [...document.querySelectorAll('.grid-list .tile')].map((e) => e.dataset.flipKey);");
      return JSON.stringify(shown) === JSON.stringify(row.paths) ? shown : undefined;
    }, 5000).catch(() => s.exec("return [...document.querySelectorAll('.grid-list .tile')].map((e) => e.dataset.flipKey);"));
    t.check(`a click on row ${row.gi + 1} opens the group it names`, JSON.stringify(tiles) === JSON.stringify(row.paths), { tiles, row });
    await s.clickOn(`.rail-row[data-rail-gi="${row.gi}"] .rail-purge`);
    await s.find('.modal-delete');
    const offered = await s.exec("return [...document.querySelectorAll('.modal-delete .del-item')].map((e) => e.getAttribute('aria-label'));");
    t.check(`row ${row.gi + 1}'s trash offers photos of that group only`, offered.length > 0 && offered.every((p) => row.paths.includes(p)), { offered, row });
    await t.clickButton(s, 'Cancel');
    await waitFor('the dialog to close', async () => (await s.findAll('.modal-delete')).length === 0);
  }
  await shot('rail-after-second-scan');

  // Eight saved scans: the newest eight folders, on one line above the review.
  // While a scan replaces the result on show, that result offers no purge: the first of these
  // scans runs over the second folder's result, which still has photos to purge.
  await s.exec(`window.__purgeOffered = [];
    const scanStore = ${STORE('scan')};
    window.__purgeWatch = setInterval(() => {
      if (!scanStore.scanning) return;
      const open = [...document.querySelectorAll('.ra-buttons .btn-delete, .rail-purge, .grid-head .btn.danger')].filter((b) => !b.disabled);
      if (open.length > 0) window.__purgeOffered.push(open.map((b) => b.textContent.trim() || b.className));
    }, 5);`);
  const purgeBefore = await s.exec(`return ${STORE('review')}.sim.files_to_delete;`);
  for (let i = 1; i <= 6; i++) {
    const dir = path.join(home, 'Pictures', `set-${i}`);
    t.writeMany(dir, 2);
    await scan(s, dir, 1);
    if (i === 1) {
      const offered = await s.exec('clearInterval(window.__purgeWatch); return window.__purgeOffered;');
      t.check('while a scan ran, the result it replaced offered no purge', purgeBefore > 0 && offered.length === 0, { purgeBefore, offered: offered.slice(0, 3) });
    }
  }

  // Typing while 20,000 photos are on the review: the field keeps up with the keys, and Start
  // scan pressed the moment typing ends scans the typed folder, not part of it.
  const winId = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tidewright'], { encoding: 'utf8' }).trim().split('\n')[0];
  const centre = async (sel) =>
    s.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [sel]);
  const field = await centre('.scanbar-folder');
  const typedDir = path.join(home, 'Pictures', 'set-1');
  /** Clicks the folder box, selects its text and types over it with the keyboard, as a user does. */
  const typeInto = (text) => {
    execFileSync('xdotool', ['mousemove', '--window', winId, String(field[0]), String(field[1]), 'click', '1', 'key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '15', text]);
  };
  /** Types a folder over the box's text; the milliseconds from the last key sent to its echo. */
  const echoLag = async (text) => {
    typeInto(text);
    const typedAt = Date.now();
    const echoed = await s.execAsync(
      `const [text, done] = arguments;
       const box = document.querySelector('.scanbar-folder');
       const until = Date.now() + 20000;
       const poll = () => (box.value === text ? done(Date.now()) : Date.now() > until ? done(box.value) : setTimeout(poll, 2));
       poll();`,
      [text],
      30000,
    );
    t.check(`the typed folder shows whole in the box`, typeof echoed === 'number', typeof echoed === 'number' ? undefined : echoed);
    return typeof echoed === 'number' ? echoed - typedAt : NaN;
  };
  const small = await echoLag(typedDir);
  await loadLargeResult(s);
  await waitFor('the 20,000 photos on the review', async () => (await s.exec(`return ${STORE('review')}.files.length;`)) === 20000 || undefined);
  await s.clickOn('.rail-row[data-rail-gi="0"]');
  const large = await echoLag(typedDir);
  console.log(`e2e_second_scan: figure: the field showed the last of ${typedDir.length} keys ${large} ms after it was sent with 20,000 photos on the review, ${small} ms with one group`);
  const start = await centre('.scanbar .btn.primary');
  // Another folder than the box holds, then the click the moment the last key has gone out.
  const otherDir = path.join(home, 'Pictures', 'set-2');
  typeInto(otherDir);
  execFileSync('xdotool', ['mousemove', '--window', winId, String(start[0]), String(start[1]), 'click', '1']);
  const scanned = await waitFor('the typed folder\'s scan', async () => {
    const v = await s.exec(`return { scanning: ${STORE('scan')}.scanning, folder: ${STORE('review')}.lastScan?.folder, status: ${STORE('app')}.statusText };`);
    return !v.scanning && (v.folder !== '/srv/library' || /failed/i.test(v.status)) ? v : undefined;
  }, 60000);
  t.check('Start scan pressed as typing ends scans the typed folder', scanned.folder === otherDir && !/failed/i.test(scanned.status), scanned);
  await shot('typed-folder-scanned');
  await s.clickOn('.review-saved-toggle');
  const strip = await waitFor('the saved scans', async () => {
    const v = await s.exec(`const tabs = document.querySelector('.session-tabs');
      const chips = [...document.querySelectorAll('.st-chip')];
      if (!tabs || chips.length === 0) return null;
      return {
        chips: chips.length,
        lines: new Set(chips.map((c) => Math.round(c.getBoundingClientRect().top))).size,
        split: Math.round(document.querySelector('.review-split').getBoundingClientRect().height),
      };`);
    return v ?? undefined;
  });
  t.check('eight saved scans keep to one line and leave the review its room', strip.chips === 8 && strip.lines === 1 && strip.split >= 260, strip);
  await shot('saved-scans');

  // A saved scan opened names its folder in the folder box.
  // The oldest chip is at the strip's end: scrolled to, as the user scrolls the strip, and
  // clicked with the pointer (the driver's own click does not reach into a strip scrolled sideways).
  const at = await s.exec(`const b = [...document.querySelectorAll('.st-main')].find((e) => e.textContent.includes('trip'));
    b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = b.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tidewright'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['mousemove', '--window', win, String(at[0]), String(at[1]), 'click', '1']);
  await waitFor('the saved scan of the first folder', async () => (await s.exec(`return ${STORE('review')}.lastScan?.folder;`)) === first || undefined);
  const box = await s.exec('return document.querySelector(".scanbar-folder").value;');
  t.check('the folder box names the saved scan\'s folder', box === first, box);

  // Its photos purged, the first folder has no group left: that scan is its saved scan now.
  await scan(s, first, 0);
  const listed = await s.exec(`return ${STORE('sessions')}.items.map((i) => [i.folder, i.group_count]);`);
  t.check('the rescan that found nothing is the newest saved scan', listed[0]?.[0] === first && listed[0]?.[1] === 0, listed);
  const chip = await waitFor('its chip to lead the saved scans', async () => {
    const v = await s.exec("const c = document.querySelector('.st-chip'); return c ? [c.querySelector('.st-name').textContent, c.querySelector('.st-sub').textContent.split(' · ')[0], c.classList.contains('active')] : null;");
    return v && /(^|\/)trip$/.test(v[0]) ? v : undefined;
  }, 5000).catch(() => null);
  // Saved scans are named by their last folders ("…/trip"), so two of one name are told apart.
  t.check('its chip leads the saved scans, open, with no group', chip !== null && JSON.stringify(chip.slice(1)) === JSON.stringify(['0 groups', true]), chip);
  await shot('rescanned');
  await s.end();

  // After a restart the newest scan is the one reopened.
  const again = await t.start();
  const reopened = await waitFor('the saved scans to load', async () => {
    const v = await again.exec(`const r = ${STORE('review')}; return r.lastScan ? { folder: r.lastScan.folder, groups: r.groups.length } : null;`);
    return v ?? undefined;
  });
  t.check('a restart reopens the newest scan', reopened.folder === first && reopened.groups === 0, reopened);
});
