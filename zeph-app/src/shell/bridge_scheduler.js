// The scheduler, the last part of the page's user script (bridge_api.js says how the parts are
// joined): window.__zeph_deliver, which the native side calls with each frame of replies and
// events, and the slices of the page's turns in which the frames are read.
//
// Frames are read as they come, up to SLICE_MS of reading until the page has had a turn
// (timers, input, drawing): the native side keeps several frames on their way, and those that
// reach the page together would otherwise all be read in one go. Past the slice, frames (and
// whatever comes after them) wait and are read in the page's next turns, a slice per turn;
// such a frame's promise settles once it is read, so the native side counts it on its way
// until then.
const SLICE_MS = 30;
const waiting = [];
let sliceUsed = 0;
let turnPosted = false;
const turnChannel = typeof window.MessageChannel === 'function' ? new window.MessageChannel() : null;

function readTimed(batch, more) {
  const start = performance.now();
  try {
    readFrame(batch, more);
  } finally {
    sliceUsed += performance.now() - start;
  }
}

function postTurn() {
  if (turnPosted) return;
  turnPosted = true;
  if (turnChannel) turnChannel.port2.postMessage(null);
  else setTimeout(onTurn, 0);
}

// The page has had a turn: a new slice, for the frames that wait first.
function onTurn() {
  turnPosted = false;
  sliceUsed = 0;
  while (waiting.length > 0) {
    const frame = waiting.shift();
    try {
      readTimed(frame.batch, frame.more);
    } finally {
      frame.done();
    }
    if (sliceUsed >= SLICE_MS) break;
  }
  if (waiting.length > 0) postTurn();
}
if (turnChannel) turnChannel.port1.onmessage = onTurn;

function deliver(batch, more) {
  if (waiting.length === 0 && sliceUsed < SLICE_MS) {
    postTurn();
    readTimed(batch, more);
    return undefined;
  }
  return new Promise((resolve) => {
    waiting.push({ batch, more, done: resolve });
    postTurn();
  });
}

Object.defineProperty(window, '__zeph_deliver', { value: deliver, enumerable: false });
