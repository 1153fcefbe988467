// The shape every port shares: a fixed, documented set of slots, each a function.
// Until a subsystem provides a slot, its null object answers (nothing playing, no
// downloads, ...), so the feed pages run the same with or without that subsystem.
//
// makePort(defaults) answers { port, provide, provided }:
// - `port.<slot>(...)` always calls the provided function, or the default;
// - `provide(impl)` puts impl's functions in their slots (a null or undefined value
//   puts the default back); a name the port does not declare is an error, so a typo
//   never goes unnoticed;
// - `provided(slot)` says whether a subsystem gave that slot, for items that show only
//   when the feature is there (the Play item, Download all…).
// Every port made, so a boot check can name the slots no subsystem gave.
const made = new Map();

export function makePort(name, defaults) {
  const slots = { ...defaults };
  const given = new Set();
  const port = {};
  for (const slot of Object.keys(defaults)) {
    if (typeof defaults[slot] !== 'function') throw new TypeError(`${name}: ${slot} needs a default function`);
    port[slot] = (...args) => slots[slot](...args);
  }
  Object.freeze(port);
  function provide(impl) {
    for (const [slot, fn] of Object.entries(impl || {})) {
      if (!Object.prototype.hasOwnProperty.call(defaults, slot)) throw new TypeError(`${name} has no slot ${slot}`);
      if (fn === null || fn === undefined) {
        slots[slot] = defaults[slot];
        given.delete(slot);
      } else if (typeof fn !== 'function') {
        throw new TypeError(`${name}.${slot} must be a function`);
      } else {
        slots[slot] = fn;
        given.add(slot);
      }
    }
  }
  function provided(slot) {
    return given.has(slot);
  }
  // Every slot back to its default (a fresh page, for tests).
  function withdraw() {
    Object.assign(slots, defaults);
    given.clear();
  }
  made.set(name, { defaults, given });
  return { port, provide, provided, withdraw };
}

// "port.slot" of every slot still at its default, over every port made so far.
export function unprovided() {
  const out = [];
  for (const [name, { defaults, given }] of made) {
    for (const slot of Object.keys(defaults)) if (!given.has(slot)) out.push(`${name}.${slot}`);
  }
  return out;
}
