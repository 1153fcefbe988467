// What the download records need of the player: the file it plays from disk, letting go
// of that file (playback carries on from YouTube's stream), and a new label for it. The
// player's side fills these at boot; until then nothing plays from disk.
export const playingHooks = {
  // The path of the file now playing from disk, or ''.
  path: () => '',
  // Let go of the playing file: on from YouTube's stream at the same moment, paused
  // when it was. Resolves once switched.
  leave: async () => {},
  // The playing file got a better label: the player's quality button follows.
  relabel: () => {},
  // A download changed: the player's download button follows.
  paint: () => {},
};

export function fillPlayingHooks(impl) {
  for (const [k, fn] of Object.entries(impl || {})) {
    if (k in playingHooks && typeof fn === 'function') playingHooks[k] = fn;
  }
}
