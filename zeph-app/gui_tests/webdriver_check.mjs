// Drives the real program through WebKitWebDriver, as the end-to-end tests do: starts the
// driver on a free loopback port, opens a session that starts the program with --automation,
// waits for the page to reach its ready state (the window frame is drawn only then), finds an
// element, runs a script and a command through the page's bridge, saves a screenshot of the
// display, and ends the session. Prints one line per check; exit 0 when all passed.
//
//   node webdriver_check.mjs PROGRAM SCREENSHOT     (on a display: run_gui_tests.sh)
import { Session, screenshot, sleep, startDriver } from './webdriver.mjs';

const [program, shotPath] = process.argv.slice(2);
if (!program || !shotPath) {
  console.error('usage: node webdriver_check.mjs PROGRAM SCREENSHOT');
  process.exit(2);
}

let failures = 0;
function check(what, ok, detail) {
  console.log(`webdriver: ${ok ? 'ok  ' : 'FAIL'} ${what}${detail === undefined ? '' : `: ${detail}`}`);
  if (!ok) failures += 1;
}

const driver = await startDriver();
let session;
try {
  session = await Session.open(driver, program);
  check('session started', typeof session.id === 'string', session.capabilities?.browserName);

  const url = await session.url();
  check('the view shows the page', url.startsWith('zeph://localhost/'), url);

  const heading = await session.textOf('.window .topbar-title', 30000);
  check('the page is ready and shows its heading', heading.length > 0, JSON.stringify(heading));

  const title = await session.exec('return document.title;');
  check('a script runs in the page', typeof title === 'string', JSON.stringify(title));

  const version = await session.invoke('get_app_version');
  check('a command answers through the bridge', version.ok && version.value === '1.1.2', JSON.stringify(version));

  await sleep(1000); // let the page paint
  screenshot(shotPath);
  check('screenshot saved', true, shotPath);
} catch (e) {
  check('the session ran', false, e.message);
} finally {
  if (session) {
    try {
      await session.end();
    } catch (e) {
      check('the session ended', false, e.message);
    }
  }
  driver.stop();
}
console.log(failures === 0 ? 'webdriver: passed' : `webdriver: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
