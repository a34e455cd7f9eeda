// A settings change survives a restart: the settings record in the settings file, the font
// size in the page's local storage; both runs share one HOME.
import fs from 'node:fs';
import path from 'node:path';
import { configHome, runFlow, waitFor } from './flow.mjs';

const settingsFile = path.join(configHome, 'Varnel.tidewright.cleaner', 'config.json');
const readSettings = () => (fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, 'utf8')) : {});

const shown = (s) =>
  s.exec(
    "return { font: document.querySelector('#set-font').value," +
      " subfolders: document.querySelector('#set-subfolders').checked," +
      " stored: localStorage.getItem('zeph.fontSize') };",
  );

await runFlow('e2e_settings_restart', async (t) => {
  let s = await t.start();
  await t.openPage(s, 'Settings');
  await s.find('#set-font');
  const before = await shown(s);
  t.check('the defaults show first', before.font !== '18' && before.subfolders === true, before);
  await s.clickOn('#set-font option[value="18"]');
  await s.clickOn('#set-subfolders');
  const saved = await waitFor('the settings file to be written', () => readSettings().include_subfolders === false || undefined, 10000, 100);
  t.check('the settings file holds the change', saved === true, readSettings().include_subfolders);
  const changed = await shown(s);
  t.check('local storage holds the font size', changed.stored === '18', changed);
  t.shot('changed');
  await s.end();

  s = await t.start();
  t.check('the consent question is not asked again', (await s.findAll('.modal')).length === 0);
  await t.openPage(s, 'Settings');
  await s.find('#set-font');
  const after = await shown(s);
  t.check('after a restart the settings view shows the change', after.font === '18' && after.subfolders === false, after);
  t.check('after a restart local storage still holds the font size', after.stored === '18', after);
  const base = await s.exec("return document.documentElement.style.getPropertyValue('--font-base');");
  t.check('the font size applies after the restart', base === '18px', base);
  t.shot('restarted');
});
