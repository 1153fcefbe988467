// The sidebar drawn again: a channel row that shows the same keeps its element, one that
// changed (name, the view picked, its new-video count) is built anew, and a redraw that
// changes nothing leaves the list as it was.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, source, video, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const sidebar = await import('../../ui/js/sidebar.js');
const groups = await import('../../ui/js/groups.js');
const library = await import('../../ui/js/library.js');
const { state } = store;

const rows = () => [...document.querySelectorAll('#source-list .src-row')];
const byId = () => new Map(rows().map((r) => [r.dataset.source, r]));

beforeEach(() => {
  freshStore(store);
  groups.init();
  groups.groups.splice(0);
  library.loadLibrary();
  state.view = { type: 'home' };
  state.settings.channelGroupsOn = false;
  state.sources = Array.from({ length: 50 }, (_, i) => source(i + 1));
});

test('unchanged rows keep their elements; changed ones are built anew', () => {
  sidebar.renderSidebar();
  const first = byId();
  assert.equal(first.size, 50);
  const list = document.getElementById('source-list');
  let changes = 0;
  const watch = new window.MutationObserver((m) => { changes += m.length; });
  watch.observe(list, { childList: true });
  sidebar.renderSidebar();
  watch.takeRecords();
  assert.equal(changes, 0, 'nothing changed: the list is left alone');
  for (const [id, r] of byId()) assert.equal(r, first.get(id), id);

  const cases = [
    ['renamed', () => { state.sources[3] = { ...state.sources[3], name: 'Zed renamed' }; }, [state.sources[3].id]],
    ['picked', () => { state.view = { type: 'source', id: state.sources[7].id }; }, [state.sources[7].id]],
    ['new videos counted', () => {
      state.settings.sidebarNewCount = true;
      state.lastVisit = 1;
      state.feeds[state.sources[9].channelId] = { videos: [video('n1', { channelId: state.sources[9].channelId, published: new Date().toISOString() })] };
    }, [state.sources[9].id]],
  ];
  for (const [label, change, changed] of cases) {
    const before = byId();
    change();
    sidebar.renderSidebar();
    const after = byId();
    assert.equal(after.size, 50, label);
    for (const [id, r] of after) {
      if (changed.includes(id)) assert.notEqual(r, before.get(id), label + ': ' + id + ' built anew');
      else assert.equal(r, before.get(id), label + ': ' + id + ' kept');
    }
    assert.ok(after.get(changed[0]).textContent.length > 0);
  }
  assert.ok(after().get(state.sources[7].id).querySelector('.src-btn.active'));
  function after() { return byId(); }
});
