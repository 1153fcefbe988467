// Captions: the captions key, and the tracks of a downloaded file's caption files.
import { state, call } from '../store.js';
import { toast } from '../toast.js';
import { P, showTrack } from './core.js';
import { fill } from './wiring.js';
import { trackForKey, fileTrack } from './logic.js';

// The page's translation, or the text as it stands where there is none (node tests).
const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

// The captions key: none shown -> the last picked language (else the first manual track,
// else the first); one shown -> none.
export function toggleCaptions() {
  if (!P.captionTracks.length) {
    toast(tr('This video has no captions.'));
    return;
  }
  if (P.captionOn) {
    showTrack(null);
    return;
  }
  showTrack(trackForKey(P.captionTracks, state.settings.lastCaptions));
}

// A language's name in the page's language (the document's, else the system's, else English).
export function languageName(code) {
  const doc = globalThis.document;
  const langs = [doc && doc.documentElement && doc.documentElement.lang, globalThis.navigator && globalThis.navigator.language, 'en'].filter(Boolean);
  for (const lang of langs) {
    try {
      const name = new Intl.DisplayNames([lang], { type: 'language', fallback: 'none' }).of(code);
      if (name) return name;
    } catch {
      // an unknown tag: try the next
    }
  }
  return '';
}

export async function fileCaptionTracks(rec) {
  let list;
  try {
    list = await call('local_captions', { path: rec.path });
  } catch {
    return [];
  }
  return (Array.isArray(list) ? list : []).filter((e) => e && typeof e.code === 'string' && typeof e.file === 'string')
    .map((e) => fileTrack(e, languageName, tr));
}

export function initCaptions() {
  fill('wiring', 'captions', { fileCaptions: fileCaptionTracks });
}
