// What the feed pages ask of the YouTube account. The account's page code provides it
// at boot; until then the slot is the null object noted.
//
//   rememberAccess(videoId, access)   keep what YouTube said about playing a video, so
//                                     the player need not ask again (default: forgets)
//   videoAccess(video) -> Promise<Access|null>   what YouTube says about playing a video
//                                     with the session, asked once per run; null when
//                                     there is no answer (default: null)
//   signedIn() -> bool  accountName() -> text    the signed-in account (default: none)
//   profile() -> { name, handle, photo, email, ... }|null   the signed-in account's record
//                                     (default: null)
//   membership(channelId) -> Access|null   what one of a channel's members-only videos
//                                     said, until the account changes (default: null)
//   rememberMembership(channelId, access)   keep it; kinds "ok" and "members" only
//                                     (default: forgets)
//   signIn()                          start signing in, unless one is under way (the
//                                     Sign in buttons show only once provided)
import { makePort } from './port.js';

const made = makePort('account', {
  rememberAccess: () => {},
  videoAccess: async () => null,
  signedIn: () => false,
  accountName: () => '',
  profile: () => null,
  membership: () => null,
  rememberMembership: () => {},
  signIn: () => {},
});

export const account = made.port;
export const provide = made.provide;
export const provided = made.provided;
export const withdraw = made.withdraw;
