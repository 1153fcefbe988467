// Runs a restore script against a made-up window: node run_script.mjs <case.json>
// The case holds the script, the local and session storage before, the page's
// address, how many documents load (each runs the script), and a value whose
// write throws (the store full at that point). Prints what is left.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const c = JSON.parse(readFileSync(process.argv[2], 'utf8'));

function makeStorage(entries, failValue) {
  const map = new Map(entries);
  return {
    get length() { return map.size; },
    key(i) { return i < map.size ? [...map.keys()][i] : null; },
    getItem(k) { return map.has(String(k)) ? map.get(String(k)) : null; },
    setItem(k, v) {
      if (failValue !== undefined && String(v) === failValue) throw new Error('QuotaExceededError');
      map.set(String(k), String(v));
    },
    removeItem(k) { map.delete(String(k)); },
    entries() { return [...map.entries()]; },
  };
}

const local = makeStorage(c.local || [], c.failValue);
const session = makeStorage(Object.entries(c.session || {}));
const url = new URL(c.url || 'quillmoor://app/index.html');
const location = { protocol: url.protocol, host: url.host, hostname: url.hostname, origin: url.origin };
for (let i = 0; i < (c.runs || 1); i++) {
  vm.runInNewContext(c.script, { localStorage: local, sessionStorage: session, location, JSON, Object, Number });
}
process.stdout.write(JSON.stringify({ local: local.entries(), session: Object.fromEntries(session.entries()) }));
