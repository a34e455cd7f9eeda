// What the window says is true of what it shows, and its small controls do what they say: an
// emoji in a file name is drawn (no box), the review's header counts the result's files and
// what a purge would free, the keep rule that ignores small files leaves them in place, a
// purge dialog has no tooltip over its text, the header's folder cut in a narrow window keeps
// its nearest folders ("…/home/Pictures/trip", never "/…/trip"), and the consent question's
// default is the choice that sends nothing. Screenshots of each state.
import fs from 'node:fs';
import path from 'node:path';
import { SCANNED, STORE, home, runFlow, sizePage, waitFor } from './flow.mjs';

await runFlow('e2e_true_words', async (t) => {
  const folder = path.join(home, 'Pictures', 'trip');
  const sets = t.writePhotos(folder);
  const copies = sets.find((x) => x.kind === 'copies');
  // One of the resized copies gets an emoji in its name.
  const moved = copies.files.find((f) => f !== copies.keep);
  const emojiName = `🌊 beach ${path.basename(moved)}`;
  fs.renameSync(moved, path.join(path.dirname(moved), emojiName));

  const s = await t.start();
  await t.scan(s, folder, SCANNED);
  const groups = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.map((p) => p.path));`);
  const gi = groups.findIndex((g) => g.some((p) => p.endsWith(emojiName)));
  t.check('the copy with an emoji in its name is in a group', gi >= 0, groups);
  await s.clickOn(`.rail-row[data-rail-gi="${gi}"]`);
  const captions = await waitFor('the group\'s tiles', async () => {
    const list = await s.exec("return [...document.querySelectorAll('.grid-list .tile')].map((t) => t.title);");
    return list.length === groups[gi].length ? list : undefined;
  });
  t.check('a tile names the emoji file', captions.some((c) => c.startsWith('🌊 beach ')), captions);
  // The emoji face is in the stack the tiles use, so WebKit draws the emoji from it.
  const font = await s.exec("return getComputedStyle(document.querySelector('.grid-list .tile')).fontFamily;");
  t.check('the tiles\' font stack names Noto Color Emoji', font.includes('Noto Color Emoji'), font);
  t.shot('emoji-name');

  // The header: the result's files (not those left after a purge) and what a purge frees.
  const header = await s.textOf('.ra-counts');
  const files = await s.exec(`return ${STORE('review')}.files.length;`);
  t.check('the header counts the result\'s files and what a purge would free', new RegExp(`^2 groups · ${files} files · .+ to free$`).test(header), header);
  const toast = await t.toast(s);
  const freed = /· (\S+ \S+) to free$/.exec(header)?.[1];
  t.check('the toast and the header give one figure', !!freed && toast.endsWith(`${freed} reclaimable`), [toast, header]);

  // A narrow window: the folder in the header gives way at its start.
  await sizePage(s, 900, 640);
  const cut = await s.exec(`const h = document.querySelector('.ra-folder .mid-head');
    return h ? { dir: getComputedStyle(h).direction, cut: h.scrollWidth > h.clientWidth } : null;`);
  t.check('the header\'s folder is cut at its start', !!cut && cut.dir === 'rtl', cut);
  t.shot('narrow-header');
  await sizePage(s, 1100, 720);

  // "Ignore files under 200 KB": the test photos are small, so nothing is left to move.
  const before = await s.exec(`return ${STORE('review')}.sim.files_to_delete;`);
  await s.exec(
    `const sel = document.querySelector('#keep-rule'); sel.value = 'skip-previews'; sel.dispatchEvent(new Event('change'));`,
  );
  const after = await waitFor('the re-marked groups', async () => {
    const n = await s.exec(`return ${STORE('review')}.sim.files_to_delete;`);
    return n !== before ? n : undefined;
  }, 5000).catch(() => before);
  const status = await s.exec(`return ${STORE('app')}.statusText;`);
  t.check('ignoring small files changes the purge count', before > 0 && after === 0, [before, after]);
  t.check('the status names the groups it re-marked', status === 'Keep rule applied (Ignore files under 200 KB) — re-marked 2 groups', status);
  t.shot('ignore-small-files');
  await s.exec(`const sel = document.querySelector('#keep-rule'); sel.value = ''; sel.dispatchEvent(new Event('change'));`);
  await waitFor('the count again', async () => ((await s.exec(`return ${STORE('review')}.sim.files_to_delete;`)) === before ? true : undefined), 5000);

  // The one-group purge dialog, opened with the pointer resting on the group's purge button.
  await s.clickOn('.grid-head .btn.danger');
  await s.find('.modal-delete .modal-card');
  const titled = await s.exec("return [...document.querySelectorAll('.modal-delete [title]')].map((e) => e.title);");
  t.check('nothing in the purge dialog carries a tooltip', titled.length === 0, titled);
  const dirs = await s.exec("return [...document.querySelectorAll('.modal-delete .del-item')].map((e) => e.textContent);");
  t.check('each file shows its folder', dirs.length > 0 && dirs.every((d) => d.includes('/')), dirs);
  await new Promise((r) => setTimeout(r, 1500)); // a tooltip would have shown by now
  t.shot('purge-dialog');
  await s.clickOn('//div[contains(@class, "modal-delete")]//button[normalize-space()="Cancel"]');
  await waitFor('the dialog to close', async () => ((await s.findAll('.modal')).length === 0 ? true : undefined));

  // The consent question as the first start shows it.
  await s.exec(`${STORE('app')}.modal = 'consent';`);
  await s.find('[aria-labelledby="consent-title"]');
  const consent = await waitFor('the focus on a button', async () => {
    const v = await s.exec(
      "const f = document.activeElement; return f && f.tagName === 'BUTTON' ? { text: f.textContent.trim(), primary: [...document.querySelectorAll('.modal-actions .btn.primary')].map((b) => b.textContent.trim()) } : null;",
    );
    return v ?? undefined;
  });
  t.check('the consent question holds the focus on "Don\'t allow", its only highlighted button', consent.text === "Don't allow" && consent.primary.join() === "Don't allow", consent);
  t.shot('consent');
  await s.clickOn('//button[normalize-space()="Don\'t allow"]');
});
