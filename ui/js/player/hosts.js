// YouTube's bases as the native side hands them to the page (a top-frame script sets
// __QM_HOSTS__ before any page script runs); the production values otherwise.
const DEFAULTS = Object.freeze({
  web: 'https://www.youtube.com',
  embed: 'https://www.youtube-nocookie.com',
  image: 'https://i.ytimg.com',
});

export function hosts() {
  const given = globalThis.__QM_HOSTS__;
  const out = { ...DEFAULTS };
  if (given && typeof given === 'object') {
    for (const k of Object.keys(DEFAULTS)) {
      if (typeof given[k] === 'string' && /^https?:\/\/[^/]+$/.test(given[k])) out[k] = given[k];
    }
  }
  return out;
}

// The origin messages of a player frame made for this base come from.
export function originOf(base) {
  try {
    return new URL(base).origin;
  } catch {
    return '';
  }
}
