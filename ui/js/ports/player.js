// What the feed pages ask of the player. The player's page code provides these at boot
// (`provide({ openPlayer, ... })`); until then each slot is the null object noted.
//
// Videos and queues
//   openPlayer(video, source|null, { queue }?)  open a video (default: nothing; the Play
//                                  items and buttons show only once this is provided)
//   closePlayer()                  close the player, big or small
//   miniPlayer(on)                 shrink the open player into the miniplayer
//   playing() -> video|null        the video now shown in the player (default: null)
//   queue() -> { listId, ... }|null  the queue now playing (default: null)
//   channelQueue(source, key, firstVideo) -> queue   a queue of a channel's list
//   listQueue(list, fromVideo|null) -> queue         a queue of one of the user's playlists
//   playQueue(queue)               start playing a queue
//   paintQueue()                   draw the open queue again (its list changed)
//   poke()                         the playlist shown in the player changed: refresh it
//   videoMenu(video, source, { list, play }) -> items|null   the right-click items of a
//                                  video (default: null, the feed pages' own items)
//   membersNote(source) -> element|null   the note over a channel's Members tab
// Look and settings (run by applySettings and the Settings page)
//   queueScaler()  queueThumb()  placeDetails()   apply the look to the player's parts
//   placeMini()                    put a showing miniplayer at its stored place again
//   setVideoStats(text)            the open video's statistics line
//   shortcutRows() -> [elements]   the shortcut actions, after the Shortcuts row
// The page's own reloads
//   mediaSettled() -> Promise      resolves once no clip the player started itself is still
//                                  starting (default: resolved); see reloadPage
import { makePort } from './port.js';

const none = () => {};

const made = makePort('player', {
  openPlayer: none,
  closePlayer: none,
  miniPlayer: none,
  playing: () => null,
  queue: () => null,
  channelQueue: () => null,
  listQueue: () => null,
  playQueue: none,
  paintQueue: none,
  poke: none,
  videoMenu: () => null,
  membersNote: () => null,
  queueScaler: none,
  queueThumb: none,
  placeDetails: none,
  placeMini: none,
  setVideoStats: none,
  shortcutRows: () => [],
  mediaSettled: () => Promise.resolve(),
});

export const player = made.port;
export const provide = made.provide;
export const provided = made.provided;
export const withdraw = made.withdraw;

// Reloads the page once the player's own clips have settled: a page that reloads while
// one is starting can hang in WebKit's media pipeline.
export function reloadPage() {
  return player.mediaSettled().catch(() => {}).then(() => globalThis.location.reload());
}
