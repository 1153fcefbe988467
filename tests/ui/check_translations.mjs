// Every interface text the pages translate must stand in every language table, with the
// same placeholders. Texts are found where the pages hand them to tr("…"), where a
// literal is marked /* i18n */ (tables of labels that reach tr later), and in the fixed
// words and translated attributes of the HTML pages.
// Usage: node tests/ui/check_translations.mjs [--list]
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const UI = path.join(ROOT, 'ui');
export const LANG_CODES = ['de', 'es', 'fr', 'it', 'ja', 'ko', 'nl', 'pl', 'pt-BR', 'ru', 'tr', 'uk', 'zh-CN'];
const ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'data-tip', 'alt'];
const SKIP_DIRS = new Set(['lang', 'bergamot']);

function walk(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!SKIP_DIRS.has(entry.name)) walk(full, out);
    } else {
      out.push(full);
    }
  }
  return out;
}

function literalValue(literal) {
  return vm.runInNewContext(literal);
}

const LITERAL = String.raw`('(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|\x60(?:\\.|[^\x60\\$])*\x60)`;
const TR_CALL = new RegExp(String.raw`(?<![\w$.])tr\(\s*` + LITERAL, 'g');
const MARKED = new RegExp(String.raw`/\*\s*i18n\s*\*/\s*` + LITERAL, 'g');

// Places where a translated text is built from pieces, so no table can hold it.
export const unreadable = [];

// Texts from script source: a map text -> first place it was seen.
export function textsFromScript(source, where = '', into = new Map()) {
  for (const re of [TR_CALL, MARKED]) {
    re.lastIndex = 0;
    let m;
    while ((m = re.exec(source))) {
      const text = literalValue(m[1]);
      const line = source.slice(0, m.index).split('\n').length;
      // A literal that goes on (tr('a' + b)) is no key of its own; the author must see it.
      const next = source.slice(re.lastIndex).match(/^\s*(.)/s);
      if (next && next[1] !== ',' && next[1] !== ')' && next[1] !== ';' && next[1] !== '}' && next[1] !== ']') {
        unreadable.push(`${where}:${line}`);
        continue;
      }
      if (text && !into.has(text)) into.set(text, `${where}:${line}`);
    }
  }
  return into;
}

export function textsFromHtml(html, where = '', into = new Map()) {
  const { document, NodeFilter } = new JSDOM(html).window;
  const root = document.body;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let node;
  while ((node = walker.nextNode())) {
    let skip = false;
    for (let p = node.parentNode; p && p !== root; p = p.parentNode) {
      if (['script', 'style', 'svg'].includes(p.localName)) { skip = true; break; }
    }
    if (skip) continue;
    const key = node.nodeValue.replace(/\s+/g, ' ').trim();
    if (key && !into.has(key)) into.set(key, where);
  }
  for (const elm of root.querySelectorAll(ATTRIBUTES.map((a) => `[${a}]`).join(','))) {
    for (const a of ATTRIBUTES) {
      const v = elm.getAttribute(a);
      if (v && !into.has(v)) into.set(v, `${where} [${a}]`);
    }
  }
  return into;
}

export function collectTexts(uiDir = UI) {
  const texts = new Map();
  for (const file of walk(uiDir).sort()) {
    const rel = path.relative(ROOT, file);
    if (file.endsWith('.js') && path.basename(file) !== 'i18n.js') {
      textsFromScript(fs.readFileSync(file, 'utf8'), rel, texts);
    } else if (file.endsWith('.html') && path.dirname(file) === uiDir) {
      textsFromHtml(fs.readFileSync(file, 'utf8'), rel, texts);
    }
  }
  return texts;
}

// Runs a table file the way the page does: its statements merge into STRINGS.
export function loadTable(file) {
  const STRINGS = Object.create(null);
  vm.runInNewContext(fs.readFileSync(file, 'utf8'), { STRINGS, Object }, { filename: file });
  return STRINGS;
}

export function placeholders(text) {
  return [...new Set(String(text).match(/\{\d+\}/g) || [])].sort().join(' ');
}

export function checkTable(texts, table) {
  const problems = [];
  for (const [text, where] of texts) {
    const value = table[text];
    if (typeof value !== 'string' || value === '') {
      problems.push(`missing: ${JSON.stringify(text)} (${where})`);
    } else if (placeholders(value) !== placeholders(text)) {
      problems.push(`placeholders differ: ${JSON.stringify(text)} -> ${JSON.stringify(value)}`);
    }
  }
  return problems;
}

const HEADER = /^\/\/ .+: the app's words \(see i18n\.js\)\. Keys are the English text as app\.js has it\.$/;

function main() {
  const texts = collectTexts();
  if (process.argv.includes('--list')) {
    for (const [text, where] of texts) console.log(`${JSON.stringify(text)}\t${where}`);
    return;
  }
  let passed = 0;
  let failed = 0;
  for (const where of unreadable) {
    failed++;
    console.log(`FAIL ${where}: a translated text is joined from pieces; pass tr() the whole text with placeholders`);
  }
  for (const code of LANG_CODES) {
    const file = path.join(UI, 'lang', `${code}.js`);
    let problems;
    if (!fs.existsSync(file)) {
      problems = ['the table file is missing'];
    } else {
      try {
        problems = checkTable(texts, loadTable(file));
        const first = fs.readFileSync(file, 'utf8').split('\n')[0];
        if (!HEADER.test(first)) problems.unshift(`first line is not the table's comment: ${first}`);
      } catch (err) {
        problems = [`the table does not run: ${err.message}`];
      }
    }
    if (problems.length) {
      failed++;
      console.log(`FAIL lang/${code}.js: ${problems.length} problem(s)`);
      for (const p of problems) console.log(`  ${p}`);
    } else {
      passed++;
      console.log(`ok   lang/${code}.js (${texts.size} texts)`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
