// The user script of our own page (docs/bridge.md): window.__zeph (version, invoke, listen) and
// window.__zeph_deliver, which the native side calls with each frame of replies and events.
// The version and the name of the post event are put in as JSON texts when the script is
// injected.
(() => {
  'use strict';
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
    if (item.ok) call.resolve(item.value); else call.reject(String(item.error));
  }

  // Reads a JSON text that arrives in pieces, so that no frame's call parses more than about
  // its own share: small values are left to JSON.parse in runs of neighbours of about RUN
  // characters, parsed as soon as a run is complete; a container that holds more than one run
  // is put together from its runs when it closes. The value equals JSON.parse of the whole
  // text, and a text JSON.parse refuses is refused (with another message).
  const RUN = 64 * 1024;
  const ARRAY = 0, OBJECT = 1;
  // Where a container's next item stands.
  const START = 0, KEY = 1, COLON = 2, VALUE = 3, COMMA = 4;

  class PieceReader {
    constructor() {
      this.parts = [];      // the texts pushed so far, with the offset each starts at
      this.length = 0;
      this.stack = [];      // open containers, innermost last
      this.inString = false;
      this.escaped = false; // the string's next character is escaped
      this.inAtom = false;  // inside a number or literal
      this.root = undefined;
      this.rootDone = false;
      this.scalarRoot = false;
    }

    fail(what, at) {
      throw new SyntaxError('JSON: ' + what + ' at offset ' + at);
    }

    slice(from, to) {
      const parts = this.parts;
      let i = parts.length - 1;
      while (i > 0 && parts[i].start > from) i--;
      const first = parts[i];
      if (to <= first.start + first.text.length) return first.text.slice(from - first.start, to - first.start);
      const pieces = [first.text.slice(from - first.start)];
      for (i++; i < parts.length && parts[i].start < to; i++) {
        const p = parts[i];
        pieces.push(p.text.slice(0, to - p.start));
      }
      return pieces.join('');
    }

    // A value begins at `at` in the innermost container (or at the top).
    token(at, isString) {
      const c = this.stack[this.stack.length - 1];
      if (!c) {
        if (this.rootDone || this.scalarRoot) this.fail('unexpected text after the value', at);
        if (isString !== false) this.scalarRoot = true;  // a text, number or literal alone
        return;
      }
      if (c.kind === ARRAY) {
        if (c.state !== START && c.state !== COMMA) this.fail('"," or "]" expected', at);
        c.state = VALUE;
      } else if (c.state === START || c.state === COMMA) {
        if (isString !== true) this.fail('a key expected', at);
        c.state = KEY;
        c.keyAt = at;
      } else if (c.state === COLON) {
        c.state = VALUE;
      } else {
        this.fail(c.state === KEY ? '":" expected' : '"," or "}" expected', at);
      }
    }

    // The item of container c that ends before `end` is complete.
    item(c, end) {
      if (c.built !== undefined) {
        this.flush(c);
        (c.parts || (c.parts = [])).push(c.kind === ARRAY ? { one: c.built } : { key: c.key, one: c.built });
        c.built = undefined;
        return;
      }
      if (c.runStart < 0) c.runStart = c.itemAt;
      c.runEnd = end;
      if (c.runEnd - c.runStart >= RUN) this.flush(c);
    }

    flush(c) {
      if (c.runStart < 0) return;
      const text = this.slice(c.runStart, c.runEnd);
      c.runStart = -1;
      const run = JSON.parse(c.kind === ARRAY ? '[' + text + ']' : '{' + text + '}');
      (c.parts || (c.parts = [])).push({ run });
    }

    open(kind, at) {
      this.token(at, false);
      this.stack.push({
        kind, at, state: START, itemAt: at + 1, runStart: -1, runEnd: -1, parts: null,
        built: undefined, key: undefined, keyAt: -1, colonAt: -1,
      });
    }

    close(kind, at) {
      const c = this.stack.pop();
      if (!c || c.kind !== kind) this.fail('unexpected "' + (kind === ARRAY ? ']' : '}') + '"', at);
      if (c.state === VALUE) this.item(c, at);
      else if (c.state !== START) this.fail('a value expected', at);
      const parent = this.stack[this.stack.length - 1];
      // A container read whole by its neighbours' run needs nothing more.
      if (c.parts === null && parent) return;
      if (c.parts === null) {
        this.root = JSON.parse(this.slice(c.at, at + 1));
      } else {
        this.flush(c);
        const value = c.kind === ARRAY ? joinArray(c.parts) : joinObject(c.parts);
        if (!parent) {
          this.root = value;
        } else {
          if (parent.kind === OBJECT) {
            const key = JSON.parse(this.slice(parent.keyAt, parent.colonAt));
            if (typeof key !== 'string') this.fail('a key expected', parent.keyAt);
            parent.key = key;
          }
          parent.built = value;
        }
      }
      if (!parent) this.rootDone = true;
    }

    push(text) {
      const base = this.length;
      this.parts.push({ text, start: base });
      this.length += text.length;
      const n = text.length;
      let i = 0;
      while (i < n) {
        if (this.inString) {
          if (this.escaped) {
            this.escaped = false;
            i++;
            continue;
          }
          const q = text.indexOf('"', i);
          if (q < 0) {
            let b = 0;
            for (let k = n - 1; k >= i && text.charCodeAt(k) === 92; k--) b++;
            this.escaped = (b & 1) === 1;
            i = n;
            break;
          }
          let b = 0;
          for (let k = q - 1; k >= i && text.charCodeAt(k) === 92; k--) b++;
          i = q + 1;
          if ((b & 1) === 0) this.inString = false;
          continue;
        }
        const ch = text.charCodeAt(i);
        if (this.inAtom) {
          // A number or literal runs to the next space or structural character; JSON.parse of
          // its run judges it.
          if (ch === 44 || ch === 93 || ch === 125 || ch === 58 || ch === 32 || ch === 10 ||
              ch === 13 || ch === 9 || ch === 34 || ch === 91 || ch === 123) {
            this.inAtom = false;
          } else {
            i++;
            continue;
          }
        }
        const at = base + i;
        switch (ch) {
          case 32: case 10: case 13: case 9:
            break;
          case 34:
            this.token(at, true);
            this.inString = true;
            break;
          case 123:
          case 91: {
            // A small container inside another is a value of its parent's run, as a number
            // is: its end is found without reading its members, and JSON.parse of the run
            // judges them.
            const end = this.stack.length > 0 ? closingBracket(text, i, Math.min(n, i + RUN)) : -1;
            if (end >= 0) {
              this.token(at, false);
              i = end + 1;
              continue;
            }
            this.open(ch === 123 ? OBJECT : ARRAY, at);
            break;
          }
          case 125:
            this.close(OBJECT, at);
            break;
          case 93:
            this.close(ARRAY, at);
            break;
          case 44: {
            const c = this.stack[this.stack.length - 1];
            if (!c || c.state !== VALUE) this.fail('unexpected ","', at);
            this.item(c, at);
            c.state = COMMA;
            c.itemAt = at + 1;
            break;
          }
          case 58: {
            const c = this.stack[this.stack.length - 1];
            if (!c || c.kind !== OBJECT || c.state !== KEY) this.fail('unexpected ":"', at);
            c.state = COLON;
            c.colonAt = at;
            break;
          }
          default:
            this.token(at, null);
            this.inAtom = true;
        }
        i++;
      }
    }

    // Lets go of the texts no run and no key can still need.
    release() {
      if (this.scalarRoot) return;
      const stack = this.stack;
      let min = this.length;
      let bigBelow = false;  // a deeper container is put together from runs: so are its parents
      for (let k = stack.length - 1; k >= 0; k--) {
        const c = stack[k];
        if (c.runStart >= 0) min = Math.min(min, c.runStart);
        if (k < stack.length - 1 && bigBelow) {
          if (c.kind === OBJECT) min = Math.min(min, c.keyAt);
        } else if (c.built === undefined) {
          min = Math.min(min, c.itemAt);
        }
        if (c.parts !== null) bigBelow = true;
        else if (!bigBelow) min = Math.min(min, c.at);
      }
      let drop = 0;
      while (drop < this.parts.length - 1 && this.parts[drop].start + this.parts[drop].text.length <= min) drop++;
      if (drop > 0) this.parts.splice(0, drop);
    }

    finish() {
      if (this.scalarRoot || !this.rootDone || this.inString) {
        if (this.stack.length > 0 || this.inString) this.fail('unexpected end', this.length);
        return JSON.parse(this.slice(0, this.length));
      }
      return this.root;
    }
  }

  // Where the container opened at `from` closes, if it does before `limit`, else -1. Strings
  // are stepped over whole; that brackets pair up in kind is left to JSON.parse.
  function closingBracket(text, from, limit) {
    let depth = 0;
    for (let k = from; k < limit; k++) {
      const c = text.charCodeAt(k);
      if (c === 34) {
        for (;;) {
          k = text.indexOf('"', k + 1);
          if (k < 0 || k >= limit) return -1;
          let b = 0;
          for (let j = k - 1; text.charCodeAt(j) === 92; j--) b++;
          if ((b & 1) === 0) break;
        }
      } else if (c === 123 || c === 91) {
        depth++;
      } else if ((c === 125 || c === 93) && --depth === 0) {
        return k;
      }
    }
    return -1;
  }

  function joinArray(parts) {
    const out = [];
    for (const p of parts) {
      const run = p.run;
      if (run) for (let i = 0; i < run.length; i++) out.push(run[i]);
      else out.push(p.one);
    }
    return out;
  }

  // As JSON.parse puts members: in the order first met, the last value of a repeated key, and
  // "__proto__" as an ordinary member.
  function joinObject(parts) {
    const out = {};
    const put = (k, v) =>
      Object.defineProperty(out, k, { value: v, writable: true, enumerable: true, configurable: true });
    for (const p of parts) {
      if (p.run) for (const k of Object.keys(p.run)) put(k, p.run[k]);
      else put(p.key, p.one);
    }
    return out;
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

  const api = Object.freeze({ version: VERSION, invoke, listen });
  Object.defineProperty(window, '__zeph', { value: api, enumerable: false });
  Object.defineProperty(window, '__zeph_deliver', { value: deliver, enumerable: false });
})();
