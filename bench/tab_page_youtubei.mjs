// The same channel tab page as bench_tab_page_parse, read with youtubei.js:
// extract the embedded page data, JSON.parse it, and map it into its nodes.
//
//   node bench/tab_page_youtubei.mjs [path/to/fake_youtube] [iterations] [--json | --serve]
//
// The page comes from `fake_youtube --print-tab 0 videos` (default path
// build/tests/fake_youtube). --json prints one line of medians (ms).
// --serve is how bench_tab_page_parse runs it: each line read from standard
// input is a number of reads to time, answered by one line with their median,
// so the two readers take turns on the same processor.
import { spawnSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { Parser, Log, YTNodes } from 'youtubei.js';

const args = process.argv.slice(2);
const asJson = args.includes('--json');
const serve = args.includes('--serve');
const rest = args.filter((a) => a !== '--json' && a !== '--serve');
const tool = rest[0] ?? 'build/tests/fake_youtube';
const iterations = Number(rest[1] ?? 50);

const made = spawnSync(tool, ['--print-tab', '0', 'videos'], { encoding: 'utf8', maxBuffer: 64 << 20 });
if (made.status !== 0) {
  console.error(`could not run ${tool}: ${made.error ?? made.stderr}`);
  process.exit(2);
}
const html = made.stdout;
Log.setLevel(Log.Level.NONE);

function extract(page) {
  const start = page.indexOf('var ytInitialData = {');
  if (start < 0) return null;
  const brace = start + 'var ytInitialData = '.length;
  const end = page.indexOf('};</script>', brace + 1);
  return end < 0 ? null : page.slice(brace, end + 1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One whole read, as bench_tab_page_parse times its own: extract, parse, map.
function readOnce() {
  const t0 = performance.now();
  const text = extract(html);
  const t1 = performance.now();
  const data = JSON.parse(text);
  const t2 = performance.now();
  const parsed = Parser.parseResponse(data);
  const lockups = parsed.contents_memo?.getType(YTNodes.LockupView) ?? [];
  const t3 = performance.now();
  return { extract: t1 - t0, parse: t2 - t1, map: t3 - t2, total: t3 - t0, lockups: lockups.length };
}

if (serve) {
  const { createInterface } = await import('node:readline');
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    const n = Math.max(1, Number(line) || 1);
    const totals = [];
    let lockups = 0;
    for (let i = 0; i < n; i++) {
      const r = readOnce();
      totals.push(r.total);
      lockups = r.lockups;
    }
    process.stdout.write(JSON.stringify({ total_ms: median(totals), lockups }) + '\n');
  }
  process.exit(0);
}

const t = { extract: [], parse: [], map: [], total: [] };
let videos = 0;
for (let i = 0; i < iterations + 5; i++) {
  const r = readOnce();
  videos = r.lockups;
  if (i < 5) continue;  // warm-up
  t.extract.push(r.extract);
  t.parse.push(r.parse);
  t.map.push(r.map);
  t.total.push(r.total);
}
const result = {
  page_bytes: Buffer.byteLength(html),
  data_bytes: Buffer.byteLength(extract(html)),
  extract_ms: median(t.extract),
  parse_ms: median(t.parse),
  map_ms: median(t.map),
  total_ms: median(t.total),
  lockups: videos,
};
if (asJson) {
  console.log(JSON.stringify(result));
} else {
  console.log(`youtubei.js tab page: ${result.page_bytes} bytes, page data ${result.data_bytes} bytes, ${iterations} runs`);
  console.log(`  extract ${result.extract_ms.toFixed(3)} ms, JSON.parse ${result.parse_ms.toFixed(3)} ms, ` +
              `parseResponse ${result.map_ms.toFixed(3)} ms, total ${result.total_ms.toFixed(3)} ms (median)`);
  console.log(`  lockups found: ${result.lockups}`);
}
