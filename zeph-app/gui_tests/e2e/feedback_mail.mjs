// Feedback in a build without a form: the mail path says what it did (a draft handed to the
// mail program, or none could be opened and nothing was sent) and offers the text to copy;
// the native log holds its action line.
import fs from 'node:fs';
import path from 'node:path';
import { dataHome, runFlow, waitFor } from './flow.mjs';

const log = path.join(dataHome, 'Varnel.tidewright.cleaner', 'logs', 'zeph.log');
const logText = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');

await runFlow('e2e_feedback_mail', async (t) => {
  const s = await t.start();
  await t.openPage(s, 'Feedback');
  await s.type(await s.find('#fb-desc'), 'The review kept a row of another folder.');
  await t.clickButton(s, 'Send Feedback');
  const shown = await waitFor('the outcome of the mail path', async () => {
    const v = await s.exec(`const m = document.querySelector('.fb-mailed');
      return m ? { says: m.querySelector('.fb-mailed-says').textContent.trim(), failed: m.classList.contains('failed'),
        text: m.querySelector('.fb-mail-text').value, desc: document.querySelector('#fb-desc').value,
        toasts: [...document.querySelectorAll('.toast-msg')].map((e) => e.textContent.trim()) } : null;`);
    return v ?? undefined;
  });
  const lines = await waitFor('the action line', () => (logText().includes('action: open_mailto (') ? logText() : undefined), 5000).catch(logText);
  const refused = /open_mailto: no mail program could be started/.test(lines);
  t.check('the log holds the action line', lines.includes('action: open_mailto ('), lines.split('\n').filter((l) => l.includes('open_mailto')));
  t.check('no thanks: nothing was sent from the window', !shown.toasts.some((m) => m.startsWith('Thanks')), shown.toasts);
  t.check(
    refused ? 'no mail program: said so, the text kept in the form' : 'a draft handed over: said so',
    refused ? shown.failed && shown.says.startsWith('No mail program could be opened') && shown.desc !== '' : !shown.failed && shown.says.startsWith('Your mail program has opened'),
    shown,
  );
  t.check('the text to copy holds the description', shown.text.includes('The review kept a row of another folder.'), shown.text);
  const inView = await waitFor('the outcome in view', async () => {
    const v = await s.exec("return document.querySelector('.fb-mailed').getBoundingClientRect().bottom <= document.querySelector('.content').getBoundingClientRect().bottom + 1;");
    return v || undefined;
  }, 3000).catch(() => false);
  t.check('the outcome is scrolled into view', inView === true);
  await new Promise((r) => setTimeout(r, 500));
  t.shot('mail-path');
});
