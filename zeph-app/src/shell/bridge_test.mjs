// The page's user script as the build joins it, run in Node against a stand-in of the relay to
// the message handler: batches that arrive in several frames are read as JSON.parse reads them
// whole, broken ones are dropped as before, and replies and events keep their order.
//
//   ZEPH_BRIDGE_SCRIPT=build/test/zeph-app/generated/shell/bridge.js \
//     node --test zeph-app/src/shell/bridge_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

const scriptPath = process.env.ZEPH_BRIDGE_SCRIPT;
assert.ok(scriptPath, 'ZEPH_BRIDGE_SCRIPT names the joined script (ctest sets it)');
const source = fs.readFileSync(scriptPath, 'utf8');

/**
 * A fresh copy of the script in a window of its own; `run` sets the size of a parse run, `clock`
 * stands in for the page's performance clock.
 */
function loadBridge({ run, clock = performance } = {}) {
  let text = source.replace('version: VERSION', 'version: "test"').replace('POST_EVENT', '"zeph:post"');
  if (run !== undefined) {
    const fixed = 'const RUN = 64 * 1024;';
    assert.ok(text.includes(fixed));
    text = text.replace(fixed, `const RUN = ${run};`);
  }
  const posted = [];
  // The relay of the bridge's own script world: it takes each call's text off the document.
  const document = new EventTarget();
  document.addEventListener('zeph:post', (event) => {
    event.preventDefault();
    posted.push(JSON.parse(event.detail));
  });
  const window = { CustomEvent, MessageChannel: TaskChannel };
  const errors = [];
  const console = { error: (...args) => errors.push(args) };
  new Function('window', 'document', 'console', 'performance', text)(window, document, console, clock);
  return { api: window.__zeph, deliver: window.__zeph_deliver, posted, errors };
}

/** A message channel whose every message is a task of its own, as on the page. */
class TaskChannel {
  constructor() {
    const port1 = { onmessage: null };
    this.port1 = port1;
    this.port2 = { postMessage: (data) => setImmediate(() => port1.onmessage?.({ data })) };
  }
}

/** Hands the frames to the bridge in one go, as the native side's frames reach the page. */
function deliverAll(bridge, pieces) {
  return Promise.all(pieces.map((p, i) => bridge.deliver(p, i < pieces.length - 1 ? 1 : 0)));
}

/** The batch text cut at the given offsets, as the native side sends its frames. */
function frames(text, cuts) {
  const at = [...new Set(cuts)].filter((c) => c > 0 && c < text.length).sort((a, b) => a - b);
  const out = [];
  let from = 0;
  for (const c of at) {
    out.push(text.slice(from, c));
    from = c;
  }
  out.push(text.slice(from));
  return out;
}

/** Calls a command, delivers its reply `valueText` in the given frames; resolves with the value. */
function replyThrough(bridge, valueText, cutsOf) {
  let outcome = { state: 'pending' };
  bridge.api.invoke('scan_folder', {}).then(
    (value) => (outcome = { state: 'resolved', value }),
    (error) => (outcome = { state: 'rejected', error }),
  );
  const { id } = bridge.posted.at(-1);
  const batch = `[{"id":${id},"ok":true,"value":${valueText}}]`;
  const read = deliverAll(bridge, frames(batch, cutsOf(batch)));
  return read.then(() => new Promise((resolve) => setImmediate(() => resolve(outcome))));
}

// Same value, same key order, same prototypes, -0 kept apart from 0.
function assertSameJson(got, want, where = '<root>') {
  if (typeof want !== 'object' || want === null) {
    assert.ok(Object.is(got, want), `${where}: ${String(got)} is not ${String(want)}`);
    return;
  }
  assert.equal(typeof got, 'object', where);
  assert.equal(Object.getPrototypeOf(got), Object.getPrototypeOf(want), `${where}: prototype`);
  assert.deepEqual(Reflect.ownKeys(got), Reflect.ownKeys(want), `${where}: keys`);
  for (const k of Reflect.ownKeys(want)) {
    if (Array.isArray(want) && k === 'length') continue;
    const d = Object.getOwnPropertyDescriptor(got, k);
    assert.ok(d && d.enumerable && d.writable && d.configurable, `${where}.${String(k)}: plain member`);
    assertSameJson(got[k], want[k], `${where}.${String(k)}`);
  }
}

// A seeded generator of JSON texts: nesting, escapes, non-BMP characters, numbers of every
// form, "__proto__" and repeated keys, and whitespace between every token.
function textGenerator(seed) {
  let state = seed;
  const rand = () => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state / 2 ** 31;
  };
  const int = (n) => Math.floor(rand() * n);
  const pick = (items) => items[int(items.length)];
  const space = () => (rand() < 0.2 ? pick([' ', '\n', '\t', '\r\n  ', '']) : '');
  const strings = ['', 'a', 'photo.jpg', 'quote " here', 'back\\slash\\', 'line\nbreak', '\u0001\u001f', 'é 中文 😀', '\\"', '__proto__', 'end\\'];
  const numbers = ['0', '-0', '1', '-17', '3.25', '1e300', '-2.5E-7', '9007199254740993', '0.1', '123456789012'];
  const string = () => {
    const s = pick(strings);
    return rand() < 0.15 ? JSON.stringify(s).replace(/[a-z]/, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`) : JSON.stringify(s);
  };
  const value = (depth) => {
    const r = rand();
    if (depth > 4 || r < 0.35) return pick([string, () => pick(numbers), () => pick(['true', 'false', 'null'])])();
    const n = depth < 2 ? int(16) : int(6);
    if (r < 0.65) return `[${space()}${Array.from({ length: n }, () => space() + value(depth + 1) + space()).join(',')}]`;
    const keys = Array.from({ length: n }, () => (rand() < 0.2 ? '"k"' : rand() < 0.05 ? '"__proto__"' : string()));
    return `{${space()}${keys.map((k) => `${space()}${k}${space()}:${space()}${value(depth + 1)}${space()}`).join(',')}}`;
  };
  return { value, rand, int };
}

describe('a batch in several frames is read as JSON.parse reads it whole', () => {
  it('on seeded texts cut at random places, with small runs and with the real ones', async () => {
    const seed = 20241215;
    const gen = textGenerator(seed);
    for (let round = 0; round < 300; round++) {
      const text = gen.value(0);
      const want = JSON.parse(text);
      for (const run of [1, 7, 64, undefined]) {
        const bridge = loadBridge({ run });
        const cutsOf = (batch) =>
          Array.from({ length: 1 + gen.int(12) }, () => (gen.rand() < 0.2 ? batch.indexOf('\\') + 1 : gen.int(batch.length)));
        const got = await replyThrough(bridge, text, cutsOf);
        assert.equal(got.state, 'resolved', `seed ${seed}, round ${round}, run ${run}: ${text.slice(0, 200)}`);
        assertSameJson(got.value, want, `round ${round} run ${run}`);
        assert.deepEqual(bridge.errors, []);
      }
    }
  });

  it('a large reply in frames of a quarter MiB, with one frame per character for its start', async () => {
    const photos = Array.from({ length: 3000 }, (_, i) => ({
      path: `/home/me/Photos/IMG_${i}.jpg`,
      size: 2_000_000 + i,
      gps: i % 3 ? null : { lat: 25.03, lon: -121.5 },
      tags: ['a', 'b"c'],
    }));
    const value = { files: photos, groups: [{ photos: photos.slice(0, 900) }], notice: null, __proto__x: 1 };
    const text = JSON.stringify(value);
    const bridge = loadBridge();
    const got = await replyThrough(bridge, text, (batch) => [
      ...Array.from({ length: 40 }, (_, i) => i + 1),
      ...Array.from({ length: Math.floor(batch.length / 262144) + 1 }, (_, i) => (i + 1) * 262144),
    ]);
    assert.equal(got.state, 'resolved');
    assertSameJson(got.value, JSON.parse(text));
  });
});

describe('a broken batch is dropped as JSON.parse would refuse it, and the bridge goes on', () => {
  const broken = [
    '[1,]', '[,1]', '[1 2]', '[[1] 2]', '[tru]', '[1]]', '[[1]', '{"a" 1}', '{"a":1,}', '{1:2}',
    '{"a":1 "b":2}', '{"a":[1]:2}', '{"a"::1}', '{:1}', '["a\u0001"]', '["\\q"]', '[1] x', '[01]',
    '{"a":[1,2,3],"b":}', '{"a":[[1],[2]]"b":1}', '[{"a":1}{"b":2}]', '["unterminated]', '[\u00a01]',
    '{"a":1}}', '[[[[]]]', '', '  ',
  ];
  for (const text of broken) {
    it(JSON.stringify(text), async () => {
      assert.throws(() => JSON.parse(`[{"id":1,"ok":true,"value":${text}}]`));
      for (const run of [1, 4, undefined]) {
        const bridge = loadBridge({ run });
        const got = await replyThrough(bridge, text, (batch) => [3, 9, Math.floor(batch.length / 2), batch.length - 2]);
        assert.equal(got.state, 'pending', `run ${run}`);
        assert.equal(bridge.errors.length, 1);
        assert.equal(bridge.errors[0][0], '[bridge] an unreadable batch was dropped:');
        // The next reply, in one frame and in several, still arrives.
        assert.deepEqual((await replyThrough(bridge, '[1,{"b":2}]', () => [])).value, [1, { b: 2 }]);
        assert.deepEqual((await replyThrough(bridge, '[1,{"b":2}]', () => [5, 11])).value, [1, { b: 2 }]);
      }
    });
  }
});

it('replies and events keep their order across batches in frames and whole', async () => {
  const bridge = loadBridge({ run: 8 });
  const seen = [];
  bridge.api.listen('state', (p) => seen.push(`event ${p.n}`));
  const ids = [];
  for (let i = 0; i < 2; i++) {
    bridge.api.invoke('x', {}).then((v) => seen.push(`reply ${v.n}`));
    ids.push(bridge.posted.at(-1).id);
  }
  const first = `[{"event":"state","payload":{"n":1}},{"id":${ids[0]},"ok":true,"value":{"n":2,"pad":[${'1,'.repeat(50)}1]}},{"event":"state","payload":{"n":3}}]`;
  const pieces = frames(first, [10, 40, 80, 120]);
  const read = deliverAll(bridge, pieces);
  const after = bridge.deliver(`[{"id":${ids[1]},"ok":true,"value":{"n":4}},{"event":"state","payload":{"n":5}}]`, 0);
  await Promise.all([read, after]);
  await new Promise((r) => setImmediate(r));
  // Events are heard at once; replies settle in the order they were delivered.
  assert.deepEqual(seen, ['event 1', 'event 3', 'event 5', 'reply 2', 'reply 4']);
});

it('a failure rejects with its text, or with its text and kind when the application named one', async () => {
  const bridge = loadBridge();
  const outcomes = [];
  const ids = [];
  for (let i = 0; i < 3; i++) {
    bridge.api.invoke('scan_folder', {}).then(() => outcomes.push('resolved'), (e) => outcomes.push(e));
    ids.push(bridge.posted.at(-1).id);
  }
  await bridge.deliver(
    `[{"id":${ids[0]},"ok":false,"error":"disk full"},` +
      `{"id":${ids[1]},"ok":false,"error":"scan cancelled","kind":"cancelled"},` +
      `{"id":${ids[2]},"ok":false,"error":"A scan is already running. Please wait for it to finish.","kind":"busy"}]`,
    0,
  );
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(outcomes, [
    'disk full',
    { error: 'scan cancelled', kind: 'cancelled' },
    { error: 'A scan is already running. Please wait for it to finish.', kind: 'busy' },
  ]);
  assert.ok(Object.isFrozen(outcomes[1]));
});

it('frames that arrive together are read a slice at a time, the page taking its turn between', async () => {
  // Every frame takes 10 ms to read by this clock: three make a slice.
  let now = 0;
  const bridge = loadBridge({ clock: { now: () => (now += 10), mark() {} } });
  const value = { files: Array.from({ length: 200 }, (_, i) => ({ path: `/p/${i}.jpg`, size: i })) };
  let reply = null;
  bridge.api.invoke('scan_folder', {}).then((v) => (reply = v));
  const batch = `[{"id":${bridge.posted.at(-1).id},"ok":true,"value":${JSON.stringify(value)}}]`;
  const pieces = frames(batch, [1000, 2000, 3000, 4000, 5000, 6000]);
  assert.equal(pieces.length, 7);
  const answers = pieces.map((p, i) => bridge.deliver(p, i < pieces.length - 1 ? 1 : 0));
  // The first slice is read in the frames' own calls; the others wait, each answering once read.
  assert.deepEqual(answers.map((a) => a === undefined), [true, true, true, false, false, false, false]);
  // A whole batch behind waiting frames waits behind them.
  const heard = [];
  bridge.api.listen('state', (p) => heard.push(p.n));
  const behind = bridge.deliver('[{"event":"state","payload":{"n":0}}]', 0);
  assert.notEqual(behind, undefined);
  assert.deepEqual(heard, []);
  const order = [];
  answers.forEach((a, i) => a?.then(() => order.push(`frame ${i}`)));
  setImmediate(() => order.push('page'));
  await Promise.all([...answers, behind]);
  assert.deepEqual(order, ['frame 3', 'frame 4', 'frame 5', 'page', 'frame 6']);
  assert.deepEqual(heard, [0]);
  await new Promise((r) => setImmediate(r));
  assertSameJson(reply, value);
  // After the page's turn, a whole batch is read in its own call again.
  await new Promise((r) => setImmediate(r));
  assert.equal(bridge.deliver('[{"event":"state","payload":{"n":1}}]', 0), undefined);
  assert.deepEqual(heard, [0, 1]);
});
