// The rail and the grid at their last rows: a review of 10,000 rows is scrolled to its end and,
// near the end, page by page; the scroll offset must stay where it was put and the last row must
// be on screen. One function runs inside the page, so Chromium and WebKit run the same check.

export const LAST_ROWS = 10_000;

/**
 * Runs in the page with the fake shell: installs the review for `kind` ("rail": one row per
 * group; "grid": one group with `rows` tile rows), then scrolls it. Answers what it saw.
 */
export async function lastRowsInPage({ kind, rows }) {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const frames = async (n) => {
    for (let i = 0; i < n; i++) await frame();
  };
  const until = async (what, test) => {
    for (let i = 0; i < 600; i++) {
      const found = test();
      if (found) return found;
      await frame();
    }
    throw new Error(`${kind}: ${what} never appeared`);
  };
  const harness = await until('the harness hooks', () => window.__zephHarness);
  const openGroup = async (size) => {
    harness.loadSample([size, 2]);
    harness.app().setPage('review');
    await until('the review', () => document.querySelector('.review-split'));
    harness.review().selectGroup(0);
    await until('the tiles', () => document.querySelectorAll('.grid-list .tile').length > 1);
    await frames(3);
  };

  let list;
  let item;
  let count;
  if (kind === 'rail') {
    harness.loadSample(Array.from({ length: rows }, () => 2));
    harness.app().setPage('review');
    list = await until('the rail', () => document.querySelector('.rail-list .rail-row') && document.querySelector('.rail-list'));
    item = 'data-rail-place';
    count = rows;
  } else {
    // The columns of this window decide how many photos make the rows.
    await openGroup(60);
    const template = getComputedStyle(document.querySelector('.grid-list')).gridTemplateColumns;
    const cols = Math.max(1, template.split(' ').filter((t) => t && t !== 'none').length);
    count = rows * cols;
    await openGroup(count);
    list = document.querySelector('.grid-list');
    item = 'data-pi';
  }
  await frames(3);

  const max = () => list.scrollHeight - list.clientHeight;
  const lastShown = () => {
    const last = list.querySelector(`[${item}="${count - 1}"]`);
    if (!last) return false;
    const a = last.getBoundingClientRect();
    const b = list.getBoundingClientRect();
    return a.bottom > b.top && a.top < b.bottom;
  };

  // The end, as a scroll bar dragged down or a script would set it; then two frames.
  list.scrollTop = list.scrollHeight;
  const reached = list.scrollTop;
  await frames(2);
  const atEnd = { reached, after: list.scrollTop, lastShown: lastShown() };

  // Page by page over the last 20 pages, as Page Down would go.
  list.scrollTop = 0;
  await frames(2);
  list.scrollTop = Math.max(0, max() - 20 * list.clientHeight);
  await frames(2);
  let pages = 0;
  const offsets = [];
  while (pages < 40 && list.scrollTop < max() - 1) {
    list.scrollTop += list.clientHeight;
    await frames(2);
    offsets.push(Math.round(list.scrollTop));
    pages++;
  }
  const paged = { pages, top: list.scrollTop, max: max(), lastShown: lastShown(), offsets: offsets.slice(-4) };
  return { kind, count, atEnd, paged };
}

/** The failures in what lastRowsInPage saw; empty when both checks held. */
export function lastRowsFaults(seen) {
  const faults = [];
  const { kind, atEnd, paged } = seen;
  if (Math.abs(atEnd.after - atEnd.reached) > 1)
    faults.push(`${kind}: set to its end (${atEnd.reached} px), two frames later it reads ${atEnd.after} px`);
  if (!atEnd.lastShown) faults.push(`${kind}: at its end the last row is not on screen`);
  if (paged.pages >= 40 || !paged.lastShown)
    faults.push(
      `${kind}: page by page the last row is never shown (${paged.pages} pages, at ${paged.top} of ${paged.max} px, last offsets ${paged.offsets.join(', ')})`,
    );
  return faults;
}
