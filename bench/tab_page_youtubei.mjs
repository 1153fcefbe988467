// The same channel tab page as bench_tab_page_parse, read with youtubei.js:
// extract the embedded page data, JSON.parse it, and map it into its nodes.
//
//   node bench/tab_page_youtubei.mjs [path/to/fake_youtube] [iterations] [--json]
//
// The page comes from `fake_youtube --print-tab 0 videos` (default path
// build/tests/fake_youtube). --json prints one line of medians (ms) for
// bench_tab_page_parse, which runs this script to report the ratio.
import { spawnSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { Parser, Log, YTNodes } from 'youtubei.js';

const args = process.argv.slice(2);
const asJson = args.includes('--json');
const rest = args.filter((a) => a !== '--json');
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
const t = { extract: [], parse: [], map: [], total: [] };
let videos = 0;
for (let i = 0; i < iterations + 5; i++) {
  const t0 = performance.now();
  const text = extract(html);
  const t1 = performance.now();
  const data = JSON.parse(text);
  const t2 = performance.now();
  const parsed = Parser.parseResponse(data);
  const lockups = parsed.contents_memo?.getType(YTNodes.LockupView) ?? [];
  videos = lockups.length;
  const t3 = performance.now();
  if (i < 5) continue;  // warm-up
  t.extract.push(t1 - t0);
  t.parse.push(t2 - t1);
  t.map.push(t3 - t2);
  t.total.push(t3 - t0);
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
