// The incremental JSON reader, the second part of the page's user script (bridge_api.js says how
// the parts are joined): PieceReader, which reads the batch that arrives in several frames as
// its frames come. It knows nothing of the bridge: readFrame (bridge_api.js) feeds it.
//
// Reads a JSON text that arrives in pieces, so that no frame's call parses more than about
// its own share: small values are left to JSON.parse in runs of neighbours of about RUN
// characters, parsed as soon as a run is complete; a container that holds more than one run
// is put together from its runs when it closes. The value equals JSON.parse of the whole
// text, and a text JSON.parse refuses is refused (with another message).
const RUN = 64 * 1024;
const ARRAY = 0, OBJECT = 1;
// Where a container's next item stands: what it read last.
const AFTER_OPEN = 0, AFTER_KEY = 1, AFTER_COLON = 2, AFTER_VALUE = 3, AFTER_COMMA = 4;

// The characters the reader looks for, as charCodeAt gives them.
const TAB = 0x09;              // '\t'
const LINE_FEED = 0x0a;        // '\n'
const CARRIAGE_RETURN = 0x0d;  // '\r'
const SPACE = 0x20;            // ' '
const QUOTE = 0x22;            // '"'
const COMMA = 0x2c;            // ','
const COLON = 0x3a;            // ':'
const OPEN_BRACKET = 0x5b;     // '['
const BACKSLASH = 0x5c;        // '\\'
const CLOSE_BRACKET = 0x5d;    // ']'
const OPEN_BRACE = 0x7b;       // '{'
const CLOSE_BRACE = 0x7d;      // '}'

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
      if (c.state !== AFTER_OPEN && c.state !== AFTER_COMMA) {
        this.fail('"," or "]" expected', at);
      }
      c.state = AFTER_VALUE;
    } else if (c.state === AFTER_OPEN || c.state === AFTER_COMMA) {
      if (isString !== true) this.fail('a key expected', at);
      c.state = AFTER_KEY;
      c.keyAt = at;
    } else if (c.state === AFTER_COLON) {
      c.state = AFTER_VALUE;
    } else {
      this.fail(c.state === AFTER_KEY ? '":" expected' : '"," or "}" expected', at);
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
      kind, at, state: AFTER_OPEN, itemAt: at + 1, runStart: -1, runEnd: -1, parts: null,
      built: undefined, key: undefined, keyAt: -1, colonAt: -1,
    });
  }

  close(kind, at) {
    const c = this.stack.pop();
    if (!c || c.kind !== kind) this.fail('unexpected "' + (kind === ARRAY ? ']' : '}') + '"', at);
    if (c.state === AFTER_VALUE) this.item(c, at);
    else if (c.state !== AFTER_OPEN) this.fail('a value expected', at);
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
          for (let k = n - 1; k >= i && text.charCodeAt(k) === BACKSLASH; k--) b++;
          this.escaped = (b & 1) === 1;
          i = n;
          break;
        }
        let b = 0;
        for (let k = q - 1; k >= i && text.charCodeAt(k) === BACKSLASH; k--) b++;
        i = q + 1;
        if ((b & 1) === 0) this.inString = false;
        continue;
      }
      const ch = text.charCodeAt(i);
      if (this.inAtom) {
        // A number or literal runs to the next space or structural character; JSON.parse of
        // its run judges it.
        if (ch === COMMA || ch === CLOSE_BRACKET || ch === CLOSE_BRACE || ch === COLON ||
            ch === SPACE || ch === LINE_FEED || ch === CARRIAGE_RETURN || ch === TAB ||
            ch === QUOTE || ch === OPEN_BRACKET || ch === OPEN_BRACE) {
          this.inAtom = false;
        } else {
          i++;
          continue;
        }
      }
      const at = base + i;
      switch (ch) {
        case SPACE: case LINE_FEED: case CARRIAGE_RETURN: case TAB:
          break;
        case QUOTE:
          this.token(at, true);
          this.inString = true;
          break;
        case OPEN_BRACE:
        case OPEN_BRACKET: {
          // A small container inside another is a value of its parent's run, as a number
          // is: its end is found without reading its members, and JSON.parse of the run
          // judges them.
          const end = this.stack.length > 0 ? closingBracket(text, i, Math.min(n, i + RUN)) : -1;
          if (end >= 0) {
            this.token(at, false);
            i = end + 1;
            continue;
          }
          this.open(ch === OPEN_BRACE ? OBJECT : ARRAY, at);
          break;
        }
        case CLOSE_BRACE:
          this.close(OBJECT, at);
          break;
        case CLOSE_BRACKET:
          this.close(ARRAY, at);
          break;
        case COMMA: {
          const c = this.stack[this.stack.length - 1];
          if (!c || c.state !== AFTER_VALUE) this.fail('unexpected ","', at);
          this.item(c, at);
          c.state = AFTER_COMMA;
          c.itemAt = at + 1;
          break;
        }
        case COLON: {
          const c = this.stack[this.stack.length - 1];
          if (!c || c.kind !== OBJECT || c.state !== AFTER_KEY) this.fail('unexpected ":"', at);
          c.state = AFTER_COLON;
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
    if (c === QUOTE) {
      for (;;) {
        k = text.indexOf('"', k + 1);
        if (k < 0 || k >= limit) return -1;
        let b = 0;
        for (let j = k - 1; text.charCodeAt(j) === BACKSLASH; j--) b++;
        if ((b & 1) === 0) break;
      }
    } else if (c === OPEN_BRACE || c === OPEN_BRACKET) {
      depth++;
    } else if ((c === CLOSE_BRACE || c === CLOSE_BRACKET) && --depth === 0) {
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
