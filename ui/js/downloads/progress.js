// A download's progress as the page shows it: one steady percent over all of its parts,
// a smoothed speed and the time left, and sizes in the page's byte format.

// The sound still to come, per second of video (about 128 kbit/s).
export const AUDIO_BYTES_PER_SEC = 16000;
export const RATE_SMOOTHING = 6;

const KB = 1024;
const MB = KB * KB;
const GB = MB * KB;
const TB = GB * KB;

export function formatBytes(n) {
  const bytes = Number(n) || 0;
  if (bytes >= TB) return tr('{0} TB', (bytes / TB).toFixed(1));
  if (bytes >= GB) return tr('{0} GB', (bytes / GB).toFixed(1));
  const mb = bytes / MB;
  if (mb >= 10) return tr('{0} MB', String(Math.round(mb)));
  return tr('{0} MB', Math.max(0.1, mb).toFixed(1));
}

// "1:02:03" or "4:05" -> seconds; 0 when it is not such a text.
export function durationSeconds(text) {
  if (typeof text !== 'string' || !/^\d+(:\d+){0,2}$/.test(text.trim())) return 0;
  return text.trim().split(':').reduce((s, part) => s * 60 + Number(part), 0);
}

const known = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

// Forgets the speed samples, so a resumed download's speed does not count the pause.
export function clearSamples(d) {
  for (const k of ['rate', 'rateFor', 'secsLeft', 'lastAt', 'lastGot', 'firstAt', 'firstGot']) delete d[k];
}

// Called with each progress event before its fields are copied into the record.
export function trackProgress(d, p, now = Date.now()) {
  const parts = Math.max(1, Number(p.parts) || Number(d.parts) || 1);
  const i = Math.max(0, (Number(p.part) || 1) - 1);
  if (!Array.isArray(d.sizes)) d.sizes = [];
  if (!Array.isArray(d.got)) d.got = [];
  if (known(p.total)) d.sizes[i] = p.total;
  for (let j = 0; j < i; j++) if (known(d.sizes[j])) d.got[j] = d.sizes[j];
  if (typeof p.done === 'number' && Number.isFinite(p.done) && p.done >= 0) d.got[i] = p.done;
  else if (known(d.sizes[i])) d.got[i] = d.sizes[i] * (Number(p.percent) || 0) / 100;
  else d.got[i] = d.got[i] || 0;
  for (let j = i + 1; j < d.got.length; j++) d.got[j] = 0;

  let received = 0;
  for (let j = 0; j <= i; j++) received += Number(d.got[j]) || 0;
  const secs = durationSeconds(d.video && d.video.duration);
  let whole = 0;
  for (let j = 0; j < parts; j++) {
    if (known(d.sizes[j])) whole += d.sizes[j];
    else if (j > i) whole += secs > 0 ? secs * AUDIO_BYTES_PER_SEC : 0.08 * (Number(d.sizes[0]) || 0);
  }
  // Only sizes yt-dlp gave make a percent: an estimate alone would show 0 % of a
  // download well under way.
  if (whole > 0 && d.sizes.some(known)) d.pct = Math.min(100, Math.max(Number(d.pct) || 0, (received / whole) * 100));

  if (d.lastAt === undefined || d.lastAt === null || received < d.lastGot) {
    d.lastAt = now;
    d.firstAt = now;
    d.lastGot = received;
    d.firstGot = received;
    return;
  }
  const dt = (now - d.lastAt) / 1000;
  if (dt < 0.5) return;
  const speed = (received - d.lastGot) / dt;
  d.rate = d.rate === undefined || d.rate === null ? speed : d.rate + (1 - Math.exp(-dt / RATE_SMOOTHING)) * (speed - d.rate);
  d.rateFor = (Number(d.rateFor) || 0) + dt;
  d.lastAt = now;
  d.lastGot = received;

  const since = (now - d.firstAt) / 1000;
  const average = since > 0 ? (received - d.firstGot) / since : 0;
  const use = since < 10 ? average : (d.rate + average) / 2;
  const left = whole - received;
  d.secsLeft = use > 0 && left > 0 ? left / use : null;
}

// Minutes:seconds, or hours:minutes:seconds from an hour on; rounded to 5 s above a minute.
export function clockText(seconds) {
  let s = seconds > 60 ? Math.round(seconds / 5) * 5 : Math.max(1, Math.round(seconds));
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function speedAndTimeLeft(d) {
  const hasRate = typeof d.rate === 'number' && Number.isFinite(d.rate);
  if (hasRate && (Number(d.rateFor) || 0) >= 3) {
    const out = [formatBytes(Math.max(0, d.rate)) + '/s'];
    if (d.rateFor >= 6 && typeof d.secsLeft === 'number' && Number.isFinite(d.secsLeft)) out.push(tr('{0} left', clockText(d.secsLeft)));
    return out;
  }
  if (hasRate || (Array.isArray(d.sizes) && d.sizes.some(known))) return [];
  const out = [];
  if (d.speed && d.speed !== 'Unknown B/s') out.push(String(d.speed));
  if (d.eta && d.eta !== 'Unknown') out.push(tr('{0} left', String(d.eta)));
  return out;
}
