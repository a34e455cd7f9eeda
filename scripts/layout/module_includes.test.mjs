// The module include check on small trees written for each case: an engine of three modules
// and an application folder, with the map that fits them, then the faults one at a time.
//
//   node --test scripts/layout/module_includes.test.mjs

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { findFaults } from './module_includes.mjs';

const check = join(dirname(fileURLToPath(import.meta.url)), 'module_includes.mjs');
const scratch = mkdtempSync(join(tmpdir(), 'module-includes-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

let trees = 0;
function tree(files) {
  const dir = join(scratch, `tree-${++trees}`);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const map = (rows) => `# Modules\n\nProse.\n\n\`\`\`module-includes\n${rows}\n\`\`\`\n`;
const fitting = map(`# a comment
[zeph-core/src]
util:
log: util
cache: log util   # two
[zeph-app/src]
shell: log`);

const sources = {
  'zeph-core/src/util/text.h': '#pragma once\n#include <string>\n#include "util/other.h"\n',
  'zeph-core/src/log/facade.h': '#include "util/text.h"\n#include "testing/temp_dir.h"\n',
  'zeph-core/src/cache/key.cpp': '#include "log/facade.h"\n  #  include "util/text.h"\n#include "version.h"\n',
  'zeph-core/src/cache/key_test.cpp': '#include "cache/key.h"\n// #include "shell/x.h"\n',
  'zeph-core/src/version.cpp': '#include "cache/key.h"\n',  // no folder: not checked
  'zeph-app/src/shell/gtk/window.cpp': '#include "log/facade.h"\n#include "shell/port.h"\n',
  'zeph-app/src/main.cpp': '#include "cache/key.h"\n',
};

function run(repo, mapText) {
  const mapFile = join(repo, 'map.md');
  writeFileSync(mapFile, mapText);
  return spawnSync(process.execPath, [check, repo, mapFile], { encoding: 'utf8' });
}

test('the tree its map fits has no fault, nested folders and both roots included', () => {
  const repo = tree(sources);
  assert.deepEqual(findFaults(repo, fitting), []);
  const out = run(repo, fitting);
  assert.equal(out.status, 0);
  assert.equal(out.stdout, 'module include faults: none\n');
});

test('each kind of fault is named, with where an include that is not allowed shows first', () => {
  const repo = tree({
    ...sources,
    'zeph-core/src/util/bad.cpp': '#include "cache/key.h"\n',
    'zeph-core/src/util/bad2.cpp': '\n#include "cache/db.h"\n',
    'zeph-app/src/shell/gtk/bridge.cpp': '#include "cache/key.h"\n',
    'zeph-core/src/fresh/a.h': '#include "util/text.h"\n',
  });
  const faults = map(`[zeph-core/src]
util:
log: util
cache: log util json
gone: util
[zeph-app/src]
shell: log`);
  assert.deepEqual(findFaults(repo, faults), [
    'folder not in the map: zeph-core/src/fresh',
    'map row of no folder: zeph-core/src/gone',
    'map names no module of zeph-core/src: zeph-core/src/cache -> json',
    'include the map does not allow: zeph-core/src/util -> cache (util/bad.cpp:1 and 1 more)',
    'include the map does not allow: zeph-app/src/shell -> cache (shell/gtk/bridge.cpp:1)',
  ]);
  const out = run(repo, faults);
  assert.equal(out.status, 1);
  assert.match(out.stdout, /module include faults: 5\n$/);
});

test('a module the map allows that nothing includes any more is a fault', () => {
  const repo = tree(sources);
  assert.deepEqual(findFaults(repo, fitting.replace('log: util', 'log: util cache')), [
    'map allows what nothing includes: zeph-core/src/log -> cache',
  ]);
});

test('a document without the block, or with a row outside a root, cannot be read', () => {
  const repo = tree(sources);
  const none = run(repo, '# Modules\n');
  assert.equal(none.status, 1);
  assert.match(none.stdout, /^the map cannot be read: no "module-includes" block/);
  assert.throws(() => findFaults(repo, map('util:\n[zeph-core/src]')), /line 1 is no row of a \[root\]/);
});
