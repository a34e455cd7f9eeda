// A phone's portrait photo stored as landscape pixels with an orientation tag, beside a copy
// whose pixels another program turned upright: the scan groups the two, and the grid, the
// detail pane and the viewer show the tagged photo upright at its true size.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { home, runFlow, waitFor } from './flow.mjs';

// Each grid tile's file name and its thumbnail's natural size, once every thumbnail loaded.
const TILE_IMAGES = `return [...document.querySelectorAll('.grid-list .tile')].map((t) => {
  const i = t.querySelector('img');
  return { title: t.title, ok: !!i && i.complete && i.naturalWidth > 0, w: i?.naturalWidth ?? 0, h: i?.naturalHeight ?? 0 };
});`;

// The natural size of a loaded image, or nothing while it loads.
const loadedSize = (selector) => `const i = document.querySelector(${JSON.stringify(selector)});
  return i && i.complete && i.naturalWidth > 0 ? { w: i.naturalWidth, h: i.naturalHeight } : null;`;

await runFlow('e2e_upright_photos', async (t) => {
  const folder = path.join(home, 'Pictures', 'phone');
  const photos = JSON.parse(execFileSync(process.argv[3], ['portrait', folder], { encoding: 'utf8' }));
  const tagged = path.basename(photos.tagged);

  const s = await t.start();
  await t.scan(
    s,
    folder,
    "document.querySelectorAll('.rail-row').length === 1 && (document.querySelector('.toast-msg')?.textContent ?? '').startsWith('Scan complete')",
  );
  t.check('the tagged photo and its turned copy form one group', (await s.findAll('.rail-row')).length === 1);
  await s.clickOn('.rail-row[data-rail-gi="0"]');

  const tiles = await waitFor(
    'the group\'s thumbnails',
    async () => {
      const list = await s.exec(TILE_IMAGES);
      return list.length === 2 && list.every((x) => x.ok) ? list : undefined;
    },
    20000,
  );
  const taggedTile = tiles.find((x) => x.title.startsWith(tagged));
  t.check('the grid shows the tagged photo', !!taggedTile, tiles);
  t.check('its thumbnail is upright (natural width < height)', !!taggedTile && taggedTile.w < taggedTile.h, taggedTile);
  t.check('the turned copy\'s thumbnail is upright too', tiles.every((x) => x.w < x.h), tiles);
  t.shot('grid');

  // The tagged photo in the detail pane: its true size as seen, its preview upright.
  await s.clickOn(`.grid-list .tile[title^=${JSON.stringify(tagged)}]`);
  const facts = await waitFor('the detail facts of the tagged photo', async () => {
    const text = await s.textOf('.detail-facts');
    return text.includes('×') ? text : undefined;
  });
  const want = `${photos.width}×${photos.height}`;
  t.check(`the detail pane gives its size as ${want}`, facts.includes(want), facts);
  const detail = await waitFor('the detail preview', () => s.exec(loadedSize('.detail-preview img')), 20000);
  t.check('the detail preview is upright', detail.w < detail.h, detail);

  // The viewer: the full-size preview, upright.
  await s.clickOn(`.grid-list .tile[title^=${JSON.stringify(tagged)}] .tile-expand`);
  const viewer = await waitFor('the viewer\'s picture', () => s.exec(loadedSize('.lb-image img')), 20000);
  t.check('the viewer shows the tagged photo upright (natural width < height)', viewer.w < viewer.h, viewer);
  t.check(
    'the viewer shows it at its full size',
    viewer.w === photos.width && viewer.h === photos.height,
    viewer,
  );
  t.shot('viewer');
});
