"""Files and replies nested far deeper than any real one, and what a killed run leaves behind,
with the real app under Xvfb: the app starts and stays up with every file it reads nested
100,000 and 1,000,000 levels deep, each file reading as damaged; a player answer nested as
deep is answered with a sentence; and the start removes the stray files of the app's own form
from the data folder, the download folder and the runtime folder."""

import json
import os
import unittest

from harness import CommandCalls, Desktop, FakeAccountYouTube, QmApp, wait_until

SOURCE = {"id": "yt:UCabcdefghijklmnopqrstuv", "platform": "youtube", "name": "A", "handle": "@a",
          "url": "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv", "addedAt": 1}


def deep(levels):
    return "[" * levels + "]" * levels


def with_deep(value, levels):
    """The JSON text of value with its member "z" (or, for a list, its one record's) nested levels deep."""
    text = json.dumps(value, sort_keys=True)
    return text.replace('"z": 0', '"z": ' + deep(levels))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class DeepFiles(CommandCalls, unittest.TestCase):
    def start_with_deep_files(self, levels):
        desk = Desktop(wm=False).__enter__()
        self.addCleanup(desk.__exit__, None, None, None)
        cfg, data = desk.config_dir, desk.data_dir
        dl = os.path.join(desk.root, "Downloads")
        write(os.path.join(cfg, "look.json"), with_deep({"acrylic": True, "z": 0}, levels))
        write(os.path.join(cfg, "window.json"),
              with_deep({"x": 10, "y": 10, "w": 900, "h": 700, "maximized": False, "z": 0}, levels))
        write(os.path.join(cfg, "sources.json"), with_deep([dict(SOURCE, z=0)], levels))
        write(os.path.join(cfg, "data-folder.json"),
              with_deep({"about": "x", "folder": os.path.join(desk.root, "Data"), "z": 0}, levels))
        write(os.path.join(cfg, "app-data.json"),
              with_deep({"about": "x", "saved": 1, "storage": {"settings": "{}"}, "version": 1, "z": 0}, levels))
        write(os.path.join(data, "adblock.json"),
              with_deep({"version": "2025.1", "folder": "uBOLite-2025.1", "checked": 1, "z": 0}, levels))
        write(os.path.join(data, "webview", "content-filters", "extensions.json"),
              with_deep([{"id": "a", "name": "x", "folder": "/nowhere", "enabled": True, "lists": 1, "z": 0}], levels))
        write(os.path.join(dl, ".quillmoor.json"),
              with_deep({"about": "x", "files": {"A [AbCdEfGhIjK].mp3": {"title": "A", "z": 0}}, "version": 1}, levels))
        write(os.path.join(dl, "A [AbCdEfGhIjK].mp3"), "sound")
        self.app = QmApp(desk).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)
        self.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        return desk, dl

    def check(self, levels):
        desk, dl = self.start_with_deep_files(levels)
        pids = self.app.app_pids()
        self.assertEqual(len(pids), 1)
        # Each file reads as damaged: no channels, no data folder, no index; set_acrylic starts afresh.
        self.assertEqual(self.ok("list_sources"), [])
        status = self.ok("data_folder_status")
        self.assertEqual((status["folder"], status["found"]), (None, False))
        # The damaged app-data.json is set aside, kept for the user (the page may have taken the notice of it).
        for n in status.get("notices", []):
            self.assertEqual((n["kind"], os.path.basename(n["file"])), ("setAside", "app-data.json"))
        aside = [n for n in os.listdir(desk.config_dir) if n.startswith("app-data.json.bad-")]
        self.assertEqual(len(aside), 1, os.listdir(desk.config_dir))
        with open(os.path.join(desk.config_dir, aside[0])) as f:
            self.assertEqual(len(f.read()), len(with_deep(
                {"about": "x", "saved": 1, "storage": {"settings": "{}"}, "version": 1, "z": 0}, levels)))
        scan = self.ok("scan_downloads", {"folder": dl, "known": []})
        self.assertIsNone(scan["index"])
        self.assertEqual([f["videoId"] for f in scan["files"]], ["AbCdEfGhIjK"])
        self.assertIsNone(self.ok("set_acrylic", {"on": False}))
        with open(os.path.join(desk.config_dir, "look.json")) as f:
            self.assertEqual(f.read(), '{"acrylic":false}')
        self.assertFalse(self.ok("acrylic_now"))
        self.assertIsNone(self.ok("write_download_index", {"folder": dl, "files": {"A [AbCdEfGhIjK].mp3": {"title": "A"}}}))
        self.assertEqual(self.ok("scan_downloads", {"folder": dl, "known": []})["index"],
                         {"A [AbCdEfGhIjK].mp3": {"title": "A"}})
        # The same process all along.
        self.assertEqual(self.app.app_pids(), pids)

    def test_every_file_100000_levels_deep(self):
        self.check(100000)

    def test_every_file_1000000_levels_deep(self):
        self.check(1000000)


class DeepReply(CommandCalls, unittest.TestCase):
    def test_a_player_answer_nested_too_deep_is_answered_with_a_sentence(self):
        fake = FakeAccountYouTube()
        self.addCleanup(fake.close)
        desk = Desktop(wm=False).__enter__()
        self.addCleanup(desk.__exit__, None, None, None)
        self.app = QmApp(desk, env=fake.env()).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)
        self.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        for levels in (100000, 1000000):
            with self.subTest(levels=levels):
                fake.options(playerDepth=levels)
                self.assertEqual(self.error("video_access", {"videoId": "membersVid1"}, timeout=180),
                                 "YouTube sent something unexpected (nested deeper than 256 levels).")
                self.assertEqual(len(self.app.app_pids()), 1)
        fake.options()
        self.assertEqual(self.ok("video_access", {"videoId": "membersVid1"})["kind"], "members")


class Strays(unittest.TestCase):
    def test_the_start_removes_what_a_killed_run_left(self):
        with Desktop(wm=False) as desk:
            data, dl = os.path.join(desk.root, "Data"), os.path.join(desk.root, "Films")
            runtime = os.path.join(desk.root, "runtime", "quillmoor")
            os.makedirs(runtime, mode=0o700)
            write(os.path.join(desk.config_dir, "data-folder.json"), json.dumps({"about": "x", "folder": data}))
            settings = json.dumps({"downloadFolder": dl})
            write(os.path.join(data, "app-data.json"),
                  json.dumps({"about": "x", "saved": 1, "storage": {"settings": settings}, "version": 1}))
            write(os.path.join(data, "channels.json"), "[]")
            strays = [os.path.join(data, ".channels.json.1f2e3d4c5b6a7980.tmp"),
                      os.path.join(data, ".app-data.json.00ff.tmp"),
                      os.path.join(dl, "..quillmoor.json.abcdef0123456789.tmp"),
                      os.path.join(dl, "C", "Videos", "T", "T [AbCdEfGhIjK] 720p.mp4.moving"),
                      os.path.join(dl, "C", "Videos", "T", "T [AbCdEfGhIjK].jpg.moving"),
                      os.path.join(runtime, "quillmoor-info-4242-7.info.json"),
                      os.path.join(desk.config_dir, ".sources.json.0a0b.tmp")]
            kept = [os.path.join(data, "notes.txt"), os.path.join(dl, "C", "Videos", "T", "T [AbCdEfGhIjK] 720p.mp4.part"),
                    os.path.join(dl, "C", "Videos", "T", "notes.moving"), os.path.join(runtime, "other.json")]
            for p in strays + kept:
                write(p, "left behind")
            with QmApp(desk) as app:
                app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                wait_until(lambda: not any(os.path.exists(p) for p in strays), timeout=60,
                           what="the strays to go: " + ", ".join(p for p in strays if os.path.exists(p)))
                for p in kept:
                    self.assertTrue(os.path.exists(p), p)
                self.assertEqual(app.eval("return await __QM__.invoke('data_folder_status')"),
                                 {"folder": data, "found": True})


if __name__ == "__main__":
    unittest.main()
