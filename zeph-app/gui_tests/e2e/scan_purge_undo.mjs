// Scan a generated folder, purge one group to the real trash, undo it, and find the move in
// the action history; prints the scan's timing beside the engine's own scan of the folder.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { SCANNED, STORE, dataHome, home, runFlow, waitFor } from './flow.mjs';

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

await runFlow('e2e_scan_purge_undo', async (t) => {
  const folder = path.join(home, 'Pictures', 'trip');
  const sets = t.writePhotos(folder);
  const exact = sets.find((x) => x.kind === 'exact');
  const copies = sets.find((x) => x.kind === 'copies');
  const engine = t.engineScan(folder, path.join(home, 'engine-state'));
  t.check('the engine alone finds the two groups', engine.groups === 2, engine);

  const s = await t.start();
  // Every "state" envelope from here on, to check their numbers.
  await s.exec(
    "window.__e2eSeqs = []; window.__zeph.listen('state', (e) => window.__e2eSeqs.push(e.seq));",
  );
  t.shot('home');

  const shownMs = await t.scan(s, folder, SCANNED);
  // The job's own figures, as the page states them ("… · scan 0.0s + hash 0.7s").
  const own = /scan [0-9.]+s \+ hash [0-9.]+s/.exec(await s.exec(`return ${STORE('app')}.statusText;`))?.[0] ?? '?';
  t.shot('review');
  t.check('the review shows two groups', (await s.findAll('.rail-row')).length === 2);
  const pageAdds = engine.ms > 0 ? Math.round(((shownMs - engine.ms) / engine.ms) * 100) : 0;
  console.log(
    `e2e timing: scan click to groups shown ${shownMs} ms, engine scan ${engine.ms} ms, page adds ${pageAdds} % (the job in the window: ${own})`,
  );

  // The groups as the review holds them, and what each shows.
  const groups = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.map((p) => p.path));`);
  const exactGi = groups.findIndex((g) => g.includes(exact.files[0]));
  const copiesGi = groups.findIndex((g) => g.includes(copies.files[0]));
  t.check('the exact copies form one group', exactGi >= 0 && groups[exactGi].length === 2, groups);
  t.check('the resized copies form one group', copiesGi >= 0 && groups[copiesGi].length === 3, groups);
  t.check('the original of the resized copies comes first', groups[copiesGi]?.[0] === copies.keep, groups[copiesGi]);

  for (const [label, gi, size] of [
    ['resized copies', copiesGi, 3],
    ['exact copies', exactGi, 2],
  ]) {
    await s.clickOn(`.rail-row[data-rail-gi="${gi}"]`);
    const tiles = await waitFor(`the ${label}' tiles`, async () => {
      const found = await s.findAll('.grid-list .tile');
      return found.length === size ? found : undefined;
    });
    const kept = await s.exec("return [...document.querySelectorAll('.grid-list .tile')].map((e) => e.classList.contains('kept'));");
    t.check(`the ${label}: the first photo alone is kept`, kept.join() === [true, ...Array(size - 1).fill(false)].join(), kept);
    const images = await waitFor(
      `the ${label}' thumbnails`,
      async () => {
        const state = await s.exec(
          "return [...document.querySelectorAll('.grid-list .tile img')].map((i) => ({ src: i.currentSrc, ok: i.complete && i.naturalWidth > 0 }));",
        );
        return state.length === tiles.length && state.every((i) => i.ok) ? state : undefined;
      },
      20000,
    );
    const fast = images.filter((i) => i.src.startsWith('zeph-thumb://localhost/thumb/')).length;
    console.log(`e2e_scan_purge_undo: the ${label}' first thumbnails: ${fast} of ${images.length} over zeph-thumb`);
  }
  t.shot('group');

  const seqs = await s.exec('return window.__e2eSeqs;');
  const gaps = seqs.filter((n, i) => i > 0 && n !== seqs[i - 1] + 1);
  t.check('the scan sent its events, numbered without gaps', seqs.length > 3 && gaps.length === 0, {
    count: seqs.length,
    gaps,
  });
  const probe = await s.exec(`return ${STORE('app')}.thumbProto;`);
  t.check('the thumbnail probe reports ok', probe === 'ok', probe);

  // Purge the exact group: its copy goes to the trash.
  const doomed = groups[exactGi][1];
  const bytes = digest(doomed);
  await t.clickButton(s, 'Purge others in this group (1)');
  await s.find('.modal-delete');
  t.shot('confirm');
  await t.clickButton(s, 'Purge 1');
  await waitFor('the purge to end', async () => (await t.toast(s)).startsWith('Deleted 1'), 30000);
  const trashed = path.join(dataHome, 'Trash', 'files', path.basename(doomed));
  const info = path.join(dataHome, 'Trash', 'info', `${path.basename(doomed)}.trashinfo`);
  t.check('the copy left its folder', !fs.existsSync(doomed));
  t.check('the copy is in the trash', fs.existsSync(trashed) && digest(trashed) === bytes, trashed);
  const infoText = fs.existsSync(info) ? fs.readFileSync(info, 'utf8') : '';
  t.check(
    'the trash holds its .trashinfo with the original path',
    infoText.startsWith('[Trash Info]') && decodeURIComponent(/^Path=(.*)$/m.exec(infoText)?.[1] ?? '') === doomed,
    infoText,
  );
  t.check('the group shows its kept photo alone', (await s.findAll('.grid-list .tile')).length === 1);
  t.check('the group is marked processed', (await s.findAll(`.rail-row.processed[data-rail-gi="${exactGi}"]`)).length === 1);
  t.shot('purged');

  await s.clickOn('.toast .toast-undo');
  await waitFor('the copy to come back', () => fs.existsSync(doomed), 20000, 100);
  t.check('Undo puts the copy back with identical bytes', digest(doomed) === bytes);
  t.check('Undo takes it out of the trash', !fs.existsSync(trashed) && !fs.existsSync(info));
  await waitFor('the photo to come back into its group', async () => (await s.findAll('.grid-list .tile')).length === 2, 10000);
  t.shot('undone');

  // The viewer's strip shows the restored photo as a picture, not as a broken image, each
  // time the viewer opens.
  for (const time of ['first', 'second']) {
    await s.clickOn('.grid-list .tile[data-pi="1"] .tile-expand');
    await s.find('.lightbox .lb-strip');
    const strip = await waitFor(`the viewer's strip (${time} opening)`, async () => {
      const v = await s.exec(`return [...document.querySelectorAll('.lb-strip .lb-thumb')].map((b) => {
        const img = b.querySelector('img');
        return { path: b.title, shown: !!img && img.complete && img.naturalWidth > 0, failed: !!b.querySelector('.thumb-fallback') };
      });`);
      return v.length === 2 && v.every((x) => x.shown || x.failed) ? v : undefined;
    }, 20000);
    t.check(`the viewer's strip shows the restored photo (${time} opening)`, strip.every((x) => x.shown) && strip.some((x) => x.path === doomed), strip);
    if (time === 'first') t.shot('viewer-after-undo');
    await s.clickOn('.lightbox-close');
    await waitFor('the viewer to close', async () => (await s.findAll('.lightbox')).length === 0 || undefined, 5000);
  }

  await t.openPage(s, 'Action history');
  const listed = await waitFor('the history to list the move', async () => {
    const paths = await s.exec("return [...document.querySelectorAll('.hist-path')].map((e) => e.textContent.trim());");
    return paths.includes(doomed) ? paths : undefined;
  });
  t.check('the action history lists the move', listed.includes(doomed), listed);
  const undone = await s.exec(
    "return [...document.querySelectorAll('.hist-row')].filter((r) => r.querySelector('.hist-tag')).map((r) => [r.querySelector('.hist-path').textContent.trim(), r.querySelector('.hist-tag').textContent.trim()]);",
  );
  t.check('the undone move shows as restored', JSON.stringify(undone) === JSON.stringify([[doomed, 'Restored']]), undone);
  const footer = await s.exec("return document.querySelector('.hist-footer').textContent.trim();");
  t.check('the footer counts no photo in the Trash', footer === '0 photos moved to the Trash · 1 restored', footer);
  t.shot('history');

  // The page opened anew restores the saved scan; its thumbnails now come from the cache.
  await s.navigate('zeph://localhost/');
  await s.find('.window .topbar-title', 30000);
  await t.openPage(s, 'Review');
  await s.clickOn(`.rail-row[data-rail-gi="${copiesGi}"]`);
  const again = await waitFor(
    'the thumbnails after the reload',
    async () => {
      const state = await s.exec(
        "return [...document.querySelectorAll('.grid-list .tile img')].map((i) => ({ src: i.currentSrc, ok: i.complete && i.naturalWidth > 0 }));",
      );
      return state.length === 3 && state.every((i) => i.ok) ? state : undefined;
    },
    20000,
  );
  t.check(
    'the thumbnails load over zeph-thumb',
    again.every((i) => i.src.startsWith('zeph-thumb://localhost/thumb/')),
    again.map((i) => i.src.slice(0, 48)),
  );
  t.shot('reopened');
});
