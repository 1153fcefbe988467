"""The channel feed pages in the real app against the fake YouTube: following a
channel by its @handle link, its tabs, orders, search and Load more, the duplicate
link, dragging one channel onto another into a group, saving a video to a new
playlist that outlives a restart, and removing a channel.

Screenshots of a channel page and of the sidebar go to tests/e2e/out/. A last test
prints measurements (not asserted): drawing "All videos" with 100 channels of 30
videos each, and frame times while dragging a row in a 500-row playlist.
"""

import os
import statistics
import time
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources

# Page helpers: the app's own modules, reached by their addresses in the page.
MODULES = """
const store = await import('/js/store.js');
const views = await import('/js/views.js');
const lists = await import('/js/lists.js');
"""


def titles(app):
    return app.eval("return [...document.querySelectorAll('#content .card .card-title')].map((b) => b.textContent);")


def screen_point(desk, app, selector, fx=0.5, fy=0.5):
    """Screen coordinates of a point inside the element (fractions of its box)."""
    wid = desk.windows_named("Quillmoor")[0]
    wx, wy, _, _ = desk.geometry(wid)
    r = app.eval("""const r = document.querySelector(args[0]).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""", selector)
    return int(wx + r[0] + r[2] * fx), int(wy + r[1] + r[3] * fy)


def drag(desk, start, end, steps=12):
    desk.xdotool("mousemove", *start)
    time.sleep(0.1)
    desk.xdotool("mousedown", 1)
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        desk.xdotool("mousemove", x, y)
        time.sleep(0.03)
    time.sleep(0.1)
    desk.xdotool("mouseup", 1)


def click(desk, point):
    desk.xdotool("mousemove", *point)
    time.sleep(0.05)
    desk.xdotool("click", 1)


class FeedPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.yt = FakeYouTube(3, videos=45)

    @classmethod
    def tearDownClass(cls):
        cls.yt.close()

    def add_link(self, app, link):
        app.eval("""const i = document.getElementById('add-input'); i.value = args[0];
            document.getElementById('add-form').requestSubmit(); return true;""", link)

    def test_follow_by_handle_tabs_orders_search_and_more(self):
        _, cid, handle = self.yt.channels[0]
        with Desktop() as desk, QmApp(desk, env=self.yt.env()) as app:
            app.wait("document.readyState === 'complete'")
            wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
            app.wait("document.querySelector('#content .empty') !== null", what="the welcome page")
            self.add_link(app, f"https://www.youtube.com/{handle}")
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60, what="the channel's videos")
            first = titles(app)
            self.assertIn("Video 0 of channel 0", first)
            self.assertEqual(app.eval("return document.getElementById('add-input').value"), "")
            view = app.eval("return JSON.parse(localStorage.getItem('view'))")
            self.assertEqual(view, {"type": "source", "id": "yt:" + cid, "tab": "videos"})
            # The channel's name came from its page and stands as text, "&" and all.
            self.assertEqual(app.eval("return document.querySelector('#source-list .src-name').textContent"),
                             "Channel 0 & Friends")
            app.page_screenshot(os.path.join(OUT_DIR, "feeds-channel-page.png"))

            # Load more appends the next page without repeating any video.
            app.wait("document.querySelector('#content .load-more') !== null", what="the Load more button")
            before = len(titles(app))
            app.eval("document.querySelector('#content .load-more').click(); return 1")
            app.wait(f"document.querySelectorAll('#content .card').length > {before}", timeout=60, what="the next page")
            after = titles(app)
            self.assertEqual(after[:before], first[:before])
            self.assertEqual(len(after), len(set(after)))
            self.assertTrue(any("Video 40 of channel 0" == t for t in after))

            # The same link again opens the same channel and follows nothing new.
            app.eval("document.querySelector('.tab:nth-child(2)').click(); return 1")  # Shorts
            self.add_link(app, f"https://www.youtube.com/{handle}")
            app.wait("JSON.parse(localStorage.getItem('view')).tab === 'videos'", timeout=60, what="the channel again")
            self.assertEqual(app.eval("return document.querySelectorAll('#source-list .src-row').length"), 1)
            self.assertEqual(app.eval("return document.getElementById('add-input').value"), "")
            self.assertFalse(app.eval("return document.getElementById('add-form').classList.contains('error')"))

            # Shorts, Live and Playlists tabs load their lists.
            def open_tab(label):
                app.eval("""const t = [...document.querySelectorAll('.tab')].find((b) => b.textContent === args[0]);
                    t.click(); return 1;""", label)

            open_tab("Shorts")
            app.wait("document.querySelectorAll('#content .card.short').length > 0", timeout=60, what="Shorts")
            open_tab("Live")
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60, what="streams")
            self.assertTrue(all(t.startswith("Stream") for t in titles(app)))
            open_tab("Playlists")
            app.wait("document.querySelectorAll('#content .playlist-card').length > 0", timeout=60, what="playlists")
            app.eval("document.querySelector('#content .playlist-card .card-title').click(); return 1")
            app.wait("document.querySelector('#content .pl-header') && document.querySelectorAll('#content .v-row').length > 0",
                     timeout=30, what="a playlist's videos")

            # An order and a search get their own answers.
            open_tab("Videos")
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60)
            latest_first = titles(app)[0]
            app.eval("[...document.querySelectorAll('.segmented button')].find((b) => b.textContent === 'Oldest').click(); return 1")
            app.wait("JSON.parse(localStorage.getItem('view')).sort === 'oldest'")
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60, what="the oldest videos")
            oldest_first = titles(app)[0]
            self.assertNotEqual(oldest_first, latest_first)
            self.assertEqual(oldest_first, "Video 44 of channel 0")
            app.eval("""const f = document.querySelector('.search-input'); f.focus(); f.value = 'Video 3';
                f.dispatchEvent(new Event('input')); f.form.requestSubmit(); return 1;""")
            app.wait("JSON.parse(localStorage.getItem('view')).q === 'Video 3'")
            app.wait("document.querySelectorAll('#content .card').length > 0 || document.querySelector('#content .empty')",
                     timeout=30, what="search results")
            found = titles(app)
            self.assertTrue(found, "the search answered nothing")
            self.assertTrue(all("3" in t for t in found), found)
            # The search box kept the focus through the redraws.
            self.assertEqual(app.eval("return document.activeElement && document.activeElement.className"), "search-input")

    def test_group_by_drag_playlist_survives_restart_and_removal(self):
        chans = self.yt.channels[:2]
        with Desktop() as desk:
            write_sources(desk, chans)
            with QmApp(desk, env=self.yt.env()) as app:
                app.wait("document.querySelectorAll('#source-list .src-row').length === 2", timeout=60)
                wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
                app.eval(MODULES + """
                    const sidebar = await import('/js/sidebar.js');
                    store.state.settings.channelGroupsOn = true;
                    store.store.set('settings', store.state.settings);
                    views.render(); return 1;""")
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60, what="the first channel's videos")
                # Drag the second channel onto the middle of the first.
                start = screen_point(desk, app, "#source-list li.src-row:nth-child(2) .src-btn", 0.3, 0.5)
                end = screen_point(desk, app, "#source-list li.src-row:nth-child(1) .src-btn", 0.5, 0.5)
                drag(desk, start, end)
                app.wait("JSON.parse(localStorage.getItem('channel-groups') || '[]').length === 1", timeout=60,
                         what="the new group")
                group = app.eval("return JSON.parse(localStorage.getItem('channel-groups'))[0]")
                self.assertEqual(group["name"], "Group 1")
                self.assertEqual(group["ids"], ["yt:" + chans[0][1], "yt:" + chans[1][1]])
                rows = app.eval("""return [...document.querySelectorAll('#source-list > li')].map((li) => li.className);""")
                self.assertEqual(rows, ["group-head", "src-row in-group", "src-row in-group"])
                app.page_screenshot(os.path.join(OUT_DIR, "feeds-sidebar-group.png"))
                desk.screenshot(os.path.join(OUT_DIR, "feeds-sidebar-screen.png"))

                # Save the first video to a new playlist through the Save to pop-up.
                app.eval("document.querySelector('#content .card .save-btn').click(); return 1")
                app.wait("document.querySelector('.save-menu input') !== null")
                click(desk, screen_point(desk, app, ".save-menu input"))
                desk.xdotool("type", "--delay", "20", "Keepers")
                desk.xdotool("key", "Return")
                app.wait("[...document.querySelectorAll('#list-list .src-name')].some((n) => n.textContent === 'Keepers')",
                         timeout=10, what="the new playlist in the sidebar")
                saved_id = app.eval("return document.querySelector('#content .card').dataset.video")
                desk.xdotool("key", "Escape")

            # After a restart the list and its video are still there.
            with QmApp(desk, env=self.yt.env()) as app:
                app.wait("[...document.querySelectorAll('#list-list .src-name')].some((n) => n.textContent === 'Keepers')",
                         timeout=30, what="the playlist after the restart")
                lib = app.eval("return JSON.parse(localStorage.getItem('library'))")
                keepers = [l for l in lib["lists"] if l["name"] == "Keepers"]
                self.assertEqual(len(keepers), 1)
                self.assertEqual([e["video"]["videoId"] for e in keepers[0]["videos"]], [saved_id])
                app.eval("[...document.querySelectorAll('#list-list .pl-btn')].find((b) => b.textContent === 'Keepers').click(); return 1")
                app.wait(f"document.querySelector('#content .v-row[data-video=\"{saved_id}\"]') !== null")

                # Remove the second channel with its row's ×, confirmed.
                wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
                target = "#source-list li.src-row:nth-child(3)"
                name = app.eval(f"return document.querySelector('{target} .src-name').textContent")
                # Its × icon is made once the pointer has been over the row, the only time it shows.
                self.assertIsNone(app.eval(f"return document.querySelector('{target} .src-remove svg')"))
                desk.xdotool("mousemove", *screen_point(desk, app, target + " .src-btn"))
                # The row's × shows only while the pointer is over the row.
                app.wait(f"document.querySelector('{target} .src-remove').getBoundingClientRect().width > 0 && "
                         f"document.querySelector('{target} .src-remove svg').getBoundingClientRect().width > 0",
                         what="the row's remove button with its icon")
                click(desk, screen_point(desk, app, target + " .src-remove"))
                app.wait("document.getElementById('confirm-modal').open")
                click(desk, screen_point(desk, app, "#confirm-ok"))
                app.wait("document.querySelectorAll('#source-list .src-row').length === 1", timeout=60, what="the removal")
                left = app.eval("return [...document.querySelectorAll('#source-list .src-name')].map((n) => n.textContent)")
                self.assertNotIn(name, left)
                listed = app.eval("return (await __QM__.invoke('list_sources', {})).map((s) => s.name)")
                self.assertNotIn(name, listed)
                # The group kept the channel that is still followed.
                self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('channel-groups'))[0].ids.length"), 1)


    def test_second_plus_press_keeps_the_open_name_box(self):
        with Desktop() as desk:
            write_sources(desk, self.yt.channels[:1])
            with QmApp(desk, env=self.yt.env()) as app:
                app.wait("document.querySelectorAll('#source-list .src-row').length === 1", timeout=60)
                wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
                app.eval(MODULES + """store.state.settings.channelGroupsOn = true; views.render(); return 1""")
                for button, box in (("#new-list-btn", "#list-list .name-box"), ("#new-group-btn", "#source-list .name-box")):
                    click(desk, screen_point(desk, app, button))
                    app.wait(f"document.activeElement === document.querySelector('{box}')", what="the name box")
                    desk.xdotool("type", "--delay", "20", "Half")
                    app.wait(f"document.querySelector('{box}').value === 'Half'", what="the name typed")
                    # The second press is looked at once the page has had it (the window's own
                    # listener sees it first, in the same turn as the button's).
                    app.eval("window.__pressed = 0; window.addEventListener('click', () => { window.__pressed++; }, true); return 1")
                    click(desk, screen_point(desk, app, button))
                    app.wait("window.__pressed > 0", what="the second press")
                    state = app.eval(f"""const b = document.querySelector('{box}');
                        return [document.querySelectorAll('{box}').length, b && b.value, document.activeElement === b];""")
                    self.assertEqual(state, [1, "Half", True], button)
                    desk.xdotool("key", "Escape")
                    app.wait(f"document.querySelector('{box}') === null", what="the box closed")
                lists = app.eval("return JSON.parse(localStorage.getItem('library')).lists.map((l) => l.name)")
                self.assertEqual(lists, ["Saved"])
                self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('channel-groups') || '[]').length"), 0)

class Measurements(unittest.TestCase):
    def test_print_draw_and_drag_times(self):
        yt = FakeYouTube(100, videos=30)
        try:
            with Desktop() as desk:
                write_sources(desk, yt.channels)
                with QmApp(desk, env=yt.env()) as app:
                    app.wait("document.querySelectorAll('#source-list .src-row').length === 100", timeout=60)
                    wait_until(lambda: app.eval(MODULES + """
                        return Object.keys(store.state.feeds).length === 100;"""), timeout=120, interval=0.5,
                               what="100 feeds")
                    times = app.eval(MODULES + """
                        store.state.settings.showAll = true;
                        views.setView({ type: 'all' });
                        const out = [];
                        for (let i = 0; i < 7; i++) {
                          const t0 = performance.now();
                          views.render();
                          document.getElementById('content').getBoundingClientRect();
                          out.push(performance.now() - t0);
                        }
                        return { times: out, cards: document.querySelectorAll('#content .card').length };""")
                    print(f"\nAll videos, 100 channels x 30 videos: {times['cards']} cards, "
                          f"render median {statistics.median(times['times']):.1f} ms "
                          f"(runs: {', '.join(f'{t:.1f}' for t in times['times'])})")

                    # A 500-row own playlist, dragged by a real pointer while frames are timed.
                    app.eval(MODULES + """
                        const library = await import('/js/library.js');
                        const list = library.createList('Big');
                        const all = Object.values(store.state.feeds).flatMap((p) => p.videos).slice(0, 500);
                        for (const v of all) list.videos.push({ video: v, channelName: '', added: Date.now() });
                        library.saveLibrary();
                        views.setView({ type: 'playlist', id: list.id });
                        return list.videos.length;""")
                    # A list this long is drawn in a window: its first rows are in the page.
                    app.wait("document.querySelectorAll('#content .v-row').length >= 10")
                    wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
                    app.eval("""window.__frames = []; let last = performance.now();
                        const tick = (t) => { window.__frames.push(t - last); last = t; if (window.__frames.length < 400) requestAnimationFrame(tick); };
                        requestAnimationFrame(tick); return 1;""")
                    order = "return JSON.parse(localStorage.getItem('library')).lists.find((l) => l.name === 'Big').videos.map((e) => e.video.videoId)"
                    before = app.eval(order)
                    start = screen_point(desk, app, "#content .v-row[data-index=\"1\"] .v-main")
                    # Down by a little over two rows, staying inside the window.
                    drag(desk, start, (start[0], start[1] + 250), steps=40)
                    # The drop is the page's to handle after the release: the new order is waited for.
                    after = wait_until(lambda: (lambda o: o if o != before else None)(app.eval(order)), timeout=30,
                                       what="the list's new order")
                    frames = app.eval("return window.__frames.slice(5)")
                    # Composited, the page may draw only a few frames while the pointer drags.
                    timing = (f"median {statistics.median(frames):.1f} ms, 95th percentile "
                              f"{sorted(frames)[int(len(frames) * 0.95)]:.1f} ms, worst {max(frames):.1f} ms"
                              if frames else "too few to time")
                    print(f"Dragging a row in a 500-row list: {len(frames)} frames, {timing}; "
                          f"the row moved from place 2 to place {after.index(before[1]) + 1}")
                    self.assertNotEqual(before, after)
                    self.assertEqual(sorted(before), sorted(after))
        finally:
            yt.close()


if __name__ == "__main__":
    unittest.main()
