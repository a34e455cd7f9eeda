// Feedback in a build without a form: the mail path says what it did (a draft handed to the
// mail program, or none could be opened and nothing was sent) and offers the text to copy;
// the native log holds its action line. A description typed with 20,000 photos on the review,
// then a click on Email the moment the last key has gone out: every key stays in its field.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadLargeResult, dataHome, runFlow, waitFor, windowId } from './flow.mjs';

const log = path.join(dataHome, 'Varnel.tidewright.cleaner', 'logs', 'zeph.log');
const logText = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');

await runFlow('e2e_feedback_mail', async (t) => {
  const s = await t.start();
  await loadLargeResult(s);
  await t.openPage(s, 'Feedback');

  const centre = async (sel) =>
    s.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [sel]);
  const click = async (sel) => {
    const [x, y] = await centre(sel);
    execFileSync('xdotool', ['mousemove', '--window', windowId(), String(x), String(y), 'click', '1']);
  };
  const described = 'Typed in one go, then a click on the next field at once.';
  await click('#fb-desc');
  execFileSync('xdotool', ['type', '--delay', '15', described]);
  await click('input[type="email"]');
  execFileSync('xdotool', ['type', '--delay', '15', 'me@example.org']);
  const fields = await waitFor('the keys to settle', async () => {
    const v = await s.exec("return [document.querySelector('#fb-desc').value, document.querySelector('input[type=\"email\"]').value];");
    return v[1] === 'me@example.org' || v[1].length > 'me@example.org'.length ? v : undefined;
  }, 10000).catch(() => s.exec("return [document.querySelector('#fb-desc').value, document.querySelector('input[type=\"email\"]').value];"));
  t.check('a click on Email as typing ends: the description keeps all its keys, Email only its own', fields[0] === described && fields[1] === 'me@example.org', fields);
  t.shot('typed-fields');
  await s.exec(`for (const el of document.querySelectorAll('#fb-desc, input[type="email"]')) {
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }`);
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
