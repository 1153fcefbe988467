"""The data folder in the real app: the store mirrored into a chosen folder and into this
computer's copy, put back after the web profile is wiped, another computer's folder
taken over, a drive unplugged while the app runs, and the way back to this computer.

Removable drives are a test media root (QM_MEDIA_ROOT) whose mounted folders are the
lines of a mount table file of the test's own (QM_MOUNTINFO).
"""

import json
import os
import shutil
import unittest

from harness import Desktop, FakeYouTube, QmApp, wait_until, write_sources

MODULES = """
    const at = (p) => new URL(p, location.href).href;
    const mirror = await import(at('js/datafolder/mirror.js'));
    const store = await import(at('js/store.js'));
"""


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def copy_storage(path):
    doc = read_json(path)
    return doc.get("storage") if isinstance(doc, dict) else None


def mount_line(mount_point, fstype="vfat", source="/dev/sdc1"):
    return f"100 1 8:33 / {mount_point.replace(' ', chr(92) + '040')} rw,relatime - {fstype} {source} rw\n"


class DataFolderBase(unittest.TestCase):
    channels = 1

    def setUp(self):
        self.yt = FakeYouTube(self.channels, videos=3)
        self.addCleanup(self.yt.close)
        self.desk = Desktop().__enter__()
        self.addCleanup(self.desk.__exit__, None, None, None)
        write_sources(self.desk, self.yt.channels)
        self.media = os.path.join(self.desk.root, "media")
        os.makedirs(self.media)
        self.mountinfo = os.path.join(self.desk.root, "mountinfo")
        self.set_mounts([])
        self.app = None

    def set_mounts(self, roots):
        text = "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + "".join(mount_line(r) for r in roots)
        tmp = self.mountinfo + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.mountinfo)

    def start(self):
        env = {**self.yt.env(), "QM_MOUNTINFO": self.mountinfo, "QM_MEDIA_ROOT": self.media}
        self.app = QmApp(self.desk, env=env).__enter__()
        self.addCleanup(self.stop)
        self.app.wait("document.readyState === 'complete' && !!window.__QM__", timeout=120)
        return self.app

    def stop(self):
        if self.app:
            self.app.stop()
            self.app = None

    def wipe_profile(self):
        shutil.rmtree(os.path.join(self.desk.data_dir, "webview"), ignore_errors=True)

    @property
    def local_copy(self):
        return os.path.join(self.desk.config_dir, "app-data.json")

    def wait_loaded(self):
        # The mirror's first save goes out about a second after the page's start.
        return self.app.wait(
            "(async () => {" + MODULES + "return mirror.storageSnapshot !== undefined; })()", timeout=60)

    def store_set(self, key, value):
        self.app.eval(MODULES + "store.store.set(arguments[0], arguments[1]); return true;", key, value)

    def local_item(self, key):
        return self.app.eval("return localStorage.getItem(arguments[0]);", key)

    def status(self):
        return self.app.eval("return await __QM__.invoke('data_folder_status', {});")

    def choose(self, folder):
        """Presses Settings → Your data → Choose…, the folder dialog answering `folder`."""
        self.app.eval(MODULES + """
            mirror.lendDataFolder({ pickFolder: async () => arguments[0] });
            document.getElementById('nav-settings').click();
            return true;""", folder)
        self.app.wait("!!document.getElementById('data-desc')", timeout=30)
        self.app.eval("""
            const row = document.getElementById('data-desc').closest('.set-row');
            const choose = [...row.querySelectorAll('button')].find((b) => b.textContent === 'Choose…');
            choose.click();
            return true;""")

    def toast(self):
        return self.app.eval("return document.getElementById('toast').textContent;")


class ChoosingAndRestoring(DataFolderBase):
    def test_an_empty_folder_keeps_the_data_through_a_wiped_profile(self):
        self.start()
        wait_until(lambda: copy_storage(self.local_copy) is not None, timeout=60, what="this computer's first copy")
        folder = os.path.join(self.desk.root, "My Data")
        self.store_set("library", {"lists": [{"id": "a", "name": "Kept", "videos": []}]})
        self.choose(folder)
        wait_until(lambda: "library" in (copy_storage(os.path.join(folder, "app-data.json")) or {}), timeout=60,
                   what="the folder's copy")
        # The copy lands before the command answers and the page says so: the message is waited for.
        wait_until(lambda: self.toast() == f"Your data is now kept in {folder}", timeout=30, what="the message")
        self.assertEqual(read_json(os.path.join(folder, "channels.json"))[0]["channelId"], self.yt.channels[0][1])
        self.assertEqual(self.status(), {"folder": folder, "found": True})
        self.store_set("settings", {"theme": "light", "marker": 7})
        wait_until(lambda: '"marker":7' in (copy_storage(os.path.join(folder, "app-data.json")) or {}).get("settings", ""),
                   timeout=60, what="a later change in the folder")
        self.stop()
        self.wipe_profile()
        self.start()
        self.app.wait("localStorage.getItem('library') !== null", timeout=60)
        self.assertIn('"Kept"', self.local_item("library"))
        self.assertIn('"marker":7', self.local_item("settings"))
        self.assertEqual(self.app.eval("return sessionStorage.getItem('qm-data-folder');"), "1")
        self.assertEqual(self.status(), {"folder": folder, "found": True})
        # A reload in the same run leaves the store as it is.
        self.app.eval("window.qmOld = true; localStorage.setItem('probe', 'kept'); location.reload(); return true;")
        self.app.wait("!window.qmOld && document.readyState === 'complete' && !!window.__QM__", timeout=60)
        self.app.wait("localStorage.getItem('probe') === 'kept'", timeout=30)

    def test_a_wiped_profile_without_a_folder_comes_back_from_this_computers_copy_once(self):
        self.start()
        wait_until(lambda: copy_storage(self.local_copy) is not None, timeout=60, what="this computer's first copy")
        self.store_set("library", {"lists": [{"id": "b", "name": "Local", "videos": []}]})
        wait_until(lambda: "Local" in (copy_storage(self.local_copy) or {}).get("library", ""), timeout=60,
                   what="the change in this computer's copy")
        self.stop()
        self.wipe_profile()
        self.start()
        self.app.wait("localStorage.getItem('library') !== null", timeout=60)
        self.assertIn('"Local"', self.local_item("library"))
        self.assertEqual(self.app.eval("return sessionStorage.getItem('qm-restored');"), "1")
        # The page sends its copy out again after the restore, without a change.
        stamp = self.local_item("qm-saved-at")
        wait_until(lambda: (copy_storage(self.local_copy) or {}).get("qm-saved-at") not in (None, stamp) or
                   self.local_item("qm-saved-at") != stamp, timeout=60, what="a copy after the restore")
        # A reload in the same run does not put the copy back again.
        self.app.eval("window.qmOld = true; localStorage.setItem('probe', 'after the restore'); location.reload();"
                      " return true;")
        self.app.wait("!window.qmOld && document.readyState === 'complete' && !!window.__QM__", timeout=60)
        self.app.wait("localStorage.getItem('probe') === 'after the restore'", timeout=30)
        self.assertIn('"Local"', self.local_item("library"))


class AnotherComputersFolder(DataFolderBase):
    channels = 2

    def their_folder(self):
        """Another computer's data folder: one channel, two playlists, a light theme."""
        folder = os.path.join(self.desk.root, "Theirs")
        os.makedirs(folder)
        theirs_channel = self.yt.channels[1]
        with open(os.path.join(folder, "channels.json"), "w") as f:
            json.dump([{"id": "yt:" + theirs_channel[1], "platform": "youtube", "name": "Theirs",
                        "handle": theirs_channel[2], "url": "https://www.youtube.com/channel/" + theirs_channel[1],
                        "channelId": theirs_channel[1], "addedAt": 1700000000}], f)
        storage = {"library": json.dumps({"lists": [{"id": "x", "name": "Their list", "videos": []},
                                                    {"id": "y", "name": "Two", "videos": []}]}),
                   "settings": json.dumps({"theme": "light"}), "qm-saved-at": "1700000000000"}
        with open(os.path.join(folder, "app-data.json"), "w") as f:
            json.dump({"about": "x", "saved": 1700000000000, "storage": storage, "version": 1}, f)
        return folder, theirs_channel

    def test_taking_a_folder_asks_then_reloads_with_its_data(self):
        folder, theirs_channel = self.their_folder()
        write_sources(self.desk, self.yt.channels[:1])
        self.start()
        wait_until(lambda: copy_storage(self.local_copy) is not None, timeout=60, what="this computer's first copy")
        self.store_set("pip-state", {"mine": True})
        self.choose(folder)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30)
        self.assertEqual(self.app.eval("return document.getElementById('confirm-heading').textContent;"),
                         "Use the data in this folder?")
        text = self.app.eval("return document.getElementById('confirm-text').textContent;")
        self.assertTrue(text.startswith("It has Quillmoor data: 1 channels and 2 playlists. Last saved "), text)
        self.assertTrue(text.endswith(". Your channels, playlists, settings and download list here will be replaced by it."),
                        text)
        # The page reloads once the store is replaced: the old one is marked to tell them apart.
        self.app.eval("window.qmOld = true; document.getElementById('confirm-ok').click(); return true;")
        self.app.wait("(localStorage.getItem('library') || '').includes('Their list')", timeout=60)
        self.app.wait("!window.qmOld && document.readyState === 'complete' && !!window.__QM__", timeout=60,
                      what="the page loaded again with the folder's data")
        sources = self.app.eval("return await __QM__.invoke('list_sources', {});")
        self.assertEqual([s["channelId"] for s in sources], [theirs_channel[1]])
        self.assertEqual(self.local_item("pip-state"), '{"mine":true}')
        self.assertEqual(self.status(), {"folder": folder, "found": True})

    def test_the_reload_waits_for_a_clip_the_page_is_still_starting(self):
        # A reload while one of the page's own clips starts can hang WebKit's media pipeline.
        # The start is held here (its play asked for and not yet given), so the take-over
        # reaches its reload while the clip is starting, every time.
        folder, theirs_channel = self.their_folder()
        write_sources(self.desk, self.yt.channels[:1])
        self.start()
        wait_until(lambda: copy_storage(self.local_copy) is not None, timeout=60, what="this computer's first copy")
        self.app.eval("""
            const warm = await import(new URL('js/player/warm.js', document.baseURI).href);
            const real = HTMLMediaElement.prototype.play;
            HTMLMediaElement.prototype.play = function held() {
              HTMLMediaElement.prototype.play = real;
              window.qmHeld = () => { sessionStorage.setItem('qm-test-released', String(Date.now())); return real.call(this); };
              return new Promise(() => {});
            };
            window.qmClip = warm.warmMedia();
            window.qmOld = true;
            addEventListener('beforeunload', () => {
              window.qmLeaving = true;
              sessionStorage.setItem('qm-test-left', String(Date.now()));
            });
            return true;""")
        self.app.wait("!!window.qmHeld && !!document.querySelector('video[aria-hidden]')", timeout=60,
                      what="the held clip in the page")
        self.choose(folder)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30)
        self.app.click(self.app.find("#confirm-ok"))
        self.app.wait("(localStorage.getItem('library') || '').includes('Their list')", timeout=60)
        # The take-over closes the pop-out before it reloads; a close asked for after it is
        # answered after it, so by then the page has asked for its reload, or is waiting.
        self.app.eval("await __QM__.invoke('pip_close', {}); return true;")
        self.assertEqual(self.app.eval("return [!!window.qmOld, !!window.qmLeaving];"), [True, False],
                         "the page left while its clip was still starting")
        self.app.eval("window.qmHeld(); return true;")
        self.app.wait("!window.qmOld && document.readyState === 'complete' && !!window.__QM__", timeout=90,
                      what="the page loaded again once the clip had played")
        left, released = self.app.eval(
            "return [Number(sessionStorage.getItem('qm-test-left')), Number(sessionStorage.getItem('qm-test-released'))];")
        self.assertGreaterEqual(left, released)
        sources = self.app.eval("return await __QM__.invoke('list_sources', {});")
        self.assertEqual([s["channelId"] for s in sources], [theirs_channel[1]])


class UnpluggedAndBack(DataFolderBase):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.media, "STICK")
        self.folder = os.path.join(self.root, "Quillmoor")
        os.makedirs(self.folder)
        self.set_mounts([self.root])
        os.makedirs(self.desk.config_dir, exist_ok=True)
        with open(os.path.join(self.desk.config_dir, "data-folder.json"), "w") as f:
            json.dump({"about": "x", "folder": self.folder}, f)

    def test_unplugging_shows_the_toast_and_found_false(self):
        self.start()
        wait_until(lambda: copy_storage(os.path.join(self.folder, "app-data.json")) is not None, timeout=60,
                   what="the stick's first copy")
        self.assertEqual(self.status(), {"folder": self.folder, "found": True})
        self.set_mounts([])  # the mount point folder stays, empty of its drive
        self.store_set("settings", {"after": "unplug"})
        self.app.wait("document.getElementById('toast').textContent.includes('isn\\'t connected any more')", timeout=60)
        self.assertEqual(self.toast(), f"Your data folder isn't connected any more ({self.folder}). "
                                       "Changes you make now are kept on this computer, not in the folder.")
        self.assertEqual(self.status(), {"folder": self.folder, "found": False})
        # Later changes still reach this computer's copy.
        self.store_set("settings", {"after": "unplug", "more": 1})
        wait_until(lambda: '"more":1' in (copy_storage(self.local_copy) or {}).get("settings", ""), timeout=60,
                   what="this computer's copy after the unplug")

    def test_back_to_this_computer(self):
        self.start()
        wait_until(lambda: copy_storage(os.path.join(self.folder, "app-data.json")) is not None, timeout=60,
                   what="the stick's first copy")
        self.app.eval("document.getElementById('nav-settings').click(); return true;")
        self.app.wait("!!document.getElementById('data-local') && !document.getElementById('data-local').hidden", timeout=30)
        self.assertFalse(self.app.eval("return document.getElementById('data-open').hidden;"))
        self.app.eval("document.getElementById('data-local').click(); return true;")
        self.app.wait("document.getElementById('toast').textContent === 'Your data is kept on this computer only now.'", timeout=30)
        self.assertTrue(self.app.eval("return document.getElementById('data-local').hidden;"))
        self.assertEqual(self.status(), {"folder": None, "found": False})
        self.assertFalse(os.path.exists(os.path.join(self.desk.config_dir, "data-folder.json")))
        self.assertTrue(os.path.exists(os.path.join(self.folder, "app-data.json")), "the folder keeps what it holds")


if __name__ == "__main__":
    unittest.main()
