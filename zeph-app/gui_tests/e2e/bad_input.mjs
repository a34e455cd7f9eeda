// Bad input: a photo deleted outside the program between the scan and the purge comes back
// as failed and stays in the review; a folder gone by the time it is scanned ends the scan with
// the walk's error on the screen, and nothing else is lost.
import fs from 'node:fs';
import path from 'node:path';
import { SCANNED, STORE, dataHome, home, runFlow, waitFor } from './flow.mjs';

const statusNote = async (s) => {
  const found = await s.findAll('.topbar .status-note');
  return found.length > 0 ? s.text(found[0]) : '';
};
const trashFiles = () => {
  const dir = path.join(dataHome, 'Trash', 'files');
  return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
};

await runFlow('e2e_bad_input', async (t) => {
  const folder = path.join(home, 'Pictures', 'trip');
  const sets = t.writePhotos(folder);
  const exact = sets.find((x) => x.kind === 'exact');
  const s = await t.start();
  await t.scan(s, folder, SCANNED);
  const groups = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.map((p) => p.path));`);
  const gi = groups.findIndex((g) => g.includes(exact.files[0]));
  const gone = groups[gi][1];

  // Someone deletes the copy in a file manager; the review still offers it.
  fs.unlinkSync(gone);
  await s.clickOn(`.rail-row[data-rail-gi="${gi}"]`);
  await t.clickButton(s, 'Purge others in this group (1)');
  await t.clickButton(s, 'Purge 1');
  const note = await waitFor('the purge outcome', async () => {
    const text = await statusNote(s);
    return text.includes('failed') ? text : undefined;
  });
  t.check('the purge reports the photo as failed', note === `Moved to Trash: 0, 1 failed: ${gone}`, note);
  const after = await s.exec(`return ${STORE('review')}.groups.map((g) => g.photos.map((p) => p.path));`);
  t.check('the review is unchanged for that photo', JSON.stringify(after) === JSON.stringify(groups), after);
  t.check('its tile is still shown', (await s.findAll(`.grid-list .tile`)).length === 2);
  t.check('the trash stays empty', trashFiles().length === 0, trashFiles());
  t.shot('purge-failed');

  // A memory card taken out after its folder was typed in.
  const card = path.join(home, 'card');
  t.writePhotos(card);
  const before = fs.readdirSync(card, { recursive: true }).sort();
  const away = path.join(home, 'card-away');
  await s.type(await s.find('.scanbar-folder'), card);
  fs.renameSync(card, away);
  // The page tries the scan twice, 800 ms apart, before it shows the walk's error.
  const ms = await t.scan(s, card, "document.querySelector('.topbar .status-note')?.textContent.includes('folder not found')");
  t.check('the scan ends', ms >= 0, ms);
  const failed = await statusNote(s);
  t.check("the walk's error is shown", failed === `Scan failed: folder not found: ${card}`, failed);
  t.check('the folder\'s photos are untouched', JSON.stringify(fs.readdirSync(away, { recursive: true }).sort()) === JSON.stringify(before));
  const kept = await s.exec(`return ${STORE('review')}.groups.length;`);
  t.check('the earlier review stays', kept === 2 && (await s.findAll('.rail-row')).length === 2, kept);
  const said = await s.exec(
    "return { bar: document.querySelector('.stb-text')?.textContent.trim(), folder: document.querySelector('.ra-folder')?.getAttribute('title') };",
  );
  t.check('the status bar says the scan failed, and the review names its own folder', said.bar === 'Scan failed' && said.folder === folder, said);
  t.shot('scan-failed');
});
