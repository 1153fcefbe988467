// The "YouTube account" group of Settings: who is signed in, and the one button that
// signs in or out.
import { $, el } from '../dom.js';
import { call } from '../store.js';
import { toast } from '../toast.js';
import { setGroup } from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';

// The last answer, whether one is signed in, and whether a sign-in window is open or a
// sign-out is under way.
export let account = null;
export let signedIn = false;
export let accountBusy = false;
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
}

function isWeb(url) {
  try {
    return /^https?:$/i.test(new URL(url).protocol);
  } catch {
    return false;
  }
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
    if (src) photo.src = src;
    else photo.removeAttribute('src');
    photo.hidden = !src;
  }
  name.replaceChildren(signedIn && a.name ? String(a.name) : 'YouTube');
  if (signedIn && a.premium) name.append(' ', el('span', { class: 'pill' }, tr('Premium')));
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
        more.append(el('a', { href: 'https://www.youtube.com/' + path }, tr('Your channel ↗')));
      }
      more.append(el('a', { href: 'https://myaccount.google.com/' }, tr('Google Account ↗')));
    }
    more.hidden = !more.childNodes.length;
  }
  if (btn) {
    btn.textContent = signedIn ? tr('Sign out') : tr('Sign in');
    btn.className = signedIn ? 'btn' : 'btn primary';
    btn.disabled = accountBusy;
  }
}

export async function accountClick() {
  accountBusy = true;
  paintAccount();
  try {
    if (signedIn) await call('youtube_sign_out', {});
    else await call('youtube_sign_in', { title: tr('Sign in to YouTube'), lang: globalThis.APP_LANG || 'en' });
  } catch (err) {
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
  const photo = el('img', { id: 'account-photo', class: 'account-photo', alt: '', referrerpolicy: 'no-referrer', hidden: true });
  const name = el('div', { class: 'set-name', id: 'account-name' }, 'YouTube');
  const label = el('div', { class: 'set-label' }, name,
    el('div', { class: 'set-desc', id: 'account-desc' }),
    el('div', { class: 'set-desc account-more', id: 'account-more', hidden: true }));
  const row = el('div', { class: 'set-row account-row' }, photo, label,
    el('div', { class: 'set-control' }, el('button', { type: 'button', id: 'account-btn', class: 'btn primary', onclick: () => accountClick() }, tr('Sign in'))));
  return setGroup(tr('YouTube account'), row);
}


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
    lastAccountRetry = 0;
  },
});
