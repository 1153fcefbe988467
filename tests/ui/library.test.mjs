import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makePage, source, video, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const library = await import('../../ui/js/library.js');
const savemenu = await import('../../ui/js/savemenu.js');
const playlist = await import('../../ui/js/playlist.js');
await import('../../ui/js/views.js');
const { provide: provideDownloads } = await import('../../ui/js/ports/downloads.js');
const { provide: providePlayer } = await import('../../ui/js/ports/player.js');
const { provideRecordLogic } = await import('../../ui/js/downloads/records.js');
provideRecordLogic();
const { state } = store;

beforeEach(() => {
  freshStore(store);
  state.view = { type: 'home' };
});

describe('library repair', () => {
  const cases = [
    ['no library at all', undefined, [{ id: 'saved', name: 'Saved', default: true, n: 0 }]],
    ['text that is not JSON', '{oops', [{ id: 'saved', name: 'Saved', default: true, n: 0 }]],
    ['lists without an id or a videos array are dropped', { lists: [{ id: '', videos: [] }, { id: 'a', videos: 'x' }, { id: 'b', name: 'B', videos: [] }] },
      [{ id: 'saved', name: 'Saved', default: true, n: 0 }, { id: 'b', name: 'B', n: 0 }]],
    ['a list named " SAVED " is adopted, moved first and keeps its name and videos',
      { lists: [{ id: 'x', name: 'Mine', videos: [], default: false }, { id: 'y', name: ' SAVED ', videos: [{ video: { videoId: 'v' } }] }] },
      [{ id: 'y', name: ' SAVED ', default: true, n: 1 }, { id: 'x', name: 'Mine', n: 0 }]],
    ['two lists marked default: the first stays', { lists: [{ id: 'p', name: 'P', videos: [], default: true }, { id: 'q', name: 'Q', videos: [], default: true }] },
      [{ id: 'p', name: 'P', default: true, n: 0 }, { id: 'q', name: 'Q', n: 0 }]],
    ['the id "saved" wins over the name', { lists: [{ id: 'n', name: 'saved', videos: [] }, { id: 'saved', name: 'Old', videos: [] }] },
      [{ id: 'saved', name: 'Old', default: true, n: 0 }, { id: 'n', name: 'saved', n: 0 }]],
  ];
  for (const [name, raw, want] of cases) {
    test(name, () => {
      if (raw !== undefined) localStorage.setItem('library', typeof raw === 'string' ? raw : JSON.stringify(raw));
      library.loadLibrary();
      const shape = (l) => ({ id: l.id, name: l.name, ...(l.default ? { default: true } : {}), n: l.videos.length });
      assert.deepEqual(library.library.lists.map(shape), want);
      // Written back at once.
      assert.deepEqual(JSON.parse(localStorage.getItem('library')).lists.map(shape), want);
    });
  }
});

function withList(entries, extra = {}) {
  library.loadLibrary();
  const list = { id: 'pl1', name: 'L', created: 1, videos: entries, ...extra };
  library.library.lists.push(list);
  return list;
}

const entry = (id, published, added) => ({ video: video(id, { published }), channelName: '', ...(added === undefined ? {} : { added }) });

describe('listEntries', () => {
  const entries = () => [
    entry('a', '2026-01-03T00:00:00+00:00', 30),
    entry('b', '', 10),
    entry('c', '2026-01-05T00:00:00+00:00'),
    entry('d', '2026-01-03T00:00:00+00:00', 30),
  ];
  const cases = [
    [undefined, ['a', 'b', 'c', 'd']],
    ['bogus', ['a', 'b', 'c', 'd']],
    ['uploaded', ['c', 'a', 'd', 'b']],
    ['newest', ['a', 'd', 'b', 'c']],
    ['oldest', ['b', 'a', 'd', 'c']],
  ];
  for (const [sort, want] of cases) {
    test(String(sort), () => {
      const list = withList(entries(), sort ? { sort } : {});
      assert.deepEqual(library.listEntries(list).map((e) => e.video.title.slice(6)), want);
      assert.deepEqual(list.videos.map((e) => e.video.title.slice(6)), ['a', 'b', 'c', 'd']);
    });
  }
});

describe('changing lists', () => {
  test('moveInList moves within the stored order and saves; equal or missing positions do nothing', () => {
    const list = withList([entry('a'), entry('b'), entry('c')]);
    library.moveInList(list, 0, 2);
    assert.deepEqual(list.videos.map((e) => e.video.title), ['Video b', 'Video c', 'Video a']);
    assert.deepEqual(JSON.parse(localStorage.getItem('library')).lists[1].videos.map((e) => e.video.title), ['Video b', 'Video c', 'Video a']);
    localStorage.setItem('library', 'marker');
    library.moveInList(list, 1, 1);
    library.moveInList(list, 7, 0);
    assert.equal(localStorage.getItem('library'), 'marker');
  });

  test('toggleInList adds the ten fields and the channel name, and takes it out again', () => {
    library.loadLibrary();
    const s = source(1);
    state.sources = [s];
    const list = library.createList('  ' + 'n'.repeat(100));
    assert.equal(list.name.length, 80);
    assert.match(list.id, /^pl[0-9a-z]+$/);
    const v = video('x', { channelId: s.channelId, live: 'now', extra: 1 });
    assert.equal(library.toggleInList(list, v, null), true);
    assert.deepEqual(Object.keys(list.videos[0].video).sort(), ['channelId', 'duration', 'isShort', 'link', 'membersOnly', 'published', 'thumbnail', 'title', 'videoId', 'views']);
    assert.equal(list.videos[0].channelName, 'Channel 1');
    assert.equal(library.isSavedAnywhere(v.videoId), true);
    assert.equal(library.toggleInList(list, v, null), false);
    assert.equal(library.isSavedAnywhere(v.videoId), false);
  });

  test('a write over the store quota is reported and the saved library stays as it was', () => {
    const list = withList([entry('a')]);
    library.saveLibrary();
    const before = localStorage.getItem('library');
    const real = Object.getPrototypeOf(localStorage).setItem;
    Object.getPrototypeOf(localStorage).setItem = function (k, v) {
      if (k === 'library') throw new window.DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return real.call(this, k, v);
    };
    try {
      library.setListCover(list, { image: 'data:image/jpeg;base64,' + 'A'.repeat(1000) });
    } finally {
      Object.getPrototypeOf(localStorage).setItem = real;
    }
    assert.equal(localStorage.getItem('library'), before);
    assert.equal(library.listById('pl1').cover, undefined);
    assert.match(document.getElementById('toast').textContent, /^Couldn't save your playlists/);
  });

  test('a cover video removed from the list falls back to the first video', () => {
    const list = withList([entry('a'), entry('b')], { cover: { videoId: 'b__________' } });
    assert.equal(library.listCover(list).video.title, 'Video b');
    list.videos.pop();
    assert.equal(library.listCover(list).video.title, 'Video a');
    list.cover = { image: 'data:image/jpeg;base64,AAAA' };
    assert.deepEqual(library.listCover(list), { image: 'data:image/jpeg;base64,AAAA' });
    // A stored cover that is not a picture the page made is not shown.
    list.cover = { image: 'http://elsewhere.example/p.jpg' };
    assert.equal(library.listCover(list).video.title, 'Video a');
  });

  test('a wide picture keeps its middle 16:9 part', () => {
    const r = library.coverRect(4000, 1000);
    assert.equal(r.height, 360);
    assert.equal(Math.round(r.width), 1440);
    assert.equal(Math.round(r.x), -400);
    // The part on the canvas is 640/1440 of the width: 1778 of 4000 pixels, centred.
    assert.equal(Math.round(4000 * 640 / r.width), 1778);
  });

  test('a list written by the other window is taken over', () => {
    library.loadLibrary();
    const lists2 = [{ id: 'saved', name: 'Saved', default: true, videos: [] }, { id: 'o', name: 'Other', videos: [] }];
    library.onLibraryStorage({ key: 'library', newValue: JSON.stringify({ lists: lists2 }) });
    assert.deepEqual(library.library.lists.map((l) => l.id), ['saved', 'o']);
    library.onLibraryStorage({ key: 'library', newValue: '{bad' });
    library.onLibraryStorage({ key: 'library', newValue: '{"lists":5}' });
    assert.deepEqual(library.library.lists.map((l) => l.id), ['saved', 'o']);
  });

  test('the counts line', () => {
    const list = withList([entry('a'), entry('b'), entry('c')]);
    provideDownloads({ haveDownload: (id) => id === 'a__________' });
    provideDownloads({ records: () => new Map(Object.entries({ 1: { videoId: 'b__________', status: 'queued' }, 2: { videoId: 'c__________', status: 'failed' } })) });
    assert.equal(library.playlistMeta(list), '3 videos · 1 downloaded · 1 downloading');
    list.videos.splice(1);
    assert.equal(library.playlistMeta(list), '1 video · 1 downloaded');
  });

  test('renaming keeps a changed, non-empty name once; the default list renamed to its shown text stays "Saved"', () => {
    library.loadLibrary();
    const def = library.library.lists[0];
    state.view = { type: 'playlist', id: 'saved' };
    playlist.renameList(def);
    let f = document.querySelector('.title-input');
    f.value = ' Saved ';
    f.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    assert.equal(def.name, 'Saved');
    playlist.renameList(def);
    f = document.querySelector('.title-input');
    f.value = 'Later';
    f.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    f.dispatchEvent(new window.FocusEvent('blur'));
    assert.equal(def.name, 'Later');
    playlist.renameList(def);
    f = document.querySelector('.title-input');
    f.value = '';
    f.dispatchEvent(new window.FocusEvent('blur'));
    assert.equal(def.name, 'Later');
  });
});

describe('the Save to pop-up', () => {
  test('placement keeps 8 px inside the window and flips above when there is no room below', () => {
    const a = { left: 900, right: 990, top: 700, bottom: 730 };
    assert.deepEqual(savemenu.savePlace(a, { width: 248, height: 200 }, { width: 1000, height: 800 }), { left: 742, top: 494, below: false });
    assert.deepEqual(savemenu.savePlace({ left: 0, right: 40, top: 10, bottom: 40 }, { width: 248, height: 200 }, { width: 1000, height: 800 }), { left: 8, top: 46, below: true });
  });

  test('the bookmark button draws its icons at the size and colour of its style sheet', () => {
    const sheet = document.createElement('style');
    sheet.textContent = readFileSync(new URL('../../ui/css/library.css', import.meta.url), 'utf8');
    document.head.append(sheet);
    const b = savemenu.saveButton(video('q'), null);
    document.body.append(b);
    for (const icon of b.querySelectorAll('svg')) {
      const cs = getComputedStyle(icon);
      assert.equal(cs.width, '20px', icon.getAttribute('class'));
      assert.equal(cs.fill.toLowerCase(), 'currentcolor', icon.getAttribute('class'));
    }
    b.remove();
    sheet.remove();
  });

  test('a second click on its button closes it; Escape closes it', () => {
    library.loadLibrary();
    const v = video('q');
    const b = savemenu.saveButton(v, null);
    document.body.append(b);
    b.click();
    assert.ok(document.querySelector('.save-menu'));
    assert.ok(b.classList.contains('menu-open'));
    b.click();
    assert.equal(document.querySelector('.save-menu'), null);
    b.click();
    window.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(document.querySelector('.save-menu'), null);
    assert.equal(savemenu.closeSaveMenu, null);
  });

  test('a new list from the pop-up holds the video and every bookmark of it lights up', () => {
    library.loadLibrary();
    const v = video('q');
    const b = savemenu.saveButton(v, null);
    const other = savemenu.saveButton(v, null);
    document.body.append(b, other);
    b.click();
    const field = document.querySelector('.save-menu input');
    field.value = 'Fresh';
    document.querySelector('.save-menu form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    const made = library.library.lists.find((l) => l.name === 'Fresh');
    assert.ok(library.inList(made, v.videoId));
    assert.ok(other.classList.contains('on'));
    b.click();
  });
});

describe('the playing queue follows its list', () => {
  test('removing the playing video: the items follow the list and the next one comes after it', () => {
    const list = withList([entry('a'), entry('b'), entry('c')]);
    const q = { listId: list.id, items: list.videos.map((e) => ({ video: e.video })), index: 1, order: [2, 0, 1] };
    let playing = list.videos[1].video;
    let painted = 0;
    providePlayer({
      queue: () => q,
      playing: () => playing,
      listQueue: (l) => ({ items: library.listEntries(l).map((e) => ({ video: e.video })) }),
      paintQueue: () => { painted++; },
    });
    try {
      library.toggleInList(list, playing, null);
      assert.deepEqual(q.items.map((i) => i.video.title), ['Video a', 'Video c']);
      assert.equal(q.order, null);
      // Index 0 is the video before the removed one, so "next" plays c.
      assert.equal(q.index, 0);
      assert.equal(painted, 1);
      // Reordering while c plays keeps the index on c.
      playing = list.videos[1].video;
      q.index = 1;
      library.moveInList(list, 1, 0);
      assert.equal(q.index, 0);
      assert.equal(q.items[0].video.title, 'Video c');
    } finally {
      providePlayer({ queue: null, playing: null, listQueue: null, paintQueue: null });
    }
  });
});
