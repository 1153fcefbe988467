"""The data folder survives the app being killed at any moment: with a data folder set,
the store is changed while the app is SIGKILLed at varied moments, each kill inside a write
of one copy of the store (the write is held there at a point that varies by round: its
temporary file just made, half written, written, flushed). Every kill leaves both copies of
the store and both channel lists whole, the temporary file it left is gone after the next
write, and after a restart (once with the web profile wiped) the store holds every change
that had reached the folder's copy.
"""

import json
import os
import shutil
import signal
import unittest

from harness import Desktop, FakeYouTube, QmApp, wait_until, write_sources

STORE = """
    const store = await import(new URL('js/store.js', location.href).href);
    const mirror = await import(new URL('js/datafolder/mirror.js', location.href).href);
"""

ROUNDS = 6
# Where each round's kill falls inside the write it holds.
POINTS = ("opened", "half", "written", "synced")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def storage_of(path):
    try:
        return read_json(path).get("storage") or {}
    except (OSError, ValueError):
        return {}


def busy_count(path):
    try:
        return json.loads(storage_of(path).get("busy", "{}")).get("n", -1)
    except ValueError:
        return -1


class KilledWhileSaving(unittest.TestCase):
    def test_every_kill_leaves_whole_files_and_the_copied_changes(self):
        with FakeYouTube(2, videos=3) as yt, Desktop() as desk:
            write_sources(desk, yt.channels[:1])
            folder = os.path.join(desk.root, "Data")
            os.makedirs(folder)
            shutil.copy(os.path.join(desk.config_dir, "sources.json"), os.path.join(folder, "channels.json"))
            with open(os.path.join(desk.config_dir, "data-folder.json"), "w") as f:
                json.dump({"about": "x", "folder": folder}, f)
            files = [os.path.join(folder, "app-data.json"), os.path.join(desk.config_dir, "app-data.json"),
                     os.path.join(folder, "channels.json"), os.path.join(desk.config_dir, "sources.json")]
            reached = {}  # key -> value the folder's copy was seen to hold
            stale = []  # temporary files a kill left behind, to be gone after the next write
            second = yt.channels[1]

            hold = os.path.join(desk.root, "hold-write")

            def start():
                app = QmApp(desk, env={**yt.env(), "QM_TEST_HOLD": "write:" + hold}).__enter__()
                app.wait("document.readyState === 'complete' && !!window.__QM__", timeout=120)
                return app

            def change(app, key, value):
                app.eval(STORE + "store.store.set(arguments[0], arguments[1]); return true;", key, value)

            killed_mid_write = 0
            for rnd in range(ROUNDS):
                wipe = rnd == ROUNDS // 2
                if wipe:
                    shutil.rmtree(os.path.join(desk.data_dir, "webview"), ignore_errors=True)
                app = start()
                try:
                    # Everything that reached the copy before is in the store again.
                    for key, value in reached.items():
                        app.wait(f"localStorage.getItem({json.dumps(key)}) === {json.dumps(value)}", timeout=60,
                                 what=f"{key} after restart {rnd}" + (" (wiped profile)" if wipe else ""))
                    # A change that surely reaches the folder's copy.
                    key, value = f"k{rnd}", {"round": rnd, "pad": "x" * 2000}
                    change(app, key, value)
                    text = json.dumps(value, separators=(",", ":"))
                    wait_until(lambda: storage_of(files[0]).get(key) == text, timeout=60,
                               what=f"{key} in the folder's copy")
                    wait_until(lambda: storage_of(files[1]).get(key) == text, timeout=60,
                               what=f"{key} in the app's own copy")
                    reached[key] = text
                    for path in stale:
                        self.assertFalse(os.path.exists(path), f"{path} outlived the next write")
                    stale = []
                    # Further writes, the list too, then the kill at a moment that varies by round.
                    app.eval(STORE + """
                        let n = 0;
                        setInterval(() => {
                            store.store.set('busy', { n: n++, pad: 'y'.repeat(200000) });
                            mirror.saveDataNow();
                        }, 23);
                        return true;""")
                    if rnd % 2 == 0:
                        app.eval("__QM__.invoke('add_source', {url: arguments[0]}).catch(() => {}); return true;",
                                 "https://www.youtube.com/channel/" + second[1])
                    else:
                        app.eval("__QM__.invoke('remove_source', {id: arguments[0]}).catch(() => {}); return true;",
                                 "yt:" + second[1])
                    # The kill comes once the copy has taken a number of further writes that
                    # grows by round, so it falls at a different point of the write each time.
                    wait_until(lambda: busy_count(files[0]) >= 3 + 2 * rnd, timeout=60, interval=0.001,
                               what="further writes in the folder's copy")
                    # Then the next write of one copy (the folder's, the app's own, by turns) is
                    # held inside itself, and the kill comes there.
                    target, point = files[rnd % 2], POINTS[rnd % len(POINTS)]
                    with open(hold + ".new", "w") as f:
                        f.write(f"{target}\n{point}\n")
                    os.rename(hold + ".new", hold)
                    # The hold makes its note, then writes the temporary file's name in it.
                    held = wait_until(lambda: read_text(hold + ".held"), timeout=60,
                                      what=f"a write of {target} held ({point})")
                    os.unlink(hold + ".held")
                    self.assertEqual(os.path.dirname(held), os.path.dirname(target))
                    self.assertTrue(os.path.isfile(held), held)
                    pids = app.app_pids()
                    self.assertTrue(pids, "the app is running")
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                finally:
                    app.stop()
                for path in files:
                    with self.subTest(round=rnd, file=path):
                        read_json(path)  # raises when the file is not whole
                stale = [os.path.join(d, n) for d in (folder, desk.config_dir) for n in os.listdir(d)
                         if n.startswith(".app-data.json.") and n.endswith(".tmp")]
                # The kill fell inside that write: its temporary file is left.
                killed_mid_write += held in stale
                self.assertIn(held, stale)
                self.assertEqual(storage_of(files[0]).get(f"k{rnd}"), reached[f"k{rnd}"])
            self.assertEqual(killed_mid_write, ROUNDS, "kills that fell inside a write of the store")


if __name__ == "__main__":
    unittest.main()
