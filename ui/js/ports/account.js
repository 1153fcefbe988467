// What the feed pages ask of the YouTube account. The account's page code provides it
// at boot; until then the slot is the null object noted.
//
//   rememberAccess(videoId, access)   keep what YouTube said about playing a video, so
//                                     the player need not ask again (default: forgets)
import { makePort } from './port.js';

const made = makePort('account', {
  rememberAccess: () => {},
});

export const account = made.port;
export const provide = made.provide;
export const provided = made.provided;
export const withdraw = made.withdraw;
