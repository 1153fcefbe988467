// The Settings page is made of groups that the features register, each beside its own
// code: the page draws them in order and knows nothing of what they hold. A feature
// that only adds rows to another group's place (Block ads at the top of Playback, the
// player's shortcut actions) registers them for that group's slot.
//
// addSettingsGroup({ id, order, build, shown, reset })
//   build() -> element|null   the group (setGroup(...)); null leaves it out this time
//   shown()                   after the page is on screen: fill in what is read later
//   reset()                   back to a fresh page's state (for tests)
//   order                     the page's order, low first; the built-in groups use
//                             10 Language, 20 Appearance, 30 Playback, 40 System tray,
//                             50 Notifications, 60 Downloads, 70 Your data,
//                             80 Keyboard shortcuts, 90 YouTube account, 100 Experimental
// addSettingsRows(slot, { build, shown, reset, order })
//   build() -> element|[elements]   rows for a slot of a group; slots: "playback-top"
//                             (first rows of Playback), "shortcuts" (after the Shortcuts row)
// A second registration with the same id (or the same slot and id) replaces the first.

const groups = [];
const slots = new Map();

function put(list, entry) {
  const at = list.findIndex((e) => e.id === entry.id);
  if (at >= 0) list.splice(at, 1, entry);
  else list.push(entry);
  list.sort((a, b) => a.order - b.order);
}

function entry(spec, fallbackId) {
  if (!spec || typeof spec.build !== 'function') throw new TypeError('a settings group needs build()');
  return {
    id: String(spec.id || fallbackId),
    order: Number.isFinite(spec.order) ? spec.order : 1000,
    build: spec.build,
    shown: typeof spec.shown === 'function' ? spec.shown : null,
    reset: typeof spec.reset === 'function' ? spec.reset : null,
  };
}

export function addSettingsGroup(spec) {
  put(groups, entry(spec, 'group' + groups.length));
}

export function addSettingsRows(slot, spec) {
  let list = slots.get(slot);
  if (!list) {
    list = [];
    slots.set(slot, list);
  }
  put(list, entry(spec, slot + list.length));
}

export function settingsGroups() {
  return groups.slice();
}

// The rows registered for a slot, in order; a build that throws leaves only its rows out.
export function slotRows(slot) {
  const out = [];
  for (const e of slots.get(slot) || []) {
    try {
      const rows = e.build();
      if (Array.isArray(rows)) out.push(...rows.filter(Boolean));
      else if (rows) out.push(rows);
    } catch (err) {
      console.error(`Quillmoor: settings rows ${e.id}`, err);
    }
  }
  return out;
}

function everyEntry() {
  return [...groups, ...[...slots.values()].flat()];
}

export function settingsShown() {
  for (const e of everyEntry()) {
    if (!e.shown) continue;
    try {
      e.shown();
    } catch (err) {
      console.error(`Quillmoor: settings ${e.id}`, err);
    }
  }
}

export function resetSettingsGroups() {
  for (const e of everyEntry()) if (e.reset) e.reset();
}
