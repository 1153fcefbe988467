// The translator's text work, apart from the engine: the target language, the
// steps through English, which description lines go to the engine, the batches,
// the rebuilt description and Google Translate's address.

// "zh-CN" stays whole (Google tells the two scripts apart); every other
// interface language goes by its base code.
export function translateTo(appLang) {
  return appLang === 'zh-CN' ? 'zh-CN' : String(appLang).split('-')[0];
}

export const baseCode = (code) => String(code).split('-')[0];

// The engine's pairs all have English on one side.
export function stepsFor(source, target) {
  if (source === 'en') return [{ from: 'en', to: target }];
  if (target === 'en') return [{ from: source, to: 'en' }];
  return [{ from: source, to: 'en' }, { from: 'en', to: target }];
}

const LINK_ONLY = /^\s*(?:https?:\/\/\S+\s*)+$/;

// A line the engine would only spoil: blank, or nothing but web links.
export function keepLine(line) {
  return /^\s*$/.test(line) || LINK_ONLY.test(line);
}

// The texts to translate (the title, then every line not kept) and how to put them back.
export function splitTexts(title, description) {
  const lines = String(description).split('\n');
  const texts = [title];
  for (const line of lines) if (!keepLine(line)) texts.push(line);
  return { texts, lines };
}

export function rebuild(lines, translated) {
  let next = 1;
  const description = lines.map((line) => (keepLine(line) ? line : translated[next++])).join('\n');
  return { title: translated[0], description };
}

export const BATCH = 6;

export function batches(texts, size = BATCH) {
  const out = [];
  for (let i = 0; i < texts.length; i += size) out.push(texts.slice(i, i + size));
  return out;
}

// Whole percentage of texts done, rounded to the nearest.
export const donePercent = (done, total) => (total ? Math.round((done * 100) / total) : 100);

const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;

// The text with every lone surrogate as U+FFFD: the address encoder refuses them.
export function wellFormed(text) {
  const t = String(text);
  let out = '';
  let from = 0;
  for (let i = 0; i < t.length; i++) {
    const u = t.charCodeAt(i);
    if (isHigh(u) && i + 1 < t.length && isLow(t.charCodeAt(i + 1))) {
      i++;
    } else if (isHigh(u) || isLow(u)) {
      out += t.slice(from, i) + '\ufffd';
      from = i + 1;
    }
  }
  return from ? out + t.slice(from) : t;
}

// The first `n` UTF-16 units, one fewer when the n-th would split a surrogate pair.
export function cutAtCodePoint(text, n) {
  const t = String(text);
  if (n >= t.length) return t;
  const end = Math.max(0, n);
  return end > 0 && isHigh(t.charCodeAt(end - 1)) && isLow(t.charCodeAt(end)) ? t.slice(0, end - 1) : t.slice(0, end);
}

// Cut to 80 % until the encoded text fits the address.
export function cutForGoogle(text) {
  let t = wellFormed(text);
  while (encodeURIComponent(t).length > 12000) t = cutAtCodePoint(t, Math.floor(t.length * 0.8));
  return t;
}

export function googleTranslateUrl(text, appLang) {
  const q = [['sl', 'auto'], ['tl', translateTo(appLang)], ['op', 'translate'], ['text', cutForGoogle(text)]];
  return 'https://translate.google.com/?' + q.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
}
