// The comments panel with its constant switched on for the test.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
let answers = {};
let calls = [];
const opened = [];
globalThis.__QM__ = {
  invoke(cmd, args) {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a === undefined) return Promise.reject({ message: `Command ${cmd} not found` });
    return typeof a === 'function' ? a(args) : Promise.resolve(a);
  },
  listen: () => () => {},
  opener: { openUrl: (u) => { opened.push(u); return Promise.resolve(); } },
};
const observers = [];
globalThis.IntersectionObserver = class {
  constructor(fn, options) { this.fn = fn; this.options = options; observers.push(this); }
  observe(node) { this.node = node; }
  disconnect() {}
  fire() { this.fn([{ isIntersecting: true, target: this.node }]); }
};
const cm = await import('../../../ui/js/player/comments.js');
const { provide: provideAccount } = await import('../../../ui/js/ports/account.js');
const { state, COMMENTS_ON } = await import('../../../ui/js/store.js');

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail('timed out waiting for ' + what);
}
const $ = (s) => window.document.querySelector(s);
const $$ = (s) => [...window.document.querySelectorAll(s)];
const count = (cmd) => calls.filter((c) => c.cmd === cmd).length;

const c = (id, extra = {}) => ({ id, author: '@' + id, authorChannelId: '', avatar: 'https://a/' + id, text: 'text ' + id,
  published: '1 day ago', likes: '3', replies: '0', repliesToken: null, isCreator: false, isReply: false, ...extra });
const first = { comments: [c('a', { replies: '2', repliesToken: 'R1' }), c('b', { text: 'see 1:02:03 and https://x.test/p <b>x</b>' })],
  next: 'N1', count: '42', top: 'T', newest: 'W', off: null };
let signed = false;
const seeks = [];
const area = window.document.createElement('div');
window.document.body.append(area);
cm.mountComments(area, { seek: (s) => seeks.push(s), scrollTop: () => seeks.push('top') });
const near = observers[0];
const further = observers[1];

beforeEach(() => {
  calls = [];
  signed = false;
  provideAccount({ signedIn: () => signed, accountName: () => 'Ada', profile: () => (signed ? { name: 'Ada', handle: '@ada', photo: '' } : null), signIn: () => calls.push({ cmd: 'signIn' }) });
  state.settings = { ...state.settings, showComments: true };
  answers = { get_comments: (a) => (a.token === 'N1' ? { comments: [c('c')], next: null } : a.token === 'W' ? { comments: [c('new')], next: null } : first) };
});

test('with the constant off nothing shows and nothing is asked', async () => {
  assert.equal(COMMENTS_ON, false);
  cm.enableComments(false);
  cm.resetComments({ videoId: 'abcdefghijk' });
  assert.ok($('#comments').hidden);
  near.fire();
  await settle();
  assert.equal(count('get_comments'), 0);
  cm.enableComments(true);
});

test('first page, order switch, more by scrolling, links and times, markup as text', async () => {
  cm.resetComments({ videoId: 'abcdefghijk' });
  assert.equal($('#comments').hidden, false);
  near.fire();
  near.fire();
  await until(() => $$('.comment').length === 2, 'the first page');
  assert.equal(count('get_comments'), 1, 'no second load while one runs');
  assert.equal(calls[0].args.videoId, 'abcdefghijk');
  assert.equal($('#comments-heading').textContent, 'Comments · 42');
  assert.equal($('#comments-sort').hidden, false);
  assert.equal($('#comments-sort [data-order="top"]').getAttribute('aria-pressed'), 'true');
  assert.ok($('.compose-signin'), 'signed out: the sign-in line');
  assert.equal($$('.comment-reply-btn').length, 0);
  const text = $$('.comment-text')[1];
  assert.equal(text.querySelector('b'), null);
  assert.ok(text.textContent.includes('<b>x</b>'));
  const ts = text.querySelector('.comment-ts');
  assert.equal(ts.dataset.seconds, '3723');
  ts.click();
  assert.deepEqual(seeks, [3723, 'top']);
  text.querySelector('a').click();
  assert.deepEqual(opened, ['https://x.test/p']);
  assert.equal($('#comments-more').hidden, false);
  further.fire();
  await until(() => $$('.comment').length === 3, 'the next page');
  assert.equal($('#comments-more').hidden, true);
  $('#comments-sort [data-order="newest"]').click();
  await until(() => $$('.comment').length === 1, 'the newest order');
  assert.equal($('.comment .comment-text').textContent, 'text new');
  assert.equal($('#comments-sort [data-order="newest"]').getAttribute('aria-pressed'), 'true');
});

test('a stalled page waits for a click; replies load once and hide again', async () => {
  cm.resetComments({ videoId: 'abcdefghijk' });
  answers.get_comments = (a) => (a.token === 'N1' ? Promise.reject({ message: 'boom' })
    : a.token === 'R1' ? { comments: [c('r1', { isReply: true })], next: null } : first);
  near.fire();
  await until(() => $$('.comment').length === 2, 'the first page');
  further.fire();
  await until(() => $('.comments-note.error'), 'the error');
  assert.equal($('.comments-note.error').textContent, "Couldn't load the comments: boom");
  further.fire();
  await settle();
  assert.equal(count('get_comments'), 2, 'stalled: nothing retries by itself');
  const rb = $('.comment-replies-btn');
  assert.equal(rb.textContent, '2 replies');
  rb.click();
  await until(() => $$('.comment.reply').length === 1, 'the replies');
  assert.equal(rb.textContent, 'Hide 2 replies');
  rb.click();
  rb.click();
  assert.equal(count('get_comments'), 3, 'replies load once');
  answers.get_comments = () => ({ comments: [c('c2')], next: null });
  $('#comments-more').click();
  await until(() => $$('.comment:not(.reply)').length === 3, 'the retried page');
});

test('a first page that fails tries again when it comes into view; comments turned off', async () => {
  cm.resetComments({ videoId: 'abcdefghijk' });
  answers.get_comments = () => Promise.reject({ message: 'down' });
  near.fire();
  await until(() => $('.comments-note.error'), 'the error');
  answers.get_comments = { comments: [], next: null, count: '', top: null, newest: null, off: 'Comments are turned off.' };
  near.fire();
  await until(() => $('.comments-note:not(.error)'), 'the off note');
  assert.equal($('#comment-list').textContent, 'Comments are turned off.');
  assert.equal($('#comment-compose').childNodes.length, 0);
});

test('compose signed in: Ctrl+Enter posts, the comment goes first; a reply goes under its comment', async () => {
  signed = true;
  cm.resetComments({ videoId: 'abcdefghijk' });
  answers.get_comments = { comments: [c('a')], next: null, count: '', top: 'T', newest: null, off: null };
  answers.post_comment = (a) => Promise.resolve(a.parent ? 'R9' : 'C9');
  near.fire();
  await until(() => $$('.comment').length === 1, 'the first page');
  assert.equal($('#comments-sort').hidden, true, 'one order only: no sort group');
  const input = $('#comment-compose .compose-input');
  const post = $('#comment-compose .compose-post');
  assert.ok(post.disabled);
  input.value = '  hello  ';
  input.dispatchEvent(new window.Event('input'));
  assert.equal(post.disabled, false);
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  await until(() => $$('.comment').length === 2, 'the posted comment');
  assert.deepEqual(calls.find((x) => x.cmd === 'post_comment').args, { videoId: 'abcdefghijk', text: 'hello', parent: null });
  assert.equal($('.comment .comment-author').textContent, '@ada');
  assert.equal(input.value, '');
  $$('.comment-reply-btn')[1].click();
  const box = $('.compose.reply');
  assert.ok(box);
  box.querySelector('.compose-input').value = 'yes';
  box.querySelector('.compose-input').dispatchEvent(new window.Event('input'));
  box.querySelector('.compose-post').click();
  await until(() => $$('.comment.reply').length === 1, 'the reply');
  assert.equal($('.compose.reply'), null);
  answers.post_comment = () => Promise.reject({ message: "YouTube didn't take the comment." });
  input.value = 'again';
  input.dispatchEvent(new window.Event('input'));
  post.click();
  await until(() => !post.disabled && post.textContent === 'Comment', 'the failed post');
  assert.equal(input.value, 'again');
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(input.value, '');
});
