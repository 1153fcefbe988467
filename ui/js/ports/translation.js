// What the player's details ask of the translation. The translation's page code
// provides these at boot (`provide({ ... })`); until then each slot is the null object.
//
//   translateControls({ playing, showDescription, showTitle, textLanguage }) -> [elements]
//                                  the Translate button and its note, for the description's
//                                  row of actions after "Show more" (default: none); the
//                                  hooks give the video on show, the details' description
//                                  and title display and their language guess
//   resetTranslation()             the details were filled for a video: the original on
//                                  show, the button hidden and reset, the note hidden
//   showTranslate()                the description is in and not in the app's language:
//                                  show the button
import { makePort } from './port.js';

const none = () => {};

const made = makePort('translation', {
  translateControls: () => [],
  resetTranslation: none,
  showTranslate: none,
});

export const translation = made.port;
export const provide = made.provide;
export const provided = made.provided;
export const withdraw = made.withdraw;
