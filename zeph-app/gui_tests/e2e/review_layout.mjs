// The review of a library with real-looking names, in the real window: a status message that
// comes and goes moves no control (the review and Home's cache badge), the detail pane never
// covers a photo at 1100 x 720 or 800 x 600, every rail row and tile shows the name that tells
// it apart, Space presses the focused button of a purge confirmation, the primary button shows
// its focus ring, and the sidebar opened by the pointer closes when the pointer leaves the
// window; an empty folder and a folder of no photos say what their scans found. Screenshots of
// each state.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { STORE, home, runFlow, sizePage, waitFor, windowId } from './flow.mjs';

const TAB = '\uE004';
const SPACE = '\uE00D';

/** The boxes of the controls a user aims at, by name (rounded to whole pixels). */
const CONTROLS = `
  const at = {
    folder: '.scanbar-folder',
    start: '.scanbar .btn.primary',
    rule: '#keep-rule',
    purgeAll: '.ra-buttons .btn-delete',
    row: '.rail-list > .rail-row, .rail-list > .rail-pill',
    groupPurge: '.grid-head .btn.danger',
    tile: '.grid-list .tile',
    check: '.grid-list .tile .tile-check',
  };
  const out = {};
  for (const [k, sel] of Object.entries(at)) {
    const r = document.querySelector(sel)?.getBoundingClientRect();
    out[k] = r ? [r.left, r.top, r.width, r.height].map(Math.round) : null;
  }
  return out;`;

/** The tiles of the shown group against the detail pane and the grid's own box. */
const PANE = `
  const pane = document.querySelector('.review-detail');
  const list = document.querySelector('.grid-list');
  if (!pane || !list) return null;
  const p = pane.getBoundingClientRect();
  const l = list.getBoundingClientRect();
  const tiles = [...list.querySelectorAll('.tile')].map((t) => t.getBoundingClientRect());
  const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  return {
    tiles: tiles.length,
    underPane: tiles.filter((r) => overlap(r, p)).length,
    outsideGrid: tiles.filter((r) => r.left < l.left - 0.5 || r.right > l.right + 0.5).length,
    pane: [Math.round(p.left), Math.round(p.width)],
    grid: [Math.round(l.left), Math.round(l.width)],
  };`;

/** What each row and tile shows of its name: its text and whether the kept end fits. */
const NAMES = `
  const fits = (el) => !!el && el.scrollWidth <= el.clientWidth + 1 && el.clientWidth > 0;
  // A tile keeps in view what tells its photo apart (the differing folder or middle) and the
  // extension: the extension is never cut, a differing piece shows at least its first letters,
  // and what shows of the caption differs from tile to tile.
  const shownOf = (el) => {
    const text = el.firstChild;
    if (!text || fits(el)) return el.textContent;
    const right = el.getBoundingClientRect().right - 10; // room for the ellipsis
    const range = document.createRange();
    let n = 0;
    while (n < text.length) {
      range.setStart(text, 0);
      range.setEnd(text, n + 1);
      if (range.getBoundingClientRect().right > right) break;
      n += 1;
    }
    return text.textContent.slice(0, n) + '…';
  };
  const toldApart = (c) => {
    const kept = [...(c?.querySelectorAll('.tell-differs, .tell-fixed') ?? [])];
    const fixedWhole = kept.filter((k) => k.classList.contains('tell-fixed')).every(fits);
    const startsShow = kept.filter((k) => k.classList.contains('tell-differs')).every((k) => shownOf(k).replace('…', '').length >= Math.min(3, k.textContent.length));
    return { text: c?.textContent ?? '', shown: kept.map(shownOf).join(''), tailFits: kept.length > 0 && fixedWhole && startsShow };
  };
  const tiles = [...document.querySelectorAll('.grid-list .tile')].map((t) => toldApart(t.querySelector('.tile-caption')));
  // A rail row (or pill) names its group by the kept photo, told apart from the other rows', and
  // says the group's word beside its marks, whole.
  const rows = [...document.querySelectorAll('.rail-list > .rail-row, .rail-list > .rail-pill')].map((r) => {
    const name = r.querySelector('.rail-name, .pill-name');
    return { name: name?.textContent ?? '', nameFits: fits(name), ...toldApart(r.querySelector('.rail-file, .pill-file')) };
  });
  // The result's folder shows with its label and last folder whole, or not at all (it may
  // stand on the summary's hidden second line).
  const folder = document.querySelector('.ra-folder');
  const summary = document.querySelector('.ra-summary')?.getBoundingClientRect();
  const f = folder?.getBoundingClientRect();
  const shown = folder && getComputedStyle(folder).display !== 'none' && f.width > 0 && f.top < summary.bottom - 1;
  const counts = document.querySelector('.ra-counts');
  // The group's title and summary above the grid, and the tile rows wholly in view.
  const list = document.querySelector('.grid-list')?.getBoundingClientRect();
  const rowsInView = list
    ? new Set([...document.querySelectorAll('.grid-list .tile')].map((t) => t.getBoundingClientRect()).filter((r) => r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5).map((r) => Math.round(r.top))).size
    : 0;
  const visible = (sel) => { const e = document.querySelector(sel); return !!e && getComputedStyle(e).display !== 'none' && fits(e); };
  // The head's controls stand apart: none lies over another.
  const heads = [...document.querySelectorAll('.grid-head .grid-title, .grid-head .grid-meta, .grid-head .btn')].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
  const apart = heads.every((a, i) => heads.every((b, j) => i === j || a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5));
  return {
    rows,
    tiles,
    folder: shown ? { label: folder.querySelector('.ra-folder-label')?.textContent ?? '', labelFits: fits(folder.querySelector('.ra-folder-label')), tail: folder.querySelector('.mid-tail')?.textContent ?? '', fits: fits(folder.querySelector('.mid-tail')) } : null,
    countsFit: !!counts && fits(counts) && counts.getBoundingClientRect().top < summary.bottom - 1,
    head: { title: visible('.grid-title'), meta: visible('.grid-meta'), rowsInView, apart },
  };`;

/** Copies the helper's picture files into a library laid out as a user's is. */
function writeLibrary(t, root) {
  const scratch = path.join(home, 'scratch');
  const place = (from, to) => {
    fs.mkdirSync(path.dirname(path.join(root, to)), { recursive: true });
    fs.copyFileSync(from, path.join(root, to));
  };
  // One picture twelve times: a trip's photos, four of them again on a phone backup under the
  // same names.
  t.writeMany(path.join(scratch, 'many'), 12);
  const many = fs.readdirSync(path.join(scratch, 'many')).sort().map((f) => path.join(scratch, 'many', f));
  many.forEach((f, i) =>
    place(f, i < 8 ? `Lisbon 2023/IMG_${2041 + i}.JPG` : `Backup/Phone/DCIM/Camera/IMG_${2041 + i - 8}.JPG`),
  );
  // A resized and a re-encoded copy of a photo, an exact copy of another, and photos alone.
  const sets = t.writePhotos(path.join(scratch, 'set'));
  let distinct = 0;
  for (const set of sets) {
    if (set.kind === 'copies') {
      set.files.forEach((f, i) => place(f, ['Family/DSC_0412.JPG', 'Family/Shared with Mum/DSC_0412-1.jpg', 'Exports/DSC_0412 edited.jpg'][i]));
    } else if (set.kind === 'exact') {
      set.files.forEach((f, i) => place(f, ['Family/DSC_0502.JPG', 'Backup/Family/DSC_0502.JPG'][i]));
    } else {
      for (const f of set.files) place(f, `Family/DSC_04${20 + distinct++}.JPG`);
    }
  }
  // A phone's portrait photo and a copy another program turned upright.
  const portrait = JSON.parse(execFileSync(process.argv[3], ['portrait', path.join(scratch, 'phone')], { encoding: 'utf8' }));
  place(portrait.tagged, 'Phone/PXL_20230612_184455123.jpg');
  place(portrait.turned, 'Phone/edited/PXL_20230612_184455123.PORTRAIT.jpg');
}

await runFlow('e2e_review_layout', async (t) => {
  const pictures = path.join(home, 'Pictures');
  writeLibrary(t, pictures);

  const s = await t.start();
  await t.openPage(s, 'Home'); // pins the sidebar, as the default window shows it
  await t.scan(s, pictures, `${STORE('review')}.groups.length >= 4`);
  const counts = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.length);`);
  const twelve = counts.indexOf(12);
  t.check('the scan finds the twelve-photo group among the others', twelve >= 0 && counts.length >= 4, counts);
  await s.clickOn(`.rail-row[data-rail-gi="${twelve}"]`);
  await s.clickOn('.grid-list .tile[data-pi="0"]');
  await s.find('.review-detail');
  // Wait for the scan's own toast and status to go, so the next message is the one measured.
  await waitFor('the scan\'s messages to go', async () => (await s.findAll('.status-note, .toast')).length === 0 || undefined, 15000);

  /** Checks the review at one size (the detail pane open unless told); saves a picture of it. */
  async function reviewAt(w, h, label, detail = true) {
    await sizePage(s, w, h);
    await new Promise((r) => setTimeout(r, 600));
    if (detail) {
      const pane = await s.exec(PANE);
      t.check(`at ${w} x ${h} the detail pane is open beside all twelve tiles, none under it`, pane && pane.tiles === 12 && pane.underPane === 0 && pane.outsideGrid === 0, pane);
    }
    const names = await s.exec(NAMES);
    t.check(`at ${w} x ${h} every group name shows whole`, names.rows.length === counts.length && names.rows.every((r) => r.nameFits && r.name !== ''), names.rows);
    const rowShown = names.rows.map((r) => r.shown);
    t.check(
      `at ${w} x ${h} every row names its kept photo by what tells it apart from the other rows', its extension whole`,
      names.rows.every((r) => r.tailFits && /\.(jpe?g|JPG)$/.test(r.text)) && new Set(rowShown).size === rowShown.length,
      names.rows,
    );
    const texts = names.tiles.map((x) => x.text);
    const shown = names.tiles.map((x) => x.shown);
    t.check(
      `at ${w} x ${h} every tile shows its own name, the folder telling equal names apart, and what shows uncut differs from tile to tile`,
      names.tiles.every((x) => x.tailFits) && new Set(texts).size === texts.length && new Set(shown).size === shown.length &&
        texts.includes('Lisbon 2023/IMG_2041.JPG') && texts.includes('Camera/IMG_2041.JPG'),
      names.tiles,
    );
    if (names.folder) {
      t.check(`at ${w} x ${h} the summary names the scanned folder's last part, its label whole`, names.folder.tail === '/Pictures' && names.folder.fits && names.folder.label === 'Results of' && names.folder.labelFits, names.folder);
    }
    t.check(`at ${w} x ${h} the result's counts show whole`, names.countsFit);
    t.check(`at ${w} x ${h} the group's title and summary show above two full rows of tiles`, names.head.title && names.head.meta && names.head.rowsInView >= 2 && names.head.apart, names.head);
    t.shot(label);
  }

  await reviewAt(1100, 720, 'review-1100x720-detail');
  // 1400 x 900 is more than the virtual screen holds: the window manager moves the window to
  // its corner, where it is put back after, so the pointer can leave it on the left later.
  const place = execFileSync('xdotool', ['getwindowgeometry', '--shell', windowId()], { encoding: 'utf8' });
  const placed = (k) => new RegExp(`^${k}=(\\d+)$`, 'm').exec(place)?.[1] ?? '0';
  await reviewAt(1400, 900, 'review-1400x900-detail');
  await sizePage(s, 1100, 720);
  execFileSync('xdotool', ['windowmove', windowId(), placed('X'), placed('Y')]);

  // A portrait photo stands whole in its landscape tile, not cut to fill it.
  const portraitGi = await s.exec(
    `return ${STORE('review')}.groups.findIndex((g) => g.photos.some((p) => p.path.includes('/Phone/PXL_')));`,
  );
  await s.clickOn(`.rail-row[data-rail-gi="${portraitGi}"]`);
  const fits = await s.exec("return [...document.querySelectorAll('.grid-list .tile img')].map((i) => getComputedStyle(i).objectFit);");
  t.check('portrait photos are shown whole in their tiles', portraitGi >= 0 && fits.length === 2 && fits.every((f) => f === 'contain'), fits);
  await s.clickOn(`.rail-row[data-rail-gi="${twelve}"]`);
  await s.clickOn('.grid-list .tile[data-pi="0"]');

  // A keep toggle sets a status message: nothing moves while it shows or when it goes.
  const before = await s.exec(CONTROLS);
  await s.clickOn('.grid-list .tile[data-pi="1"] .tile-check');
  await s.find('.status-note');
  const during = await s.exec(CONTROLS);
  t.shot('transient-message');
  await waitFor('the message to go', async () => (await s.findAll('.status-note')).length === 0 || undefined, 15000);
  const after = await s.exec(CONTROLS);
  const moved = Object.keys(before).filter((k) => JSON.stringify(before[k]) !== JSON.stringify(during[k]) || JSON.stringify(before[k]) !== JSON.stringify(after[k]));
  t.check('no control moves while a status message comes and goes', Object.values(before).every((r) => r !== null) && moved.length === 0, { moved, before, during, after });

  await reviewAt(800, 600, 'review-800x600-detail');
  // The same without the detail pane and with the sidebar folded to its rail: a wider grid.
  await s.clickOn('button[aria-label="Close detail panel"]');
  await waitFor('the detail pane to close', async () => (await s.findAll('.review-detail')).length === 0 || undefined, 5000);
  await s.clickOn('.titlebar .tb-toggle');
  await waitFor('the sidebar to be a rail', async () => (await s.findAll('aside.sidebar.rail')).length > 0 || undefined, 5000);
  await reviewAt(800, 600, 'review-800x600-rail', false);
  await s.clickOn('.titlebar .tb-toggle');
  await waitFor('the sidebar to stay open', async () => (await s.findAll('aside.sidebar.rail')).length === 0 || undefined, 5000);
  await s.clickOn('.grid-list .tile[data-pi="0"]');
  await sizePage(s, 1100, 720);

  // The HTML report names each photo's folder and shows its thumbnail whole; a copy of it
  // stays with the screenshots.
  await t.clickButton(s, 'Export report');
  const saved = await waitFor('the report', async () => {
    const m = /^Report saved: (.+)$/.exec(await t.toast(s));
    return m ? m[1] : undefined;
  }, 30000);
  const report = fs.readFileSync(saved, 'utf8');
  fs.copyFileSync(saved, path.join(t.artefacts, 'e2e_review_layout-report.html'));
  t.check(
    'the report names the folders that tell the copies apart, and crops no thumbnail',
    report.includes('<span class="d">Lisbon 2023</span>') && report.includes('<span class="d">Backup/Family</span>') && report.includes('background-size:contain'),
    saved,
  );

  // The one-group purge by keyboard: Tab to its Purge button, then Space presses it.
  const exact = await s.exec(
    `return ${STORE('review')}.groups.findIndex((g) => g.photos.some((p) => p.path.endsWith('/DSC_0502.JPG')));`,
  );
  const doomed = await s.exec(`return ${STORE('review')}.groups[arguments[0]].photos.map((p) => p.path).slice(1);`, [exact]);
  await s.clickOn(`.rail-row[data-rail-gi="${exact}"] .rail-purge`);
  await s.find('.modal-delete .modal-card');
  for (let i = 0; i < 3; i++) await s.pressKey(TAB);
  const focused = await s.exec('return document.activeElement?.textContent.trim();');
  await s.pressKey(SPACE);
  await waitFor('the purge to end', async () => (await t.toast(s)).startsWith('Deleted') || undefined, 15000);
  t.check('Space on the focused Purge button purges the group', focused === 'Purge 1' && doomed.every((p) => !fs.existsSync(p)), { focused, doomed });

  // Home: the cache badge of the folder goes while the folder is edited; Start stays put.
  await t.openPage(s, 'Home');
  await s.find('.scanbar-warm');
  const badged = await s.exec(CONTROLS);
  await s.type(await s.find('.scanbar-folder'), '/');
  const typed = await s.exec(CONTROLS);
  t.check('the badge goes while the folder is edited', (await s.findAll('.scanbar-warm')).length === 0);
  t.check('the folder box and Start scan stay where they were', JSON.stringify([badged.folder, badged.start]) === JSON.stringify([typed.folder, typed.start]), { badged, typed });

  // Tab from the folder box reaches Browse, then Start scan, which shows its focus ring.
  await s.clickOn('.scanbar-folder');
  await s.pressKey(TAB);
  await s.pressKey(TAB);
  await new Promise((r) => setTimeout(r, 400)); // the ring fades in
  const focus = await s.exec(
    'const a = document.activeElement; return { text: a?.textContent.trim(), ring: getComputedStyle(a).boxShadow };',
  );
  // The ring: 2 px of the canvas colour, then 4 px of the accent colour.
  t.check('Tab reaches Start scan, which shows a focus ring', focus.text === 'Start scan' && /rgb\(\d+, \d+, \d+\) 0px 0px 0px 4px/.test(focus.ring), focus);

  // The sidebar as a rail: the pointer over it opens the full one, which closes once the
  // pointer has left the window.
  await s.clickOn('.titlebar .tb-toggle');
  await waitFor('the sidebar to be a rail', async () => (await s.findAll('aside.sidebar.rail')).length > 0 || undefined, 5000);
  const id = windowId();
  execFileSync('xdotool', ['mousemove', '--window', id, '20', '300']);
  await s.find('.sb-overlay', 5000);
  execFileSync('xdotool', ['mousemove', '5', '300']); // the screen, left of the window
  const gone = await waitFor('the overlay to close', async () => (await s.findAll('.sb-overlay')).length === 0 || undefined, 3000).catch(() => false);
  t.check('the sidebar opened by the pointer closes when the pointer leaves the window', gone === true);

  // An empty folder, then one of documents and a damaged picture: the review says what each
  // scan found, and Home's details name the damaged file with why.
  const EMPTY = (dir) =>
    `${STORE('review')}.lastScan?.folder === ${JSON.stringify(dir)} && (document.querySelector('.review-empty h3')?.textContent ?? '') === 'No photos found'`;
  const empty = path.join(home, 'Empty');
  fs.mkdirSync(empty);
  await s.exec(`${STORE('app')}.folder = arguments[0];`, [empty]);
  await t.scan(s, empty, EMPTY(empty));
  const said = await s.exec("return document.querySelector('.review-empty p')?.textContent.trim();");
  t.check('an empty folder: "No photos found", naming the folder', said?.startsWith(`${empty} holds no photos`), said);
  const docs = path.join(home, 'Documents');
  fs.mkdirSync(docs);
  fs.writeFileSync(path.join(docs, 'notes.txt'), 'notes');
  fs.writeFileSync(path.join(docs, 'scan.jpg'), 'not a picture, only text\n'.repeat(4096));
  await s.exec(`${STORE('app')}.folder = arguments[0];`, [docs]);
  await t.scan(s, docs, EMPTY(docs));
  t.shot('no-photos');
  await t.openPage(s, 'Home');
  const details = await s.exec(
    "return { folder: [...document.querySelectorAll('.sd-row')].find((r) => r.querySelector('.sd-k')?.textContent === 'Folder')?.querySelector('.sd-v')?.textContent.trim(), items: [...document.querySelectorAll('.sd-skipped-item')].map((i) => i.textContent.trim()) };",
  );
  t.check(
    "Home's details name the scanned folder and the damaged file with why",
    details.folder === docs && details.items.length === 1 && details.items[0].includes(path.join(docs, 'scan.jpg')) && details.items[0].includes('not a picture'),
    details,
  );
});
