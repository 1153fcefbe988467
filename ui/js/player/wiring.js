// The player's call points: where one of its modules calls a module that starts after it
// or sits above it. A table declares each slot with the module that fills it at boot (on
// the main page and in the pop-out) and a stand-in that does nothing until then. The
// owner fills its slots with `fill`, which refuses a slot it does not own; `unfilled`
// names every slot a booted page still has at its stand-in.
import { PIP } from '../store.js';

const tables = new Map();

// slots: { name: [owner, standIn] }; owner is a module's name, or { main, pip } when the
// pages differ.
export function callPoints(table, slots) {
  const live = {};
  const meta = {};
  for (const [slot, [owner, standIn]] of Object.entries(slots)) {
    if (typeof standIn !== 'function') throw new TypeError(`${table}.${slot} needs a stand-in function`);
    live[slot] = standIn;
    meta[slot] = { owner, standIn };
  }
  tables.set(table, { live, meta });
  return live;
}

function ownerHere(owner) {
  if (typeof owner === 'string') return owner;
  return PIP ? owner.pip : owner.main;
}

export function fill(table, owner, fns) {
  const t = tables.get(table);
  if (!t) throw new TypeError(`the player has no call points ${table}`);
  for (const [slot, fn] of Object.entries(fns)) {
    const m = t.meta[slot];
    if (!m) throw new TypeError(`${table} has no slot ${slot}`);
    const want = ownerHere(m.owner);
    if (want !== owner) throw new TypeError(`${table}.${slot} is filled by ${want || 'no module here'}, not ${owner}`);
    if (typeof fn !== 'function') throw new TypeError(`${table}.${slot} must be a function`);
    t.live[slot] = fn;
  }
}

export function filled(table, slot) {
  const t = tables.get(table);
  return !!t && !!t.meta[slot] && t.live[slot] !== t.meta[slot].standIn;
}

// "table.slot" of every slot this page's owner has not filled.
export function unfilled() {
  const out = [];
  for (const [table, t] of tables) {
    for (const [slot, m] of Object.entries(t.meta)) {
      if (ownerHere(m.owner) && t.live[slot] === m.standIn) out.push(`${table}.${slot}`);
    }
  }
  return out;
}
