// The Translate button under a video's description and the note beside it: the click
// translates the title and description here, or opens Google Translate, and a second
// click puts the original back. The details place the two elements and call
// resetTranslation whenever they are filled for a video.
import { el } from '../dom.js';
import { state } from '../store.js';
import { toast } from '../toast.js';
import { player } from '../ports/player.js';
import { baseCode } from './text.js';
import {
  TRANSLATE_TO, translations, translateHere, openInGoogleTranslate, languageName, setLanguageGuess,
} from './engine.js';

export const TRANSLATE_LABEL = globalThis.tr('Translate');

let showingTranslation = false;
let button = null;
let note = null;
// What the details give: the video on show, their description and title display.
let details = { playing: () => player.playing(), showDescription: () => {}, showTitle: () => {} };

export function isShowingTranslation() {
  return showingTranslation;
}

// The button and the note, for the description's row of actions (after "Show more").
export function translateControls(hooks = {}) {
  details = { ...details, ...Object.fromEntries(Object.entries(hooks).filter(([, f]) => typeof f === 'function')) };
  if (typeof hooks.textLanguage === 'function') setLanguageGuess(hooks.textLanguage);
  button = el('button', { type: 'button', class: 'pi-more info-translate', id: 'info-translate', onclick: () => onTranslateClick() },
    TRANSLATE_LABEL);
  button.hidden = true;
  note = el('span', { class: 'info-translated', id: 'info-translated' });
  note.hidden = true;
  return [button, note];
}

export function resetTranslation() {
  showingTranslation = false;
  if (button) {
    button.hidden = true;
    button.disabled = false;
    button.textContent = TRANSLATE_LABEL;
    button.removeAttribute('title');
  }
  if (note) note.hidden = true;
}

// The details show the button once the description is in and not in the app's language.
export function showTranslate() {
  if (button) button.hidden = false;
}

const sameVideo = (video) => {
  const now = details.playing();
  return !!now && now.videoId === video.videoId;
};

export async function onTranslateClick() {
  const video = details.playing();
  if (!video || !button) return;
  const description = state.descriptions ? state.descriptions[video.videoId] : undefined;
  if (typeof description !== 'string' || !description) return;
  if (showingTranslation) {
    details.showDescription(description);
    details.showTitle(video.title);
    note.hidden = true;
    button.textContent = TRANSLATE_LABEL;
    showingTranslation = false;
    return;
  }
  button.disabled = true;
  button.textContent = globalThis.tr('Translating…');
  const progress = (text) => {
    if (sameVideo(video) && !showingTranslation) button.textContent = text;
  };
  try {
    let result = translations[video.videoId];
    if (!result) {
      result = await translateHere(video.title, description, progress);
      if (!result) {
        if (!sameVideo(video)) return;
        openInGoogleTranslate(description);
        toast(globalThis.tr("Couldn't translate it here, so it's open in Google Translate in your browser."));
        button.textContent = TRANSLATE_LABEL;
        button.disabled = false;
        return;
      }
      translations[video.videoId] = result;
    }
    if (!sameVideo(video)) return;
    if (baseCode(result.source) === baseCode(TRANSLATE_TO)) {
      button.textContent = globalThis.tr('Already in {0}', languageName(TRANSLATE_TO));
      return;
    }
    details.showDescription(result.text);
    details.showTitle(result.title);
    note.textContent = globalThis.tr('Translated from {0}', languageName(result.source));
    note.hidden = false;
    button.textContent = globalThis.tr('Show original');
    button.disabled = false;
    showingTranslation = true;
  } catch (err) {
    if (sameVideo(video)) {
      button.textContent = TRANSLATE_LABEL;
      button.disabled = false;
    }
    toast(err && err.message ? err.message : globalThis.tr('Something went wrong'));
  }
}
