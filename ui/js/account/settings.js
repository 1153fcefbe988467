// The "YouTube account" group of Settings: who is signed in, and the one button that
// signs in or out; what YouTube says about playing each video with the session; and
// the page's answer to a sign-in or sign-out window closing (read the account again,
// forget what depended on it). Lent to the feed pages through the account port.
import { $, el } from '../dom.js';
import { call, PIP, sourceForChannel } from '../store.js';
import { toast } from '../toast.js';
import { setGroup } from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';
import { provide as provideAccount } from '../ports/account.js';
import { player } from '../ports/player.js';
import { formatsCache } from '../downloads/modal.js';
import { hosts } from '../player/hosts.js';

// The last answer, whether one is signed in, and whether a sign-in window is open or a
// sign-out is under way.
export let account = null;
export let signedIn = false;
export let accountBusy = false;
// A sign-out was asked for and the account has not been read again since.
let signingOut = false;
let lastAccountRetry = 0;
export const ACCOUNT_RETRY_MS = 120000;

export async function updateAccount() {
  let answer = null;
  try {
    answer = await call('youtube_account', {});
  } catch {
    answer = null;
  }
  account = answer && typeof answer === 'object' ? answer : null;
  signedIn = !!(account && account.signedIn);
  accountBusy = false;
  paintAccount();
  // The hidden sign-out page gives up after a while: the account then reads as signed in still.
  if (signingOut) {
    signingOut = false;
    if (signedIn) toast(tr("Couldn't sign out of YouTube. Try again."));
  }
}

// Pictures come over https only.
function isWeb(url) {
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

// ---- video access ----

// Per video id the promise of its Access; a failed call answers null and is forgotten.
export const accessCache = new Map();
// Per channel id the Access of one of its members-only videos ("ok" and "members" only).
export const membership = new Map();

export function videoAccess(videoId) {
  if (typeof videoId !== 'string' || !videoId) return Promise.resolve(null);
  const kept = accessCache.get(videoId);
  if (kept) return kept;
  const asked = call('video_access', { videoId }).then(
    (a) => (a && typeof a === 'object' ? a : null),
    () => null,
  ).then((a) => {
    if (!a && accessCache.get(videoId) === asked) accessCache.delete(videoId);
    return a;
  });
  accessCache.set(videoId, asked);
  return asked;
}

export function rememberAccess(videoId, access) {
  if (typeof videoId === 'string' && videoId && access && typeof access === 'object')
    accessCache.set(videoId, Promise.resolve(access));
}

export function rememberMembership(channelId, access) {
  if (channelId && access && (access.kind === 'ok' || access.kind === 'members')) membership.set(channelId, access);
}

export function signIn() {
  if (!signedIn && !accountBusy) accountClick();
}

// A sign-in or sign-out window closed: what can be played and downloaded may have changed.
export async function accountChanged() {
  formatsCache.clear();
  accessCache.clear();
  membership.clear();
  await updateAccount();
  for (const note of [...document.querySelectorAll('.members-note')]) {
    const source = sourceForChannel(note.dataset.channel);
    const fresh = source ? player.membersNote(source) : null;
    if (fresh) note.replaceWith(fresh);
  }
  const playing = player.playing();
  if (playing && document.querySelector('.locked')) player.openPlayer(playing, sourceForChannel(playing.channelId) || null);
}

// The pop-out's copy of the page ignores the event (the modules load before the page
// knows which window it is in, so the check waits for the event).
export function listenAccount(api = globalThis.__QM__) {
  if (!api || typeof api.listen !== 'function') return;
  api.listen('youtube-account-changed', () => {
    if (PIP || globalThis.__QM_PIP__ === true) return undefined;
    return accountChanged();
  });
}

export function paintAccount() {
  const photo = $('#account-photo');
  const name = $('#account-name');
  const desc = $('#account-desc');
  const more = $('#account-more');
  const btn = $('#account-btn');
  if (!name) return;
  const a = account || {};
  if (photo) {
    const src = signedIn && typeof a.photo === 'string' && isWeb(a.photo) ? a.photo : '';
    // An unchanged address is left alone, so the picture stays on screen.
    if (!src) photo.removeAttribute('src');
    else if (photo.getAttribute('src') !== src) photo.src = src;
    photo.hidden = !src;
  }
  name.replaceChildren(signedIn && a.name ? String(a.name) : 'YouTube');
  if (signedIn && a.premium) name.append(' ', el('span', { class: 'pill account-premium' }, tr('Premium')));
  if (desc) {
    const parts = [a.handle, a.email].filter((x) => typeof x === 'string' && x);
    if (!signedIn) desc.textContent = tr('Some videos (age-restricted or members-only) need you to sign in.');
    else if (parts.length) desc.textContent = parts.join(' · ');
    else desc.textContent = tr('Signed in. Videos that need an account play and download.');
  }
  if (more) {
    more.replaceChildren();
    if (signedIn) {
      if (typeof a.byline === 'string' && a.byline) more.append(el('span', { class: 'account-byline' }, a.byline));
      if (typeof a.handle === 'string' && a.handle) {
        const path = encodeURIComponent(a.handle).replace(/^%40/, '@');
        more.append(el('a', { href: hosts().web + '/' + path }, tr('Your channel ↗')));
      }
      more.append(el('a', { href: 'https://myaccount.google.com/' }, tr('Google Account ↗')));
    }
    more.hidden = !more.childNodes.length;
  }
  if (btn) {
    btn.textContent = signedIn ? tr('Sign out') : tr('Sign in');
    btn.className = signedIn ? 'btn ghost' : 'btn primary';
    btn.disabled = accountBusy;
  }
}

export async function accountClick() {
  accountBusy = true;
  paintAccount();
  try {
    if (signedIn) {
      signingOut = true;
      await call('youtube_sign_out', {});
    } else {
      await call('youtube_sign_in', { title: tr('Sign in to YouTube'), lang: globalThis.APP_LANG || 'en' });
    }
  } catch (err) {
    signingOut = false;
    toast(err.message);
    await updateAccount();
  }
}


export function retryAccount(now = Date.now()) {
  if (signedIn && !(account && account.name) && !accountBusy && now - lastAccountRetry > ACCOUNT_RETRY_MS) {
    lastAccountRetry = now;
    updateAccount();
  }
}


export function accountGroup() {
  const photo = el('img', { id: 'account-photo', class: 'account-photo avatar md', alt: '', referrerpolicy: 'no-referrer', hidden: true });
  const name = el('div', { class: 'set-name', id: 'account-name' }, 'YouTube');
  const label = el('div', { class: 'set-label' }, name,
    el('div', { class: 'set-desc', id: 'account-desc' }),
    el('div', { class: 'set-desc account-more', id: 'account-more', hidden: true }));
  const row = el('div', { class: 'set-row account-row' }, photo, label,
    el('div', { class: 'set-control' }, el('button', { type: 'button', id: 'account-btn', class: 'btn primary', onclick: () => accountClick() }, tr('Sign in'))));
  return setGroup(tr('YouTube account'), row);
}


provideAccount({
  videoAccess: (video) => videoAccess(video && video.videoId),
  rememberAccess,
  signedIn: () => signedIn,
  accountName: () => (account && typeof account.name === 'string' ? account.name : ''),
  profile: () => (signedIn && account ? { ...account } : null),
  membership: (channelId) => membership.get(channelId) || null,
  rememberMembership,
  signIn,
});
listenAccount();

addSettingsGroup({
  id: 'account',
  order: 90,
  build: () => {
    retryAccount();
    return accountGroup();
  },
  shown: paintAccount,
  reset: () => {
    account = null;
    signedIn = false;
    accountBusy = false;
    signingOut = false;
    lastAccountRetry = 0;
    accessCache.clear();
    membership.clear();
  },
});
