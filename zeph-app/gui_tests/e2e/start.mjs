// Start to close: the page reaches ready with its title bar, the bridge answers and refuses
// bad arguments, the thumbnail fast path answers its probe, and the close button ends the
// program with exit code 0.
import fs from 'node:fs';
import path from 'node:path';
import { STORE, home, runFlow, waitFor } from './flow.mjs';

await runFlow('e2e_start', async (t) => {
  // The driver starts this wrapper, which notes the program's exit code.
  const exitFile = path.join(home, 'exit-code');
  const wrapper = path.join(home, 'tidewright-noting-exit');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n${JSON.stringify(t.program)} "$@"\necho $? > ${JSON.stringify(exitFile)}\n`,
    { mode: 0o755 },
  );
  const s = await t.start(wrapper);
  t.check('the view shows the page', (await s.url()).startsWith('zeph://localhost/'), await s.url());
  const bar = `${await s.textOf('.titlebar .tb-title')} ${await s.textOf('.titlebar .tb-version')}`;
  t.check('the title bar shows "Tidewright v1.1.2"', bar === 'Tidewright v1.1.2', bar);
  const heading = await s.textOf('.topbar-title');
  t.check('the home page is shown', heading.startsWith('Home:'), heading);
  t.shot('ready');

  const version = await s.invoke('get_app_version');
  t.check('get_app_version answers 1.1.2', version.ok && version.value === '1.1.2', version);

  const cases = [
    { cmd: 'read_logs', args: { limit: -1 }, starts: 'invalid args `limit` for command `read_logs`' },
    { cmd: 'scan_folder', args: {}, starts: 'invalid args `folder` for command `scan_folder`' },
    { cmd: 'delete_to_trash', args: { paths: 'x', confirm: true }, starts: 'invalid args `paths`' },
  ];
  for (const c of cases) {
    const r = await s.invoke(c.cmd, c.args);
    t.check(`${c.cmd} with a bad argument is refused`, !r.ok && r.error.startsWith(c.starts), r);
  }

  const probe = await waitFor(
    'the thumbnail probe',
    async () => {
      const v = await s.exec(`return ${STORE('app')}.thumbProto;`);
      return v === 'unknown' ? undefined : v;
    },
    10000,
  );
  t.check('the thumbnail probe reports ok', probe === 'ok', probe);

  // The program quits while the driver still waits for the click's answer.
  await s.click(await s.find('.titlebar button[title="Close"]')).catch(() => {});
  const code = await waitFor(
    'the program to exit',
    () => (fs.existsSync(exitFile) ? fs.readFileSync(exitFile, 'utf8').trim() : undefined),
    30000,
    100,
  );
  t.check('the close button ends the program with exit code 0', code === '0', code);
});
