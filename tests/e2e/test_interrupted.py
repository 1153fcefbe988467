"""Work the real app is killed in the middle of, under Xvfb, and what the next start makes of it:
a move of a download to another file system (a tmpfs) killed while the copy is half made, then
the same file moved again after a restart; taking a data folder's data ("Use it") killed between
naming the folder and copying its channel list, then a restart into the folder's data whole; and
a saved copy holding text no JSON reader takes (a lone surrogate), restored with the rest kept
and the user told. The kills land where they must through the app's test hold (QM_TEST_HOLD),
which stops the process at that point and says so with a marker file.
"""

import json
import os
import shutil
import signal
import tempfile
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources
from test_download_places import click, entry, make_clip, open_downloads, seed, toast, write_index


def kill(app):
    """The app dies as a power cut would take it: no clean-up of its own."""
    for pid in app.app_pids():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    app.stop()


def started(desk, env=None):
    app = QmApp(desk, env=env).__enter__()
    app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
    return app


class KilledMove(unittest.TestCase):
    def test_a_move_to_another_file_system_killed_midway_then_the_same_file_moves(self):
        shm = tempfile.mkdtemp(prefix="qm-e2e-move-", dir="/dev/shm")
        try:
            with Desktop(wm=False) as desk:
                old = os.path.join(desk.root, "Saved")
                name = "Big [MoveMoveMo1] 240p.mp4"
                clip = os.path.join(old, "Chan", "Videos", "Big", name)
                make_clip(clip, seconds=30, size="640x360")
                size = os.path.getsize(clip)
                write_index(old, {name: entry("MoveMoveMo1", "Big", "240p", 240)})
                marker = os.path.join(desk.root, "held")
                row = ".dl-row[data-video='MoveMoveMo1']"

                def change_to(folder):
                    click(app, "#change-folder-btn")
                    desk.answer_folder_dialog("Save downloads to", folder)

                app = started(desk, {"QM_TEST_HOLD": "move:" + marker})
                try:
                    seed(app, {"settings": {"downloadFolder": old}})
                    open_downloads(app)
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row")
                    change_to(shm)
                    app.wait("document.getElementById('confirm-modal').open", timeout=60, what="the question")
                    self.assertEqual(app.eval("return document.getElementById('confirm-heading').textContent;"),
                                     "Move your download to the new folder?")
                    click(app, "#confirm-ok")
                    wait_until(lambda: os.path.exists(marker), timeout=60, what="the copy to be under way")
                    moving = os.path.join(shm, "Chan", "Videos", "Big", name + ".moving")
                    self.assertTrue(os.path.isfile(moving), [os.path.join(r, f) for r, _, fs in os.walk("/dev/shm") if "qm-e2e-move" in r for f in fs] + [app.eval("return localStorage.getItem('settings')")] + [os.path.join(r, f) for r, _, fs in os.walk(old) for f in fs])
                    self.assertLess(os.path.getsize(moving), size)
                finally:
                    kill(app)
                # Killed mid-copy: the file whole where it was, a half copy under the temporary name.
                self.assertEqual(os.path.getsize(clip), size)
                self.assertTrue(os.path.isfile(moving))
                self.assertFalse(os.path.exists(os.path.join(shm, "Chan", "Videos", "Big", name)))

                os.remove(marker)
                app = started(desk)
                try:
                    # The new folder was stored before the move began: the file is listed again once
                    # the old folder is chosen (the new one holds no downloads, so no question).
                    self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('settings')).downloadFolder;"), shm)
                    open_downloads(app)
                    change_to(old)
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row in the old folder")
                    app.eval("document.getElementById('toast').textContent = ''; return 1")
                    change_to(shm)
                    app.wait("document.getElementById('confirm-modal').open", timeout=60, what="the question")
                    click(app, "#confirm-ok")
                    report = wait_until(lambda: (lambda t: t if t.startswith("Moved") or t.startswith("Couldn") else None)(
                        toast(app)), timeout=120, what="the move's report")
                    self.assertEqual(report, f"Moved your download to {shm}")
                    moved = os.path.join(shm, "Chan", "Videos", "Big", name)
                    self.assertEqual(os.path.getsize(moved), size)
                    self.assertFalse(os.path.exists(moving))
                    self.assertFalse(os.path.exists(clip))
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row in the new folder")
                finally:
                    app.stop()
        finally:
            shutil.rmtree(shm, ignore_errors=True)


class KilledTakeOver(unittest.TestCase):
    def test_use_it_killed_between_the_writes_restarts_into_the_folders_data(self):
        with FakeYouTube(2, videos=2) as yt, Desktop(wm=False) as desk:
            mine, theirs = yt.channels[0], yt.channels[1]
            write_sources(desk, [theirs])
            data = os.path.join(desk.root, "Data")
            os.makedirs(data)
            shutil.move(os.path.join(desk.config_dir, "sources.json"), os.path.join(data, "channels.json"))
            store = {"library": json.dumps({"lists": [{"id": "theirs", "name": "Theirs", "videos": [], "created": 1}]}),
                     "settings": json.dumps({"theme": "dark"}), "qm-saved-at": "1800000000000"}
            with open(os.path.join(data, "app-data.json"), "w") as f:
                json.dump({"about": "x", "saved": 1800000000000, "storage": store, "version": 1}, f)
            write_sources(desk, [mine])
            marker = os.path.join(desk.root, "held")
            app = started(desk, {**yt.env(), "QM_TEST_HOLD": "take-over:" + marker})
            try:
                seed(app, {"library": {"lists": [{"id": "mine", "name": "Mine", "videos": [], "created": 1}]}})
                click(app, "#nav-settings")
                app.wait("!!document.getElementById('data-choose')", timeout=30, what="Settings")
                # What the page took the click for, should no dialog come.
                app.eval("window.__clicks = []; document.addEventListener('click', (e) => window.__clicks.push("
                         "e.target.id || e.target.className || e.target.tagName), true); return 1")
                click(app, "#data-choose")
                # With no data folder yet the dialog stands in the home folder, not in Recent (where
                # it would hold nothing until a path is typed).
                try:
                    first = wait_until(lambda: next((st for st in desk.dialog_states() if st.get("title") == "Keep your data in"
                                                     and st.get("holds")), None), timeout=60, what="the dialog's folder")
                except TimeoutError as e:
                    clicks = app.eval("return [window.__clicks, document.querySelector('.main').scrollTop]")
                    raise TimeoutError(f"{e}; the dialogs reported {desk.dialog_states()}; the page's clicks and scroll "
                                       f"{clicks}; {app.state_report()}") from e
                self.assertEqual(first["holds"], desk.home)
                desk.answer_folder_dialog("Keep your data in", data)
                app.wait("document.getElementById('confirm-modal').open", timeout=60, what="the question")
                self.assertEqual(app.eval("return document.getElementById('confirm-heading').textContent;"),
                                 "Use the data in this folder?")
                click(app, "#confirm-ok")
                wait_until(lambda: os.path.exists(marker), timeout=60, what="the take-over to be under way")
            finally:
                kill(app)
            # Killed between the two: the folder is named, this computer's list not yet replaced.
            with open(os.path.join(desk.config_dir, "data-folder.json")) as f:
                self.assertEqual(json.load(f)["folder"], data)
            with open(os.path.join(desk.config_dir, "sources.json")) as f:
                self.assertEqual([s["channelId"] for s in json.load(f)], [mine[1]])

            app = started(desk, yt.env())
            try:
                # The start finishes it: the folder's channels and the folder's store, nothing of this computer's.
                app.wait("document.querySelectorAll('.src-btn').length === 1", timeout=60, what="the channel list")
                self.assertEqual(app.eval("return [...document.querySelectorAll('.src-btn .src-name')].map((e) => e.textContent);"),
                                 ["Channel 1"])
                lists = app.eval("return JSON.parse(localStorage.getItem('library')).lists.map((l) => l.name);")
                self.assertIn("Theirs", lists)
                self.assertNotIn("Mine", lists)
                self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('settings')).theme;"), "dark")
                self.assertEqual(app.eval("return await __QM__.invoke('data_folder_status', {});"),
                                 {"folder": data, "found": True})
                with open(os.path.join(desk.config_dir, "sources.json")) as f:
                    self.assertEqual([s["channelId"] for s in json.load(f)], [theirs[1]])
            finally:
                app.stop()


class MendedCopy(unittest.TestCase):
    def test_a_copy_with_a_lone_surrogate_comes_back_whole_but_that_text_and_says_so(self):
        with Desktop(wm=False) as desk:
            os.makedirs(desk.config_dir, exist_ok=True)
            lists = json.dumps({"lists": [{"id": "kept", "name": "Kept list", "videos": [], "created": 1}]})
            # Written by hand: the lone \ud800 escape is what another program left in the copy.
            text = ('{"about": "x", "saved": 1800000000000, "storage": {"library": %s, "note": "bad \\ud800 text", '
                    '"qm-saved-at": "1800000000000", "settings": "{}"}, "version": 1}' % json.dumps(lists))
            path = os.path.join(desk.config_dir, "app-data.json")
            with open(path, "w") as f:
                f.write(text)
            app = started(desk)
            try:
                said = wait_until(lambda: (lambda t: t if "couldn't be read" in t else None)(toast(app)), timeout=60,
                                  what="the message")
                self.assertEqual(said, f"Some text in {path} couldn't be read and shows as \u201c\ufffd\u201d now; "
                                       "everything else in it came back.")
                self.assertEqual(app.eval("return localStorage.getItem('note');"), "bad \ufffd text")
                app.wait("[...document.querySelectorAll('.pl-btn .src-name')].some((e) => e.textContent === 'Kept list')",
                         timeout=30, what="the playlist")
                desk.screenshot(os.path.join(OUT_DIR, "interrupted-mended.png"))
                # Nothing was set aside: the copy is written again from the store.
                self.assertFalse([n for n in os.listdir(desk.config_dir) if ".bad-" in n])
            finally:
                app.stop()


if __name__ == "__main__":
    unittest.main()
