// Videos that will not play here: the box by kind, the start watch and YouTube's errors.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, until } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
globalThis.__QM__ = { invoke: async () => null, opener: { openUrl: () => {} } };
const { P, wiring } = await import('../../../ui/js/player/core.js');
const { provide: provideAccount, withdraw: withdrawAccount } = await import('../../../ui/js/ports/account.js');
const { provide: provideDownloads } = await import('../../../ui/js/ports/downloads.js');
const wp = await import('../../../ui/js/player/wontplay.js');
wp.initWontPlay();

const vc = window.document.createElement('div');
vc.id = 'vc';
window.document.getElementById('player').append(vc);

const ctx = { channel: 'Chan', signedIn: false, account: '', canSignIn: true, canJoin: true, canDownload: true, pip: false };

test('the box by kind: title, text and buttons, the first primary', () => {
  const cases = [
    [{ kind: 'members', level: 'Gold' }, ctx, 'Members only', 'Only members of Chan at the “Gold” level or higher can watch this.', ['signin', 'join']],
    [{ kind: 'members' }, ctx, 'Members only', 'Only members of Chan can watch this.', ['signin', 'join']],
    [{ kind: 'members' }, { ...ctx, canSignIn: false, canJoin: false }, 'Members only', 'Only members', []],
    [{ kind: 'members', level: 'Gold' }, { ...ctx, signedIn: true, account: 'Ann' }, 'Members only', "Your YouTube account (Ann) isn't a member of Chan at the “Gold” level or higher", ['join', 'watch']],
    [{ kind: 'members' }, { ...ctx, signedIn: true }, 'Members only', "Your YouTube account isn't a member of Chan, so", ['join', 'watch']],
    [{ kind: 'signin' }, ctx, 'Sign in to watch', 'YouTube only plays this for signed-in viewers.', ['signin', 'watch']],
    [{ kind: 'signin', reason: 'Age check' }, { ...ctx, signedIn: true }, 'Sign in to watch', 'Age check', ['watch']],
    [{ kind: 'unavailable' }, ctx, "Can't play this video", "YouTube says this video isn't available.", ['watch']],
    [{ kind: 'embed', reason: 'R' }, ctx, "Can't play this in the app", 'R', ['download', 'watch']],
    [{ kind: 'embed', reason: 'R' }, { ...ctx, pip: true }, "Can't play this in the app", 'R', ['watch']],
    [{ kind: 'embed', reason: 'R' }, { ...ctx, canDownload: false }, "Can't play this in the app", 'R', ['watch']],
  ];
  for (const [access, c, title, text, buttons] of cases) {
    const got = wp.lockedContent(access, c);
    assert.equal(got.title, title);
    assert.ok(got.text.startsWith(text), got.text);
    assert.deepEqual(got.buttons, buttons, JSON.stringify(access));
    assert.equal(got.icon, access.kind === 'members' ? 'lock' : 'info');
  }
  assert.deepEqual(wp.channelOf({ channelId: 'UCx' }, null), { name: 'this channel', address: 'https://www.youtube.com/channel/UCx' });
  assert.deepEqual(wp.channelOf({}, { name: 'S', url: 'https://www.youtube.com/@s/' }), { name: 'S', address: 'https://www.youtube.com/@s' });
});

function open(video) {
  P.playing = video;
  P.playingLocal = null;
  P.started = false;
  wp.hideLocked();
  wp.setOffline(false);
}

const text = () => window.document.querySelector('#vc-locked .vl-text').textContent;

test('the start watch: after 10 s a video that never started asks; "ok" leaves it, offline shows the label; members wait 15 s', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const answers = [];
    let asked = 0;
    provideAccount({ videoAccess: async () => { asked++; return answers.shift(); } });
    const pub = { videoId: 'pub00000001', title: 'P' };
    open(pub);
    answers.push({ kind: 'ok' });
    wiring.watchForStart(pub);
    mock.timers.tick(9999);
    assert.equal(asked, 0);
    mock.timers.tick(1);
    await new Promise((r) => setImmediate(r));
    assert.equal(asked, 1);
    assert.equal(window.document.getElementById('vc-locked'), null, '"ok" stays as it is');

    open(pub);
    answers.push({ kind: 'offline', starts: Date.now() / 1000 + 86400 });
    wiring.watchForStart(pub);
    mock.timers.tick(10000);
    await new Promise((r) => setImmediate(r));
    assert.equal(window.document.querySelector('#vc-offline strong').textContent, 'Live stream offline');
    assert.match(window.document.querySelector('#vc-offline span').textContent, /^It's scheduled to start /);

    // A started video is left alone.
    open(pub);
    wiring.watchForStart(pub);
    P.started = true;
    mock.timers.tick(10000);
    await new Promise((r) => setImmediate(r));
    assert.equal(asked, 2);

    // A members-only video whose access call failed: the members message after 15 s, no second ask.
    const mem = { videoId: 'mem00000001', title: 'M', membersOnly: true };
    open(mem);
    wiring.watchForStart(mem);
    mock.timers.tick(14999);
    assert.equal(window.document.getElementById('vc-locked'), null);
    mock.timers.tick(1);
    assert.match(text(), /^YouTube's player won't start this members-only video inside the app/);
    assert.ok(window.document.getElementById('vc').classList.contains('locked'));
    assert.equal(asked, 2);

    // Another video opened meanwhile: nothing shows for the old one.
    open(pub);
    wiring.watchForStart(pub);
    P.playing = { videoId: 'other000001' };
    mock.timers.tick(10000);
    await new Promise((r) => setImmediate(r));
    assert.equal(asked, 2);
  } finally {
    mock.timers.reset();
    withdrawAccount();
  }
});

test('YouTube\'s errors: 101 and 150 say the channel keeps it on YouTube, others the general text; a real reason wins', async () => {
  provideDownloads({ openDownloadModal: () => {} });
  const v = { videoId: 'err00000001', title: 'E' };
  for (const [code, access, want] of [
    [150, { kind: 'ok' }, "The channel doesn't let this video play outside YouTube."],
    [101, null, "The channel doesn't let this video play outside YouTube."],
    [5, { kind: 'unknown' }, "YouTube's player couldn't play this video here."],
    [150, { kind: 'unavailable', reason: 'Private video' }, 'Private video'],
  ]) {
    open(v);
    provideAccount({ videoAccess: async () => access });
    await wp.refused(code);
    assert.ok(text().startsWith(want), `${code}: ${text()}`);
  }
  const buttons = [...window.document.querySelectorAll('#vc-locked .vl-btn')];
  assert.deepEqual(buttons.map((b) => [b.dataset.act, b.classList.contains('primary')]), [['watch', true]]);
  // A file playing meanwhile shows nothing.
  open(v);
  provideAccount({ videoAccess: async () => { P.playingLocal = { path: '/a.mp4' }; return { kind: 'ok' }; } });
  await wp.refused(150);
  assert.equal(window.document.getElementById('vc-locked'), null);
  withdrawAccount();
});

test('a members-only video\'s answer records the membership of its channel; other videos\' answers do not', async () => {
  const kept = [];
  provideAccount({
    videoAccess: async (v) => (v.videoId === 'mem1' ? { kind: 'ok', signedIn: true } : v.videoId === 'mem2' ? { kind: 'members' } : { kind: 'ok' }),
    rememberMembership: (cid, a) => kept.push([cid, a.kind]),
  });
  try {
    await wp.askAccess({ videoId: 'mem1', channelId: 'UCa', membersOnly: true });
    await wp.askAccess({ videoId: 'mem2', channelId: 'UCb', membersOnly: true });
    await wp.askAccess({ videoId: 'pub1', channelId: 'UCc' });
    assert.deepEqual(kept, [['UCa', 'ok'], ['UCb', 'members']]);
  } finally {
    withdrawAccount();
  }
});

test('the Members tab notice: hidden and asking until known, then the member, signed-out and not-a-member texts', async () => {
  const { state } = await import('../../../ui/js/store.js');
  const { pagesFor } = await import('../../../ui/js/lists.js');
  const src = { id: 'yt:UCm', channelId: 'UCm', name: 'Chan M', url: 'https://www.youtube.com/@chanm' };
  state.sources = [src];
  pagesFor('members').UCm = { videos: [{ videoId: 'mfirst', title: 'M1' }] };
  const known = new Map();
  const asked = [];
  let answer = { kind: 'ok', signedIn: true };
  let signedIn = true;
  provideAccount({
    videoAccess: async (v) => { asked.push(v.videoId); return answer; },
    membership: (cid) => known.get(cid) || null,
    rememberMembership: (cid, a) => known.set(cid, a),
    signedIn: () => signedIn,
    signIn: () => {},
  });
  try {
    const note = wp.membersNote(src);
    window.document.body.append(note);
    assert.equal(note.hidden, true);
    await until(() => window.document.querySelector('.members-note.ok'), 'the notice refreshed');
    assert.deepEqual(asked, ['mfirst']);
    assert.equal(window.document.querySelector('.members-note').textContent, "You're a member of Chan M, so these play here.");

    known.set('UCm', { kind: 'members' });
    signedIn = false;
    let n = wp.membersNote(src);
    assert.match(n.textContent, /^You're not signed in to YouTube, so these won't play\. If you're a member of Chan M/);
    assert.equal(n.querySelector('button.primary').textContent, 'Sign in');

    signedIn = true;
    known.set('UCm', { kind: 'members', level: 'Gold', signedIn: true });
    n = wp.membersNote(src);
    assert.match(n.textContent, /isn't a member of Chan M at the “Gold” level or higher/);
    assert.equal(n.querySelector('button.primary').textContent, 'Join on YouTube ↗');
    assert.equal(wp.membersNote({ id: 'x' }), null);
  } finally {
    withdrawAccount();
    window.document.querySelectorAll('.members-note').forEach((x) => x.remove());
    state.sources = [];
  }
});
