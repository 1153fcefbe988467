// The account on the page: video access asked once per video (a failure asked again),
// the account event's flow, and the nameless account read again at most every 2 minutes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
let answers = {};
let calls = [];
let listeners = {};
globalThis.__QM__ = {
  invoke(cmd, args) {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a === undefined) return Promise.reject({ message: `Command ${cmd} not found` });
    return typeof a === 'function' ? a(args) : Promise.resolve(a);
  },
  listen: (name, fn) => { listeners[name] = fn; return () => {}; },
  opener: { openUrl: () => {} },
};
const acc = await import('../../../ui/js/account/settings.js');
const { account: port } = await import('../../../ui/js/ports/account.js');
const { provide: providePlayer } = await import('../../../ui/js/ports/player.js');
const { formatsCache } = await import('../../../ui/js/downloads/modal.js');
const { state } = await import('../../../ui/js/store.js');

const count = (cmd) => calls.filter((c) => c.cmd === cmd).length;

test('video access: one call per video, a failed one not kept, a remembered one not asked', async () => {
  calls = [];
  let fail = true;
  answers.video_access = () => (fail ? Promise.reject({ message: 'offline' }) : Promise.resolve({ kind: 'members', level: 'Gold' }));
  assert.equal(await port.videoAccess({ videoId: 'abcdefghijk' }), null);
  assert.equal(acc.accessCache.has('abcdefghijk'), false);
  fail = false;
  const [a, b] = await Promise.all([port.videoAccess({ videoId: 'abcdefghijk' }), port.videoAccess({ videoId: 'abcdefghijk' })]);
  assert.equal(a.kind, 'members');
  assert.equal(a, b);
  assert.equal(count('video_access'), 2);
  port.rememberAccess('zzzzzzzzzzz', { kind: 'ok' });
  assert.equal((await port.videoAccess({ videoId: 'zzzzzzzzzzz' })).kind, 'ok');
  assert.equal(count('video_access'), 2);
});

test('the account event: caches cleared, account read again, members notes refilled, a locked video reopened', async () => {
  answers.youtube_account = { signedIn: true, name: 'Ada', handle: '@ada', email: '', photo: 'https://p/x', premium: false, byline: '' };
  formatsCache.set('k', {});
  port.rememberMembership('UCc', { kind: 'members' });
  port.rememberMembership('UCd', { kind: 'signin' });
  assert.equal(acc.membership.size, 1);
  assert.equal(port.membership('UCc').kind, 'members');
  assert.equal(port.membership('UCd'), null);
  port.rememberAccess('abcdefghijk', { kind: 'members' });
  state.sources = [{ id: 'yt:UCc', channelId: 'UCc', name: 'C' }];
  const old = window.document.createElement('div');
  old.className = 'members-note';
  old.dataset.channel = 'UCc';
  window.document.body.append(old);
  const locked = window.document.createElement('div');
  locked.className = 'locked';
  window.document.body.append(locked);
  const opened = [];
  const playing = { videoId: 'abcdefghijk', channelId: 'UCc' };
  providePlayer({
    membersNote: (source) => Object.assign(window.document.createElement('div'), { className: 'members-note fresh', textContent: source.name }),
    playing: () => playing,
    openPlayer: (video, source) => opened.push([video.videoId, source && source.id]),
  });
  assert.equal(typeof listeners['youtube-account-changed'], 'function');
  // The pop-out's copy ignores it.
  calls = [];
  globalThis.__QM_PIP__ = true;
  await listeners['youtube-account-changed']({ payload: null });
  assert.equal(count('youtube_account'), 0);
  assert.equal(formatsCache.size, 1);
  delete globalThis.__QM_PIP__;
  await listeners['youtube-account-changed']({ payload: null });
  assert.equal(formatsCache.size, 0);
  assert.equal(acc.accessCache.size, 0);
  assert.equal(acc.membership.size, 0);
  assert.equal(port.membership('UCc'), null);
  assert.equal(count('youtube_account'), 1);
  assert.equal(port.signedIn(), true);
  assert.equal(port.accountName(), 'Ada');
  assert.equal(port.profile().photo, 'https://p/x');
  assert.equal(window.document.querySelector('.members-note').className, 'members-note fresh');
  assert.deepEqual(opened, [['abcdefghijk', 'yt:UCc']]);
  locked.remove();
  await acc.accountChanged();
  assert.equal(opened.length, 1, 'nothing locked: nothing reopened');
});

test('a nameless account is read again when Settings is drawn, at most every 2 minutes', async () => {
  answers.youtube_account = { signedIn: true, name: '', handle: '', email: '', photo: '', premium: false, byline: '' };
  await acc.updateAccount();
  calls = [];
  const t0 = 10_000_000;
  acc.retryAccount(t0);
  acc.retryAccount(t0 + 60_000);
  assert.equal(count('youtube_account'), 1);
  await new Promise((r) => setTimeout(r, 0));
  acc.retryAccount(t0 + 120_001);
  assert.equal(count('youtube_account'), 2);
});

test('signing in from elsewhere only when signed out and not busy', async () => {
  answers.youtube_account = { signedIn: false };
  await acc.updateAccount();
  calls = [];
  let release;
  answers.youtube_sign_in = () => new Promise((r) => { release = r; });
  port.signIn();
  port.signIn();
  assert.equal(count('youtube_sign_in'), 1);
  assert.equal(acc.accountBusy, true);
  release(null);
});

test("the picture stays while its address is unchanged, through a busy sign-out, and goes when signed out", async () => {
  const group = acc.accountGroup();
  window.document.body.append(group);
  const photo = () => window.document.getElementById('account-photo');
  answers.youtube_account = { signedIn: true, name: 'Ada', handle: '@ada', email: '', photo: 'https://p/x', premium: false, byline: '' };
  await acc.updateAccount();
  assert.equal(photo().getAttribute('src'), 'https://p/x');
  // Counted sets of the address: a re-read with the same one sets nothing, and nothing blanks it.
  let sets = 0;
  new window.MutationObserver((list) => { sets += list.length; }).observe(photo(), { attributes: true, attributeFilter: ['src'] });
  await acc.updateAccount();
  acc.paintAccount();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(photo().getAttribute('src'), 'https://p/x');
  assert.equal(photo().hidden, false);
  assert.equal(sets, 0);
  // Busy signing out: the picture is still there and the button waits.
  let release;
  answers.youtube_sign_out = () => new Promise((r) => { release = r; });
  window.document.getElementById('account-btn').click();
  assert.equal(acc.accountBusy, true);
  assert.equal(window.document.getElementById('account-btn').disabled, true);
  assert.equal(photo().getAttribute('src'), 'https://p/x');
  release(null);
  answers.youtube_account = { signedIn: false };
  await acc.accountChanged();
  assert.equal(photo().getAttribute('src'), null);
  assert.equal(photo().hidden, true);
  group.remove();
});

test('a sign-out that does not take says so; one that takes, or a sign-in, says nothing', async () => {
  const group = acc.accountGroup();
  window.document.body.append(group);
  const toastText = () => window.document.getElementById('toast')?.textContent || '';
  const clearToast = () => { const t = window.document.getElementById('toast'); if (t) t.textContent = ''; };
  const signedInAccount = { signedIn: true, name: 'Ada', handle: '@ada', email: '', photo: 'https://p/x', premium: false, byline: '' };
  const cases = [
    // [the account read after the hidden window closed, the toast]
    [signedInAccount, "Couldn't sign out of YouTube. Try again."],
    [{ signedIn: false }, ''],
  ];
  for (const [after, want] of cases) {
    answers.youtube_account = signedInAccount;
    await acc.updateAccount();
    clearToast();
    answers.youtube_sign_out = null;
    window.document.getElementById('account-btn').click();
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(toastText(), '', 'nothing said before the account is read again');
    answers.youtube_account = after;
    await acc.accountChanged();
    assert.equal(toastText(), want, JSON.stringify(after));
    assert.equal(acc.accountBusy, false);
  }
  // A sign-in window closed by the user while signed out is no failed sign-out.
  answers.youtube_account = { signedIn: false };
  await acc.updateAccount();
  clearToast();
  answers.youtube_sign_in = null;
  window.document.getElementById('account-btn').click();
  await new Promise((r) => setTimeout(r, 0));
  await acc.accountChanged();
  assert.equal(toastText(), '');
  group.remove();
});
