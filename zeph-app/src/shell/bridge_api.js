// The page's API, the first part of the page's user script (docs/bridge.md): window.__zeph
// (version, invoke, listen), the calls that wait for their replies, the listeners, and how the
// items of one frame of replies and events settle them. The version and the name of the post
// event are put in as JSON texts when the script is injected.
//
// The build joins this part, bridge_json_reader.js and bridge_scheduler.js, in that order, into
// one function (join_bridge_script.cmake): the parts share its scope, and the page sees only the
// two globals they define.

'use strict';  // the whole function, all three parts
if (window.__zeph) return;
// The message handler lives in the relay's script world, not in this one: the call goes to
// the relay as an event on this document, which no other frame's script can reach.
const CustomEventOf = window.CustomEvent;
const dispatch = EventTarget.prototype.dispatchEvent;
const post = (text) =>
    !dispatch.call(document, new CustomEventOf(POST_EVENT, { detail: text, cancelable: true }));
const pending = new Map();
const listeners = new Map();
let nextId = 1;
// The batch that arrives in several frames, read as its frames come.
let reader = null;

const errorText = (e) => (e && typeof e.message === 'string') ? e.message : String(e);
// A failure the application named the kind of ("cancelled", "busy") goes to the page with its
// kind beside its text; any other as the text alone.
const failureOf = (item) => typeof item.kind === 'string'
    ? Object.freeze({ error: String(item.error), kind: item.kind })
    : String(item.error);

function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, cmd, args });
    } catch (e) {
      reject(errorText(e));
      return;
    }
    pending.set(id, { resolve, reject });
    let taken = false;
    try {
      taken = post(text);
    } catch (e) {
      pending.delete(id);
      reject(errorText(e));
      return;
    }
    if (!taken) {  // the relay takes each call it hands on
      pending.delete(id);
      reject('the native bridge is not available');
    }
  });
}

function listen(name, handler) {
  const key = String(name);
  let subscribed = listeners.get(key);
  if (!subscribed) {
    subscribed = new Set();
    listeners.set(key, subscribed);
  }
  const entry = { handler };  // one entry per subscription, even of the same function
  subscribed.add(entry);
  return () => { subscribed.delete(entry); };
}

function settle(item) {
  if (typeof item.event === 'string') {
    const subscribed = listeners.get(item.event);
    if (!subscribed) return;
    for (const entry of Array.from(subscribed)) {
      try {
        entry.handler(item.payload);
      } catch (e) {
        console.error('[bridge] a listener of "' + item.event + '" failed:', e);
      }
    }
    return;
  }
  const call = pending.get(item.id);
  if (!call) return;
  pending.delete(item.id);
  if (item.ok) call.resolve(item.value); else call.reject(failureOf(item));
}

function settleAll(items) {
  for (const item of items) settle(item);
}

// Reads one frame: a whole batch, or a piece of the batch that arrives in several.
function readFrame(batch, more) {
  if (reader === null && !more) {
    let items;
    try {
      items = JSON.parse(batch);
    } catch (e) {
      console.error('[bridge] an unreadable batch was dropped:', e);
      return;
    }
    settleAll(items);
    return;
  }
  if (reader === null) {
    performance.mark('bridge: batch start');
    reader = new PieceReader();
  }
  const r = reader;
  let items;
  try {
    if (r.failed === undefined) {
      r.push(batch);
      r.release();
    }
    if (more) return;
    items = r.finish();
  } catch (e) {
    // The rest of a broken batch is still taken, and dropped with it.
    r.failed = r.failed || e;
    if (more) return;
  }
  reader = null;
  if (r.failed !== undefined) {
    console.error('[bridge] an unreadable batch was dropped:', r.failed);
    return;
  }
  performance.mark('bridge: batch parsed');
  settleAll(items);
}

const api = Object.freeze({ version: VERSION, invoke, listen });
Object.defineProperty(window, '__zeph', { value: api, enumerable: false });
