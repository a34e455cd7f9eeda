// Prints the C++ include edges that the module map (docs/modules.md) does not allow: for every
// folder of a source root named in the map, each zeph-core/src module its .h and .cpp files
// include (by the path's first folder, as in #include "cache/key.h") must be one of those its
// row names; an include of its own folder is always allowed. A folder with no row, a row with
// no folder, and a named module that no file of the folder includes any more are faults as
// well, so the map stays the true one. Files directly in a root belong to no folder.
//
// The map is the fenced block "module-includes" of the document:
//
//   [zeph-core/src]
//   action: data_dir dates files
//   dates:
//
// The last line is "module include faults: none" or "module include faults: N"; the exit code
// is 1 when there is one.
//
//   node scripts/layout/module_includes.mjs [REPO [MAP]]   (default: this repo, docs/modules.md)

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const thisRepo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
/** The engine's root: its folders are the modules an include can name. */
const ENGINE = 'zeph-core/src';
const SOURCE = /\.(h|cpp)$/;
const INCLUDE = /^\s*#\s*include\s*"([^"]+)"/;

function folders(dir) {
  return readdirSync(dir)
    .filter((name) => statSync(join(dir, name)).isDirectory())
    .sort();
}

function listSources(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listSources(path));
    else if (SOURCE.test(name)) out.push(path);
  }
  return out;
}

/** The map's rows: root -> folder -> the modules it may include. */
export function readMap(text) {
  const block = /^```module-includes[^\n]*\n([\s\S]*?)^```/m.exec(text);
  if (!block) throw new Error('no "module-includes" block in the map');
  const map = new Map();
  let rows;
  for (const [i, raw] of block[1].split('\n').entries()) {
    const line = raw.replace(/#.*/, '').trim();
    if (line === '') continue;
    const section = /^\[(.+)\]$/.exec(line);
    if (section) {
      rows = new Map();
      map.set(section[1], rows);
      continue;
    }
    const row = /^([\w.-]+):(.*)$/.exec(line);
    if (!row || !rows) throw new Error(`map line ${i + 1} is no row of a [root]: ${raw}`);
    rows.set(row[1], new Set(row[2].split(/\s+/).filter(Boolean)));
  }
  return map;
}

/** Every include edge of a root's folders onto the engine's modules, with where it first shows. */
export function includeEdges(repo, root) {
  const modules = new Set(folders(join(repo, ENGINE)));
  const edges = new Map();  // "folder -> module" -> {folder, module, at, count}
  const base = join(repo, root);
  for (const folder of folders(base)) {
    for (const file of listSources(join(base, folder))) {
      readFileSync(file, 'utf8')
        .split('\n')
        .forEach((line, i) => {
          const m = INCLUDE.exec(line);
          const target = m?.[1].split('/')[0];
          if (!m || !m[1].includes('/') || !modules.has(target) || target === folder) return;
          const key = `${folder} -> ${target}`;
          const edge = edges.get(key);
          if (edge) edge.count++;
          else edges.set(key, { folder, module: target, at: `${relative(base, file)}:${i + 1}`, count: 1 });
        });
    }
  }
  return edges;
}

/** The faults of the map against the sources, as lines to print, in a fixed order. */
export function findFaults(repo, mapText) {
  const map = readMap(mapText);
  const faults = [];
  const modules = new Set(folders(join(repo, ENGINE)));
  for (const [root, rows] of map) {
    const present = folders(join(repo, root));
    for (const folder of present) if (!rows.has(folder)) faults.push(`folder not in the map: ${root}/${folder}`);
    for (const folder of rows.keys()) if (!present.includes(folder)) faults.push(`map row of no folder: ${root}/${folder}`);
    for (const [folder, allowed] of rows)
      for (const module of allowed)
        if (!modules.has(module)) faults.push(`map names no module of ${ENGINE}: ${root}/${folder} -> ${module}`);
    const edges = includeEdges(repo, root);
    for (const { folder, module, at, count } of edges.values()) {
      if (rows.get(folder)?.has(module)) continue;
      if (!rows.has(folder)) continue;  // reported above
      const more = count > 1 ? ` and ${count - 1} more` : '';
      faults.push(`include the map does not allow: ${root}/${folder} -> ${module} (${at}${more})`);
    }
    for (const [folder, allowed] of rows)
      for (const module of allowed)
        if (modules.has(module) && present.includes(folder) && !edges.has(`${folder} -> ${module}`))
          faults.push(`map allows what nothing includes: ${root}/${folder} -> ${module}`);
  }
  return faults;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const repo = resolve(process.argv[2] ?? thisRepo);
  const mapFile = resolve(process.argv[3] ?? join(repo, 'docs/modules.md'));
  let faults;
  try {
    faults = findFaults(repo, readFileSync(mapFile, 'utf8'));
  } catch (e) {
    faults = [`the map cannot be read: ${e instanceof Error ? e.message : String(e)}`];
  }
  for (const fault of faults) console.log(fault);
  console.log(`module include faults: ${faults.length ? faults.length : 'none'}`);
  process.exit(faults.length ? 1 : 0);
}
