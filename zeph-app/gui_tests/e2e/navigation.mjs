// Addresses: a page path loaded directly gives the entry page; the page cannot take the window
// to an outside address (a loopback server stands in for one and must see no request).
import http from 'node:http';
import { runFlow, waitFor } from './flow.mjs';

await runFlow('e2e_navigation', async (t) => {
  const s = await t.start();

  await s.navigate('zeph://localhost/settings');
  await s.find('.window .topbar-title', 30000);
  t.check('"/settings" loaded directly stays at that address', (await s.url()) === 'zeph://localhost/settings', await s.url());
  t.check('"/settings" loaded directly gives the entry page', (await s.textOf('.topbar-title')).startsWith('Home:'));
  t.shot('settings-address');

  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.end('outside');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const outside = `http://127.0.0.1:${server.address().port}/outside`;
  try {
    await s.exec('const [u] = arguments; window.location.href = u;', [outside]);
    await s.exec('const [u] = arguments; window.open(u + "-window");', [outside]);
    // A refused navigation leaves no trace to wait for: watch for a short, bounded while.
    const deadline = Date.now() + 2000;
    while (Date.now() < deadline && hits.length === 0) {
      await new Promise((r) => setTimeout(r, 100));
    }
    t.check('the outside address is never requested', hits.length === 0, hits);
    t.check('the window stays on the page', (await s.url()).startsWith('zeph://localhost/'), await s.url());
    const version = await waitFor('the bridge', async () => {
      const v = await s.invoke('get_app_version');
      return v.ok ? v.value : undefined;
    });
    t.check('the page still works after the refusal', version === '1.1.2', version);
    t.shot('refused');
  } finally {
    server.close();
  }
});
