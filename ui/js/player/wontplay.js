// Videos that will not play here: the start watch, YouTube's player errors, the box that
// says why with what the user can do, and the offline label of a live stream not on yet.
import { el } from '../dom.js';
import { PIP, openExternal, state } from '../store.js';
import { YT_WEB } from '../format.js';
import { svgIcon } from '../icons.js';
import { account, provided as accountHas } from '../ports/account.js';
import { downloads, provided as downloadsHas } from '../ports/downloads.js';
import { provide as providePlayer } from '../ports/player.js';
import { pagesFor } from '../lists.js';
import { P, view, dropPlayer } from './core.js';
import { fill } from './wiring.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);
const $id = (id) => globalThis.document.getElementById(id);

export const WATCH_MS = 10000;
export const WATCH_MEMBERS_MS = 15000;

export const EMBED_MEMBERS = /* i18n */ "YouTube's player won't start this members-only video inside the app. You can watch it on YouTube, or download it (downloads use your sign-in, so they work for members).";
export const EMBED_REFUSED = /* i18n */ "The channel doesn't let this video play outside YouTube. You can watch it there, or download it.";
export const EMBED_FAILED = /* i18n */ "YouTube's player couldn't play this video here. You can watch it on YouTube, or download it.";

// What the box says for an access, and which buttons it offers (the first is primary).
// `ctx`: { channel, signedIn, account, canSignIn, canJoin, canDownload, pip }
export function lockedContent(access, ctx) {
  const kind = access.kind;
  const level = access.level || '';
  const reason = access.reason || '';
  const keep = (ids) => ids.filter((id) => (id === 'signin' ? ctx.canSignIn : id === 'join' ? ctx.canJoin : id === 'download' ? ctx.canDownload : true));
  if (kind === 'members' && !ctx.signedIn) {
    return { icon: 'lock', title: tr('Members only'),
      text: level
        ? tr("Only members of {0} at the “{1}” level or higher can watch this. If you're a member, sign in to YouTube with that account and it plays here.", ctx.channel, level)
        : tr("Only members of {0} can watch this. If you're a member, sign in to YouTube with that account and it plays here.", ctx.channel),
      buttons: keep(['signin', 'join']) };
  }
  if (kind === 'members') {
    const who = ctx.account ? tr('Your YouTube account ({0})', ctx.account) : tr('Your YouTube account');
    return { icon: 'lock', title: tr('Members only'),
      text: level
        ? tr("{0} isn't a member of {1} at the “{2}” level or higher, so YouTube won't play this.", who, ctx.channel, level)
        : tr("{0} isn't a member of {1}, so YouTube won't play this.", who, ctx.channel),
      buttons: keep(['join', 'watch']) };
  }
  if (kind === 'signin') {
    return { icon: 'info', title: tr('Sign in to watch'), text: reason || tr('YouTube only plays this for signed-in viewers.'),
      buttons: keep(ctx.signedIn ? ['watch'] : ['signin', 'watch']) };
  }
  if (kind === 'unavailable') {
    return { icon: 'info', title: tr("Can't play this video"), text: reason || tr("YouTube says this video isn't available."), buttons: ['watch'] };
  }
  return { icon: 'info', title: tr("Can't play this in the app"), text: reason, buttons: keep(ctx.pip ? ['watch'] : ['download', 'watch']) };
}

export function channelOf(video, source) {
  const name = (source && source.name) || video.channelName || tr('this channel');
  let address = '';
  if (source && source.url) address = source.url;
  else if (source && source.handle && String(source.handle).startsWith('@')) address = YT_WEB + '/' + source.handle;
  else if (video.channelId) address = YT_WEB + '/channel/' + encodeURIComponent(video.channelId);
  return { name, address: address.replace(/\/+$/, '') };
}

const BUTTON_TEXT = {
  signin: /* i18n */ 'Sign in to YouTube',
  join: /* i18n */ 'Join on YouTube ↗',
  watch: /* i18n */ 'Watch on YouTube ↗',
  download: /* i18n */ 'Download it',
};

// ---- the access of a video ----

const accessFor = new Map();

// What YouTube says about a video; null when there is no answer (a failed call counts
// as none, and is asked again next time).
export async function askAccess(video) {
  let a = null;
  try {
    a = await account.videoAccess(video);
  } catch {
    a = null;
  }
  if (!a || typeof a !== 'object' || typeof a.kind !== 'string') return null;
  accessFor.set(video.videoId, a);
  if (a.kind === 'ok' || a.kind === 'members') account.rememberAccess(video.videoId, a);
  // What a members-only video's answer says about the user's membership of its channel.
  if (video.membersOnly && video.channelId && (a.kind === 'ok' || a.kind === 'members')) {
    account.rememberMembership(video.channelId, a);
    refreshMembersNotes(video.channelId);
  }
  return a;
}

// ---- the box ----

let watchTimer = null;

export function clearWatch() {
  clearTimeout(watchTimer);
  watchTimer = null;
}

export function lockedShown() {
  return !!$id('vc-locked');
}

export function showLocked(video, access) {
  if (!video || P.playing !== video) return;
  clearWatch();
  dropPlayer();
  P.playState = -1;
  view.paintPlayState(-1);
  const ch = channelOf(video, P.playingSource);
  const content = lockedContent(access, {
    channel: ch.name,
    signedIn: access.signedIn === true || account.signedIn(),
    account: account.accountName(),
    canSignIn: accountHas('signIn'),
    canJoin: !!ch.address,
    canDownload: downloadsHas('openDownloadModal'),
    pip: PIP,
  });
  const actions = {
    signin: () => { if (!account.signedIn()) account.signIn(); },
    join: () => openExternal(ch.address + '/join'),
    watch: () => openExternal(YT_WEB + '/watch?v=' + encodeURIComponent(video.videoId)),
    download: () => downloads.openDownloadModal(video, P.playingSource || null),
  };
  const box = el('div', { id: 'vc-locked', class: 'vc-locked vc-wontplay', role: 'alert' },
    el('div', { class: 'vl-icon' }, svgIcon(content.icon)),
    el('h3', { class: 'vl-title' }, content.title),
    el('p', { class: 'vl-text' }, content.text),
    el('div', { class: 'vl-buttons' }, ...content.buttons.map((id, i) => el('button', {
      type: 'button', class: 'vl-btn' + (i === 0 ? ' primary' : ''), dataset: { act: id },
      onclick: (e) => { e.stopPropagation(); actions[id](); },
    }, tr(BUTTON_TEXT[id])))));
  for (const type of ['pointerdown', 'click', 'dblclick']) box.addEventListener(type, (e) => e.stopPropagation());
  const old = $id('vc-locked');
  if (old) old.remove();
  const vc = $id('vc');
  if (!vc) return;
  vc.append(box);
  vc.classList.add('locked');
}

export function hideLocked() {
  clearWatch();
  const old = $id('vc-locked');
  if (old) old.remove();
  const vc = $id('vc');
  if (vc) vc.classList.remove('locked');
}

// ---- the offline label ----

export function offlineWords(starts, now = Date.now(), lang = globalThis.APP_LANG || 'en') {
  const lines = [tr('Live stream offline')];
  const at = Number(starts) * 1000;
  if (Number.isFinite(at) && at > now) {
    const when = new Date(at).toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' });
    lines.push(tr("It's scheduled to start {0}.", when));
  }
  return lines;
}

export function setOffline(starts) {
  const old = $id('vc-offline');
  if (starts === false || starts === undefined || starts === null) {
    if (old) old.remove();
    return;
  }
  const lines = offlineWords(starts);
  const box = el('div', { id: 'vc-offline', class: 'vc-offline', role: 'status' },
    el('strong', {}, lines[0]), lines[1] ? el('span', {}, lines[1]) : null);
  if (old) old.replaceWith(box);
  else if ($id('vc')) $id('vc').append(box);
}

// ---- the start watch and the player's errors ----

function settled(video) {
  return P.playing !== video || P.started || !!P.playingLocal || lockedShown() || !!$id('vc-offline');
}

export function watchStart(video) {
  clearWatch();
  if (!video) return;
  const members = !!video.membersOnly;
  watchTimer = setTimeout(async () => {
    watchTimer = null;
    if (settled(video)) return;
    if (members) {
      showLocked(video, { kind: 'embed', reason: tr(EMBED_MEMBERS) });
      return;
    }
    const a = await askAccess(video);
    if (settled(video) || !a || a.kind === 'ok' || a.kind === 'unknown') return;
    if (a.kind === 'offline') setOffline(a.starts);
    else showLocked(video, a);
  }, members ? WATCH_MEMBERS_MS : WATCH_MS);
}

export async function refused(code) {
  const video = P.playing;
  if (!video || P.playingLocal) return;
  const a = await askAccess(video);
  if (P.playing !== video || P.playingLocal) return;
  if (a && a.kind !== 'ok' && a.kind !== 'unknown') {
    showLocked(video, a);
    return;
  }
  const text = code === 101 || code === 150 ? EMBED_REFUSED : EMBED_FAILED;
  showLocked(video, { kind: 'embed', reason: tr(text) });
}

// ---- membership on a channel's Members tab ----

const asking = new Set();

// The notice over a channel's Members tab: hidden until the membership is known, which
// the access of the channel's first members-only video tells.
export function membersNote(source) {
  const cid = source && source.channelId;
  if (!cid) return null;
  const note = el('div', { class: 'members-note notice', dataset: { channel: cid } });
  const known = account.membership(cid);
  if (!known) {
    note.hidden = true;
    const page = pagesFor('members')[cid];
    const first = page && Array.isArray(page.videos) ? page.videos.find((v) => v && v.videoId) : null;
    if (first && !asking.has(cid)) {
      asking.add(cid);
      askAccess({ ...first, channelId: first.channelId || cid, membersOnly: true })
        .finally(() => asking.delete(cid));
    }
    return note;
  }
  const name = channelOf({ channelId: cid }, source).name;
  if (known.kind === 'ok') {
    note.classList.add('ok');
    note.append(el('span', { class: 'mn-icon' }, svgIcon('check')),
      el('span', { class: 'mn-text' }, tr("You're a member of {0}, so these play here.", name)));
    return note;
  }
  let text;
  let button;
  if (!(known.signedIn === true || account.signedIn())) {
    text = tr("You're not signed in to YouTube, so these won't play. If you're a member of {0}, sign in with that account.", name);
    if (accountHas('signIn')) button = el('button', { type: 'button', class: 'primary', onclick: () => account.signIn() }, tr('Sign in'));
  } else {
    text = known.level
      ? tr("Your YouTube account isn't a member of {0} at the “{1}” level or higher, so these won't play here.", name, known.level)
      : tr("Your YouTube account isn't a member of {0}, so these won't play here.", name);
    const ch = channelOf({ channelId: cid }, source);
    if (ch.address) {
      button = el('button', { type: 'button', class: 'primary', onclick: () => openExternal(ch.address + '/join') },
        tr(BUTTON_TEXT.join));
    }
  }
  note.append(el('span', { class: 'mn-text' }, text), button || null);
  return note;
}

// A membership was recorded: every notice of that channel on the page says it.
function refreshMembersNotes(channelId) {
  const doc = globalThis.document;
  if (!doc) return;
  for (const old of [...doc.querySelectorAll('.members-note')]) {
    if (old.dataset.channel !== channelId) continue;
    const source = (state.sources || []).find((x) => x.channelId === channelId);
    const fresh = source ? membersNote(source) : null;
    if (fresh) old.replaceWith(fresh);
  }
}

export function initWontPlay() {
  providePlayer({ membersNote });
  fill('wiring', 'wontplay', {
    videoAccess: async (video) => (await askAccess(video)) || { kind: 'unknown' },
    showWontPlay: (video, access) => showLocked(video, access),
    hideWontPlay: () => hideLocked(),
    watchForStart: (video) => { P.started = P.started && P.playing === video; watchStart(video); },
    refused: (code) => { refused(code); },
    setOffline: (starts) => setOffline(starts),
  });
}
