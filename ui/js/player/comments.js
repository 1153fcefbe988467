// The comments under a playing video: a page at a time as the user scrolls near them,
// Top or Newest first, replies on request, and boxes to comment or reply as the
// signed-in account. Off while COMMENTS_ON is false: the section stays hidden and
// nothing is asked. The player mounts the section (with its seek and scroll hooks)
// and calls resetComments for each video it opens.
import { el } from '../dom.js';
import { call, state, COMMENTS_ON, openExternal } from '../store.js';
import { toast } from '../toast.js';
import { account } from '../ports/account.js';
import { setRow, switchFor } from '../settings/rows.js';
import { addSettingsRows } from '../settings/registry.js';

let enabled = COMMENTS_ON;
// For tests: the panel with the constant on.
export function enableComments(on) {
  enabled = !!on;
}

export let comments = null;
let nodes = null;
let hooks = { seek: null, scrollTop: null };
let watchers = [];

function lang() {
  const l = String(globalThis.APP_LANG || 'en');
  return l === 'zh-CN' ? 'zh-CN' : l.split('-')[0];
}

function wanted() {
  return enabled && !!(state.settings && state.settings.showComments);
}

const THUMB = 'M7 11v9H4v-9zm0 0 4-8a2 2 0 0 1 2 2v4h5.5a2 2 0 0 1 2 2.3l-1.2 6.5a2 2 0 0 1-2 1.7H7';

function thumbIcon() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'line-icon');
  const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  p.setAttribute('d', THUMB);
  p.setAttribute('fill', 'none');
  p.setAttribute('stroke', 'currentColor');
  svg.append(p);
  return svg;
}

function webPicture(url) {
  return typeof url === 'string' && /^https:\/\//i.test(url) ? url : '';
}

function avatar(url, name, size) {
  const src = webPicture(url);
  if (src) return el('img', { class: `avatar ${size}`, src, alt: '', referrerpolicy: 'no-referrer', loading: 'lazy' });
  const letter = String(name || '?').replace(/^@/, '').charAt(0).toUpperCase() || '?';
  return el('span', { class: `avatar ${size} letter` }, letter);
}

// Web addresses and times (m:ss, h:mm:ss) become links and seek buttons; the rest stays text.
const PIECES = /(https?:\/\/[^\s]+)|\b((?:(\d{1,2}):)?(\d{1,2}):(\d{2}))\b/g;

export function commentText(text) {
  const out = el('div', { class: 'comment-text' });
  const s = String(text || '');
  let last = 0;
  for (const m of s.matchAll(PIECES)) {
    if (m.index > last) out.append(s.slice(last, m.index));
    if (m[1]) {
      const url = m[1];
      out.append(el('a', { href: url, onclick: (e) => { e.preventDefault(); openExternal(url); } }, url));
    } else {
      const secs = (Number(m[3] || 0) * 3600) + Number(m[4]) * 60 + Number(m[5]);
      out.append(el('button', {
        type: 'button', class: 'comment-ts', title: tr('Play from {0}', m[2]), dataset: { seconds: String(secs) },
        onclick: () => {
          if (typeof hooks.seek !== 'function') return;
          hooks.seek(secs);
          if (typeof hooks.scrollTop === 'function') hooks.scrollTop();
        },
      }, m[2]));
    }
    last = m.index + m[0].length;
  }
  if (last < s.length) out.append(s.slice(last));
  return out;
}

function note(text, error = false) {
  return el('div', { class: error ? 'comments-note error' : 'comments-note' }, text);
}

function repliesLabel(n, shown) {
  const one = n === '1';
  if (shown) return one ? tr('Hide 1 reply') : tr('Hide {0} replies', n);
  return one ? tr('1 reply') : tr('{0} replies', n);
}

export function commentNode(c) {
  const state0 = comments;
  const replies = el('div', { class: 'comment-replies', hidden: true });
  const foot = el('div', { class: 'comment-foot' });
  if (c.likes) foot.append(el('span', { class: 'comment-likes', title: tr('Likes') }, thumbIcon(), String(c.likes)));
  if (!c.isReply && c.id && account.signedIn()) {
    foot.append(el('button', {
      type: 'button', class: 'ghost comment-reply-btn',
      onclick: () => {
        const open = foot.nextElementSibling && foot.nextElementSibling.classList.contains('compose')
          ? foot.nextElementSibling : null;
        if (open) { open.querySelector('.compose-input').focus(); return; }
        const box = composeBox({
          parent: c.id, autofocus: true,
          onPosted: (reply) => {
            box.remove();
            replies.hidden = false;
            replies.prepend(commentNode(reply));
          },
          onCancel: () => box.remove(),
        });
        if (box) foot.after(box);
      },
    }, tr('Reply')));
  }
  if (c.repliesToken && c.replies && c.replies !== '0') {
    let loaded = false;
    let loading = false;
    const btn = el('button', { type: 'button', class: 'ghost comment-replies-btn' }, repliesLabel(String(c.replies), false));
    const loadReplies = async (token, moreBtn) => {
      loading = true;
      const wait = el('div', { class: 'modal-loading comments-loading' }, el('span', { class: 'spinner' }), tr('Loading replies…'));
      replies.append(wait);
      try {
        const page = await call('get_comments', { videoId: state0.videoId, token, lang: lang() });
        if (comments !== state0) return;
        if (moreBtn) moreBtn.remove();
        for (const r of page.comments || []) replies.append(commentNode(r));
        if (page.next) {
          const more = el('button', { type: 'button', class: 'ghost comments-more-replies' }, tr('Show more replies'));
          more.addEventListener('click', () => { if (!loading) loadReplies(page.next, more); });
          replies.append(more);
        }
        loaded = true;
      } catch (err) {
        replies.append(note(tr("Couldn't load the replies: {0}", err && err.message ? err.message : String(err)), true));
      } finally {
        wait.remove();
        loading = false;
      }
    };
    btn.addEventListener('click', () => {
      const show = replies.hidden;
      replies.hidden = !show;
      btn.textContent = repliesLabel(String(c.replies), show);
      if (show && !loaded && !loading) {
        for (const n of [...replies.querySelectorAll('.comments-note.error')]) n.remove();
        loadReplies(c.repliesToken, null);
      }
    });
    foot.append(btn);
  }
  const author = el('span', {
    class: c.isCreator ? 'comment-author creator' : 'comment-author',
    title: c.isCreator ? tr("The video's channel") : null,
  }, String(c.author || ''));
  return el('article', { class: c.isReply ? 'comment reply' : 'comment' },
    avatar(c.avatar, c.author, 'sm'),
    el('div', { class: 'comment-body' },
      el('div', { class: 'comment-head' }, author, el('span', { class: 'comment-time' }, String(c.published || ''))),
      commentText(c.text),
      foot,
      replies));
}

// A box to write a comment (no parent) or a reply; null for a reply while signed out.
export function composeBox({ parent = null, onPosted = () => {}, onCancel = () => {}, autofocus = false } = {}) {
  if (!account.signedIn()) {
    if (parent) return null;
    return el('div', { class: 'compose-signin' }, tr('Sign in to YouTube to comment.'), ' ',
      el('button', { type: 'button', class: 'primary', onclick: () => account.signIn() }, tr('Sign in')));
  }
  const me = account.profile();
  const name = (me && (me.name || me.handle)) || account.accountName() || tr('You');
  const input = el('textarea', {
    class: 'compose-input', rows: 1, maxlength: 10000,
    placeholder: parent ? tr('Add a reply…') : tr('Add a comment…'),
  });
  const post = el('button', { type: 'button', class: 'primary compose-post', disabled: true }, parent ? tr('Reply') : tr('Comment'));
  const cancel = el('button', { type: 'button', class: 'ghost compose-cancel' }, tr('Cancel'));
  const actions = el('div', { class: 'compose-actions', hidden: !parent }, cancel, post);
  const form = el('div', { class: parent ? 'compose reply' : 'compose' },
    avatar(me && me.photo, name, 'sm'), el('div', { class: 'compose-main' }, input, actions));
  const grow = () => {
    input.style.height = 'auto';
    if (input.scrollHeight) input.style.height = input.scrollHeight + 'px';
  };
  const reset = () => {
    input.value = '';
    grow();
    post.disabled = true;
    if (!parent) actions.hidden = true;
    input.blur();
  };
  const doCancel = () => {
    reset();
    onCancel();
  };
  const doPost = async () => {
    const text = input.value.trim();
    if (!text || post.disabled) return;
    const state0 = comments;
    const label = post.textContent;
    post.disabled = true;
    post.textContent = tr('Posting…');
    input.disabled = true;
    try {
      const id = await call('post_comment', { videoId: state0 && state0.videoId, text, parent });
      if (comments !== state0) return;
      onPosted({
        id, author: (me && (me.handle || me.name)) || tr('You'), authorChannelId: '', avatar: (me && me.photo) || '',
        text, published: tr('just now'), likes: '', replies: '0', repliesToken: null, isCreator: false, isReply: !!parent,
      });
      reset();
      toast(parent ? tr('Reply posted') : tr('Comment posted'));
    } catch (err) {
      toast(err && err.message ? err.message : String(err));
      post.disabled = !input.value.trim();
    } finally {
      input.disabled = false;
      post.textContent = label;
    }
  };
  input.addEventListener('focus', () => { actions.hidden = false; });
  input.addEventListener('input', () => {
    post.disabled = !input.value.trim();
    grow();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.ctrlKey) {
      e.preventDefault();
      doPost();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      doCancel();
    }
  });
  cancel.addEventListener('click', doCancel);
  post.addEventListener('click', doPost);
  if (autofocus) setTimeout(() => input.focus(), 0);
  return form;
}

function setOrder(order) {
  for (const b of nodes.sort.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.order === order));
}

export async function loadComments(token = null, replace = false) {
  const s = comments;
  if (!s || !nodes || s.loading || nodes.section.hidden) return;
  s.started = true;
  s.loading = true;
  let wait;
  if (replace) {
    wait = el('span', { class: 'spinner comments-sort-wait' });
    nodes.sort.before(wait);
    nodes.list.classList.add('reloading');
  } else {
    nodes.more.hidden = true;
    wait = el('div', { class: 'modal-loading comments-loading' }, el('span', { class: 'spinner' }), tr('Loading comments…'));
    nodes.list.append(wait);
  }
  try {
    const page = await call('get_comments', { videoId: s.videoId, token, lang: lang() });
    if (comments !== s) return;
    if (replace) nodes.list.replaceChildren();
    nodes.more.hidden = true;
    if (page.off) {
      nodes.list.replaceChildren(note(String(page.off)));
      nodes.compose.replaceChildren();
      return;
    }
    if (!token) {
      const box = composeBox({
        onPosted: (c) => {
          for (const n of [...nodes.list.querySelectorAll(':scope > .comments-note')]) n.remove();
          nodes.list.prepend(commentNode(c));
        },
      });
      nodes.compose.replaceChildren(...(box ? [box] : []));
      s.top = page.top || null;
      s.newest = page.newest || null;
      nodes.heading.textContent = page.count ? tr('Comments · {0}', page.count) : tr('Comments');
      nodes.sort.hidden = !(s.top && s.newest);
      setOrder(s.order);
    }
    s.next = page.next || null;
    for (const c of page.comments || []) nodes.list.append(commentNode(c));
    if (!nodes.list.querySelector('.comment')) nodes.list.append(note(tr('No comments yet.')));
    nodes.more.hidden = !s.next;
  } catch (err) {
    if (comments !== s) return;
    nodes.list.append(note(tr("Couldn't load the comments: {0}", err && err.message ? err.message : String(err)), true));
    if (!token) s.started = false;
    else {
      s.stalled = true;
      nodes.more.hidden = false;
    }
  } finally {
    wait.remove();
    nodes.list.classList.remove('reloading');
    if (comments === s) s.loading = false;
  }
}

function build() {
  const heading = el('h3', { id: 'comments-heading' }, tr('Comments'));
  const sort = el('div', { id: 'comments-sort', class: 'seg comments-sort', hidden: true },
    el('button', { type: 'button', dataset: { order: 'top' }, 'aria-pressed': 'true' }, tr('Top')),
    el('button', { type: 'button', dataset: { order: 'newest' }, 'aria-pressed': 'false' }, tr('Newest')));
  const compose = el('div', { id: 'comment-compose' });
  const list = el('div', { id: 'comment-list' });
  const more = el('button', { type: 'button', id: 'comments-more', class: 'ghost comments-more', hidden: true }, tr('Show more comments'));
  const section = el('section', { id: 'comments', class: 'comments', hidden: true },
    el('div', { class: 'comments-head' }, heading, sort), compose, list, more);
  sort.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-order]');
    const s = comments;
    if (!b || !s || s.loading || b.dataset.order === s.order) return;
    const token = s[b.dataset.order];
    if (!token) return;
    s.order = b.dataset.order;
    setOrder(s.order);
    loadComments(token, true);
  });
  more.addEventListener('click', () => {
    if (!comments || !comments.next) return;
    comments.stalled = false;
    loadComments(comments.next);
  });
  return { section, heading, sort, compose, list, more };
}

// Puts the section into the player (after its queue); scroller is the player's scrolling area.
export function mountComments(parent, { scroller = null, seek = null, scrollTop = null } = {}) {
  for (const w of watchers) w.disconnect();
  watchers = [];
  nodes = build();
  hooks = { seek, scrollTop };
  parent.append(nodes.section);
  const IO = globalThis.IntersectionObserver;
  if (IO) {
    const near = new IO((entries) => {
      if (entries.some((e) => e.isIntersecting) && comments && !comments.started) loadComments();
    }, { root: scroller, rootMargin: '400px' });
    near.observe(nodes.section);
    const further = new IO((entries) => {
      const s = comments;
      if (entries.some((e) => e.isIntersecting) && s && s.next && !s.loading && !s.stalled) loadComments(s.next);
    }, { root: scroller, rootMargin: '600px' });
    further.observe(nodes.more);
    watchers = [near, further];
  }
  return nodes.section;
}

export function resetComments(video) {
  comments = video ? {
    videoId: video.videoId, top: null, newest: null, order: 'top', next: null, started: false, loading: false, stalled: false,
  } : null;
  if (!nodes) return;
  nodes.section.hidden = !(wanted() && comments);
  nodes.heading.textContent = tr('Comments');
  nodes.sort.hidden = true;
  nodes.list.replaceChildren();
  nodes.compose.replaceChildren();
  nodes.more.hidden = true;
}

// The settings changed: shown only with the constant, the setting and a video open.
export function commentsSettingsChanged() {
  if (nodes) nodes.section.hidden = !(wanted() && comments);
}

// The user's switch in Playback, offered only while comments are on.
export function commentsSettingsRow() {
  if (!enabled) return null;
  return setRow(tr('Comments'), tr("Show a video's comments under its description, Top or Newest first."),
    switchFor('showComments', tr('Comments'), () => commentsSettingsChanged()));
}

addSettingsRows('playback-top', { id: 'comments', order: 1100, build: commentsSettingsRow });
