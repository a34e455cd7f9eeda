// Prints the import cycles among the page's own modules: every relative import, re-export and
// dynamic import of the .ts files and of the <script> blocks of the .vue files under a folder
// (type-only imports too: a cycle of types is still two folders leaning on each other).
// The last line is "page import cycles: none" or "page import cycles: N"; the exit code is 1
// when there is one.
//
//   node scripts/layout/page_cycles.mjs [FOLDER]   (default: ui/src)

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// The page's own compiler packages parse the sources.
const requireUi = createRequire(join(repo, 'ui/package.json'));
const ts = requireUi('typescript');
const { parse: parseSfc } = requireUi('vue/compiler-sfc');

const SOURCE = /\.(ts|vue)$/;

function listSources(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'node_modules') out.push(...listSources(path));
    } else if (SOURCE.test(name) && !name.endsWith('.d.ts')) {
      out.push(path);
    }
  }
  return out;
}

/** The script text of a source file: a .vue file's <script> and <script setup> blocks. */
function scriptText(path) {
  const text = readFileSync(path, 'utf8');
  if (!path.endsWith('.vue')) return text;
  const { descriptor } = parseSfc(text, { filename: path });
  return [descriptor.script?.content, descriptor.scriptSetup?.content].filter(Boolean).join('\n');
}

/** The module specifiers a script names: static and dynamic imports, re-exports. */
function specifiers(text) {
  const info = ts.preProcessFile(text, true, true);
  return info.importedFiles.map((f) => f.fileName);
}

function resolveRelative(from, spec) {
  if (!spec.startsWith('.')) return undefined;
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ''));
  const tries = [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')];
  return tries.find((p) => SOURCE.test(p) && existsSync(p) && statSync(p).isFile());
}

/** The import graph of the sources under a folder: file -> the files it imports, in order. */
export function importGraph(folder) {
  const graph = new Map();
  for (const file of listSources(resolve(folder))) {
    const targets = [];
    for (const spec of specifiers(scriptText(file))) {
      const target = resolveRelative(file, spec);
      if (target && !targets.includes(target)) targets.push(target);
    }
    graph.set(file, targets);
  }
  return graph;
}

/** Strongly connected parts of the graph that hold a cycle (Tarjan, iterative). */
function cyclicParts(graph) {
  const index = new Map();
  const low = new Map();
  const onStack = new Set();
  const stack = [];
  const parts = [];
  let next = 0;
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work = [[root, 0]];
    index.set(root, next);
    low.set(root, next++);
    stack.push(root);
    onStack.add(root);
    while (work.length) {
      const frame = work[work.length - 1];
      const [node, i] = frame;
      const edges = graph.get(node) ?? [];
      if (i < edges.length) {
        frame[1]++;
        const to = edges[i];
        if (!index.has(to)) {
          index.set(to, next);
          low.set(to, next++);
          stack.push(to);
          onStack.add(to);
          work.push([to, 0]);
        } else if (onStack.has(to)) {
          low.set(node, Math.min(low.get(node), index.get(to)));
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) === index.get(node)) {
        const part = [];
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          part.push(member);
        } while (member !== node);
        if (part.length > 1 || edges.includes(node)) parts.push(part);
      }
    }
  }
  return parts;
}

/** The shortest cycle through a part's first file (in file order), staying inside the part. */
function shortestCycle(graph, part) {
  const inside = new Set(part);
  const start = [...part].sort()[0];
  const previous = new Map([[start, undefined]]);
  const queue = [start];
  while (queue.length) {
    const node = queue.shift();
    for (const to of graph.get(node) ?? []) {
      if (!inside.has(to)) continue;
      if (to === start) {
        const path = [node];
        while (previous.get(path[0]) !== undefined) path.unshift(previous.get(path[0]));
        return [...path, start];
      }
      if (!previous.has(to)) {
        previous.set(to, node);
        queue.push(to);
      }
    }
  }
  return [start, start];
}

/**
 * Every cyclic part as one of its cycles (file paths relative to the folder, the first file
 * repeated at the end) and the knot, every file of the part.
 */
export function findCycles(folder) {
  const dir = resolve(folder);
  const graph = importGraph(dir);
  return cyclicParts(graph)
    .map((part) => ({
      cycle: shortestCycle(graph, part).map((f) => relative(dir, f)),
      knot: part.map((f) => relative(dir, f)).sort(),
    }))
    .sort((a, b) => a.cycle[0].localeCompare(b.cycle[0]));
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const dir = resolve(process.argv[2] ?? join(repo, 'ui/src'));
  const cycles = findCycles(dir);
  for (const { cycle, knot } of cycles) {
    const more = knot.length > cycle.length - 1 ? ` (one knot with ${knot.join(', ')})` : '';
    console.log(`cycle: ${cycle.join(' -> ')}${more}`);
  }
  console.log(`page import cycles: ${cycles.length ? cycles.length : 'none'}`);
  process.exit(cycles.length ? 1 : 0);
}
