// The page modules' imports: no circle, static or dynamic, and each import goes to a
// module on the same floor or a lower one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');

function pageFiles(dir = path.join(UI, 'js'), out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) pageFiles(full, out);
    else if (e.name.endsWith('.js')) out.push(full);
  }
  return out;
}

const STRING = String.raw`'([^'\n]+)'|"([^"\n]+)"`;
const STATIC = new RegExp(String.raw`^\s*(?:import|export)\b[^'";]*?\bfrom\s*(?:${STRING})|^\s*import\s*(?:${STRING})`, 'gm');
const DYNAMIC = new RegExp(String.raw`\bimport\s*\(\s*(?:${STRING})?`, 'g');
const RELATIVE = /(['"])(\.{1,2}\/[^'"\n]+\.js)\1/g;

// Every module a source reaches: static imports and re-exports, import() of a text, and
// for an import() of a name, every relative module path the file spells out.
export function importsOf(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const out = new Set();
  for (const m of code.matchAll(STATIC)) out.add(m[1] || m[2] || m[3] || m[4]);
  let named = false;
  for (const m of code.matchAll(DYNAMIC)) {
    if (m[1] || m[2]) out.add(m[1] || m[2]);
    else named = true;
  }
  if (named) for (const m of code.matchAll(RELATIVE)) out.add(m[2]);
  return [...out].filter((s) => s.startsWith('.'));
}

export function graphOf(files, read = (f) => fs.readFileSync(f, 'utf8')) {
  const graph = new Map();
  for (const f of files) graph.set(f, importsOf(read(f)).map((s) => path.resolve(path.dirname(f), s)));
  return graph;
}

// One circle as a list of modules, or null.
export function findCycle(graph) {
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, 1);
    stack.push(node);
    for (const next of graph.get(node) || []) {
      if (state.get(next) === 1) return [...stack.slice(stack.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    stack.pop();
    state.set(node, 2);
    return null;
  };
  for (const node of graph.keys()) {
    if (!state.has(node)) {
      const found = visit(node);
      if (found) return found;
    }
  }
  return null;
}

// The floors, lowest first. A module not named here takes its folder's floor.
const FLOORS = [
  ['ground', ['dom', 'focus', 'toast', 'format', 'store', 'icons', 'nav', 'theme', 'shell', 'ports/*', 'settings/registry']],
  ['data', ['lists', 'groups', 'library', 'sources', 'downloads/records', 'downloads/progress', 'downloads/paths', 'downloads/folder', 'downloads/history', 'downloads/queue', 'downloads/playing', 'downloads/sync', 'downloads/gone', 'downloads/auto', 'datafolder/mirror', 'translate/text', 'translate/engine']],
  ['blocks', ['cards', 'dialogs', 'avatars', 'savemenu', 'videolist', 'windowed', 'settings/rows', 'downloads/modal', 'downloads/manage', 'downloads/batch', 'translate/button']],
  ['views', ['channel', 'sidebar', 'settings', 'addsource', 'playlist', '*/settings', 'player/*', 'notify/cards', 'downloads/main', 'downloads/page', 'translate/main']],
  ['router', ['views']],
  ['start', ['boot']],
];

function floorOf(file) {
  const name = path.relative(path.join(UI, 'js'), file).replace(/\\/g, '/').replace(/\.js$/, '');
  for (let i = 0; i < FLOORS.length; i++) {
    for (const pattern of FLOORS[i][1]) {
      if (pattern === name) return i;
      const [dir, base] = pattern.split('/');
      if (base === '*' && name.startsWith(dir + '/')) return i;
      if (dir === '*' && name.endsWith('/' + base)) return i;
    }
  }
  return -1;
}

const short = (f) => path.relative(UI, f).replace(/\\/g, '/');

test('the cycle finder: sees static, re-exported and dynamic imports and the circle they make', () => {
  const files = { '/p/a.js': "import { b } from './b.js';", '/p/b.js': "export { c } from './c.js';", '/p/c.js': "const m = await import('./a.js');", '/p/d.js': '' };
  const graph = graphOf(Object.keys(files), (f) => files[f]);
  assert.deepEqual(findCycle(graph), ['/p/a.js', '/p/b.js', '/p/c.js', '/p/a.js']);
  files['/p/c.js'] = "// import('./a.js') in a comment is no import\nconst x = 1;";
  assert.equal(findCycle(graphOf(Object.keys(files), (f) => files[f])), null);
  files['/p/c.js'] = "const PATHS = { a: './a.js' };\nconst m = await import(PATHS.a);";
  assert.ok(findCycle(graphOf(Object.keys(files), (f) => files[f])), 'a named import() counts the paths the file spells out');
});

test('no page module imports itself back, directly or round a circle', () => {
  const graph = graphOf([...pageFiles(), path.join(UI, 'app.js')]);
  const cycle = findCycle(graph);
  assert.equal(cycle, null, cycle ? 'import circle: ' + cycle.map(short).join(' -> ') : '');
});

test('every import goes to the same floor or a lower one', () => {
  const graph = graphOf(pageFiles());
  const wrong = [];
  for (const [file, targets] of graph) {
    const from = floorOf(file);
    if (from < 0) {
      wrong.push(`${short(file)} is on no floor`);
      continue;
    }
    for (const t of targets) {
      const to = floorOf(t);
      if (to > from) wrong.push(`${short(file)} (${FLOORS[from][0]}) imports ${short(t)} (${FLOORS[to][0]})`);
    }
  }
  assert.deepEqual(wrong, []);
});
