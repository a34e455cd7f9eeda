// The cycle finder on small trees written for each case: a three-file cycle through a .vue
// script block, a type-only import and a dynamic import, and the same tree without the cycle.
//
//   node --test scripts/layout/page_cycles.test.mjs

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { findCycles } from './page_cycles.mjs';

const finder = join(dirname(fileURLToPath(import.meta.url)), 'page_cycles.mjs');
const scratch = mkdtempSync(join(tmpdir(), 'page-cycles-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

function tree(name, files) {
  const dir = join(scratch, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const vue = (script) => `<template><p>{{ n }}</p></template>\n<script setup lang="ts">\n${script}\n</script>\n`;

const base = {
  'api/a.ts': "import Panel from '../views/Panel.vue';\nexport const a = Panel;\n",
  'views/Panel.vue': vue("import { c } from '../store/c';\nconst n = c;"),
  'store/c.ts': "import type { A } from '../api/a';\nexport const c = 1;\nexport type C = A;\n",
  'main.ts': "import { a } from './api/a';\nimport 'vue';\nvoid import('./late');\n",
  'late.ts': "export * from './store/c';\n",
};

test('a cycle through a .vue script and a type-only import is found and named', () => {
  const dir = tree('cyclic', base);
  assert.deepEqual(findCycles(relative(process.cwd(), dir)), findCycles(dir));
  assert.deepEqual(findCycles(dir), [
    { cycle: ['api/a.ts', 'views/Panel.vue', 'store/c.ts', 'api/a.ts'], knot: ['api/a.ts', 'store/c.ts', 'views/Panel.vue'] },
  ]);
  const run = spawnSync(process.execPath, [finder, dir], { encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stdout, /^cycle: api\/a\.ts -> views\/Panel\.vue -> store\/c\.ts -> api\/a\.ts\n/);
  assert.match(run.stdout, /page import cycles: 1\n$/);
});

test('a dynamic import and a re-export close a cycle as well', () => {
  const dir = tree('dynamic', {
    'late.ts': "export * from './early';\n",
    'early.ts': "export const load = () => import('./late');\n",
  });
  assert.deepEqual(findCycles(dir).map((c) => c.cycle), [['early.ts', 'late.ts', 'early.ts']]);
});

test('the same tree with the type moved down a layer has no cycle', () => {
  const dir = tree('clean', {
    ...base,
    'store/c.ts': "import type { A } from './types';\nexport const c = 1;\nexport type C = A;\n",
    'store/types.ts': 'export type A = number;\n',
  });
  assert.deepEqual(findCycles(dir), []);
  const run = spawnSync(process.execPath, [finder, dir], { encoding: 'utf8' });
  assert.equal(run.status, 0);
  assert.equal(run.stdout, 'page import cycles: none\n');
});
