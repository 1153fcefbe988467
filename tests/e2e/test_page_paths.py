"""Paths from the page, with the real app under Xvfb: every command that takes a path refuses a
text that is not a full path with its sentence (nothing is made where the app was started, and
`~` and `$HOME` are never expanded); a delete reaches only a downloaded video inside the download
folder; and a file name that is not UTF-8 is listed, organized and deleted by its own bytes."""

import os
import unittest

from harness import CommandCalls, Desktop, QmApp, wait_until

SENTENCE = "\u201c{}\u201d isn't a full path (one that starts with / and has no . or .. in it)."
OUTSIDE = "That isn't in your download folder, so nothing was touched."
TEXTS = ["x", ".", "~/x", "$HOME/x", "-oX", "a\nb", "file:/tmp/x"]
ESCAPE = 0xEF00  # a byte b that is not UTF-8 reaches the page as the character U+EF00 + b


def bytes_of(text):
    """The bytes a page's text of a path names."""
    out = bytearray()
    for ch in text:
        if 0xEF80 <= ord(ch) <= 0xEFFF:
            out.append(ord(ch) - ESCAPE)
        else:
            out += ch.encode("utf-8")
    return bytes(out)


class PagePaths(CommandCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(wm=False).__enter__()
        cls.dl = os.path.join(cls.desk.root, "Downloads")
        cls.file = os.path.join(cls.dl, "C", "Videos", "T", "T [AbCdEfGhIjK] 720p.mp4")
        os.makedirs(os.path.dirname(cls.file))
        with open(cls.file, "wb") as f:
            f.write(b"v")
        cls.app = QmApp(cls.desk).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        # Where the app was started: a relative path would be taken from here.
        cls.cwd = os.readlink(f"/proc/{cls.app.app_pids()[0]}/cwd")
        cls.cwd_before = sorted(os.listdir(cls.cwd))

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.desk.__exit__(None, None, None)

    def test_1_every_path_taking_command_refuses_what_is_not_a_full_path(self):
        dl, file = self.dl, self.file
        rows = [
            ("scan_downloads", {"folder": "@", "known": []}),
            ("organize_downloads", {"folder": "@", "skip": []}),
            ("write_download_index", {"folder": "@", "files": {}}),
            ("start_download", {"videoId": "AbCdEfGhIjK", "height": 0, "folder": "@"}),
            ("files_size", {"paths": ["@"]}),
            ("media_info", {"paths": ["@"]}),
            ("media_label", {"path": "@"}),
            ("find_moved_folder", {"folder": "@"}),
            ("move_download", {"path": "@", "folder": dl, "oldFolder": dl}),
            ("move_download", {"path": file, "folder": "@", "oldFolder": dl}),
            ("delete_download", {"path": "@", "folder": dl}),
            ("delete_download", {"path": file, "folder": "@"}),
            ("can_recycle", {"path": "@"}),
            ("disk_free", {"path": "@"}),
            ("open_folder", {"folder": "@"}),
            ("save_missing_thumbnails", {"folder": "@"}),
            ("local_captions", {"path": "@"}),
            ("read_caption", {"file": "@"}),
            ("allow_local_video", {"path": "@"}),
            ("local_thumbnail", {"path": "@"}),
            ("file_previews", {"path": "@"}),
            ("screenshot_from_file", {"path": file, "at": 1, "title": "T", "folder": "@", "hdr": False}),
            ("open_screenshot_folder", {"folder": "@"}),
            ("set_data_folder", {"folder": "@", "take": False, "storage": {}}),
            ("peek_data_folder", {"folder": "@"}),
        ]

        def fill(v, text):
            if v == "@":
                return text
            if isinstance(v, dict):
                return {k: fill(x, text) for k, x in v.items()}
            if isinstance(v, list):
                return [fill(x, text) for x in v]
            return v

        for text in TEXTS:
            for command, args in rows:
                with self.subTest(command=command, args=args, text=text):
                    self.assertEqual(self.error(command, fill(args, text)), SENTENCE.format(text))
            with self.subTest(command="save_screenshot", text=text):
                got = self.app.eval("""
                    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
                    try { return await __QM__.invoke('save_screenshot', {}, {body: png,
                            headers: {'x-title': 'T', 'x-at': '1', 'x-folder': encodeURIComponent(args[0])}}); }
                    catch (e) { return {message: e.message}; }""", text)
                self.assertEqual(got, {"message": SENTENCE.format(text)})
            with self.subTest(command="reveal", text=text):
                got = self.app.eval("""
                    try { await __QM__.opener.revealItemInDir(args[0]); return 'revealed'; }
                    catch (e) { return String(e && e.message || e); }""", text)
                self.assertIn(SENTENCE.format(text), got)
        # Nothing was made where the app was started, nor in the home folder.
        self.assertEqual(sorted(os.listdir(self.cwd)), self.cwd_before)
        for made in ("x", "~", "$HOME", "-oX", "a\nb", "file:"):
            self.assertFalse(os.path.exists(os.path.join(self.cwd, made)), made)
        self.assertFalse(os.path.exists(os.path.join(self.desk.home, "x")))
        self.assertTrue(os.path.isfile(self.file))
        self.assertEqual(self.ok("list_sources"), [])

    def test_2_delete_reaches_only_a_downloaded_video_in_the_download_folder(self):
        outside = os.path.join(self.desk.root, "Elsewhere")
        os.makedirs(outside)
        plain = os.path.join(self.dl, "x.mp4")
        victim = os.path.join(outside, "O [BBBBBBBBBBB].mp4")
        for p in (plain, plain[:-4] + ".jpg", victim, victim[:-4] + ".jpg"):
            with open(p, "wb") as f:
                f.write(b"keep")
        rows = [
            ({"path": plain, "folder": self.dl}, "Only downloaded videos can be deleted here."),
            ({"path": victim, "folder": self.dl}, OUTSIDE),
            ({"path": self.dl + "/../Elsewhere/O [BBBBBBBBBBB].mp4", "folder": self.dl},
             SENTENCE.format(self.dl + "/../Elsewhere/O [BBBBBBBBBBB].mp4")),
            ({"path": victim}, OUTSIDE),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                self.assertEqual(self.error("delete_download", args), message)
        for p in (plain, plain[:-4] + ".jpg", victim, victim[:-4] + ".jpg"):
            self.assertTrue(os.path.isfile(p), p)

    def test_3_a_name_that_is_not_utf8_is_organized_and_deleted_by_its_own_bytes(self):
        name = b"caf\xe9 \xff [NotUtf8Name]"
        loose = os.path.join(os.fsencode(self.dl), name + b".mp3")
        with open(loose, "wb") as f:
            f.write(b"sound")
        with open(os.path.join(os.fsencode(self.dl), name + b".jpg"), "wb") as f:
            f.write(b"picture")
        scan = self.ok("scan_downloads", {"folder": self.dl, "known": []})
        listed = [f["path"] for f in scan["files"] if f["videoId"] == "NotUtf8Name"]
        self.assertEqual(len(listed), 1)
        self.assertEqual(bytes_of(listed[0]), loose)
        # Organizing moves the real file and answers where it really went.
        moves = self.ok("organize_downloads", {"folder": self.dl, "skip": [self.file]})
        moved = [m for m in moves if m[0] == listed[0]]
        self.assertEqual(len(moved), 1, moves)
        to = bytes_of(moved[0][1])
        self.assertTrue(os.path.isfile(to), to)
        self.assertFalse(os.path.exists(loose))
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(to), name + b".jpg")))
        # Deleting it by the page's text of it: the file and its picture go to the Trash.
        self.assertIsNone(self.ok("delete_download", {"path": moved[0][1], "folder": self.dl}))
        self.assertFalse(os.path.exists(to))
        trash = os.path.join(os.fsencode(self.desk.home), b".local", b"share", b"Trash", b"files")
        wait_until(lambda: os.path.isfile(os.path.join(trash, name + b".mp3")), timeout=30, what="the file in the Trash")
        self.assertTrue(os.path.isfile(os.path.join(trash, name + b".jpg")))


if __name__ == "__main__":
    unittest.main()
