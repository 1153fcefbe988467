"""Where the download folder's files may be touched, in the real app under Xvfb, through the
page's own controls (WebDriver clicks) and the bridge:
a stopped download's notes that name a place outside the download folder (another computer's,
the whole disk, a link out) never make Cancel touch a file there, and the bridge refuses them
with a sentence; a drive without a trash deletes a download's own files after the user's yes;
the Screenshots button opens the default folder when none is picked; 300 idle connections to
the local media server don't stop a range request nor a video from playing; a download folder
on a drive mounted outside the removable-media folders keeps its records while it is unplugged;
and the Downloads page, its Auto-download list and the whole-list pop-up, drawn and looked at.
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest
from urllib.parse import urlsplit

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources

FFMPEG = "/usr/bin/ffmpeg"
CLIP = "PlaceClip01"
PART = "PlacePart01"
OUTSIDE = "Outsider01A"
SENTENCE = "That isn't in your download folder, so nothing was touched."
INDEX_ABOUT = "Quillmoor's notes on the downloads in this folder (channel, quality and so on), so they show on any PC."


def make_clip(path, seconds=20, size="320x240"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=30:duration={seconds}", "-f", "lavfi", "-i",
                    f"sine=frequency=440:duration={seconds}", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", path],
                   check=True, stdin=subprocess.DEVNULL)


def write_index(folder, files):
    """The folder's index as the app writes it: the app has kept downloads there."""
    with open(os.path.join(folder, ".quillmoor.json"), "w") as f:
        json.dump({"about": INDEX_ABOUT, "files": files, "version": 1}, f, indent=2, sort_keys=True)


def entry(vid, title, label, height):
    return {"videoId": vid, "title": title, "qualityLabel": label, "height": height, "at": 1700000000000,
            "channel": {"name": "Chan"}}


def record_opener(desk):
    """A program of our own opens folders (the desktop's default for inode/directory); it writes
    each address it is given."""
    log = os.path.join(desk.root, "opened.txt")
    script = os.path.join(desk.root, "open-recorder.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(desk.home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "qm-folder-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=inode/directory;\n")
    conf = os.path.join(desk.home, ".config")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=qm-folder-recorder.desktop\n")
    return log


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def seed(app, items):
    """Puts local-storage entries in place and reloads the page, so it starts with them."""
    app.eval("""
        for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
        window.__old = 1; location.reload(); return 1""", items)
    app.wait("!window.__old && window.__QM__ && document.readyState === 'complete'", timeout=90, what="the page again")


def click(app, css, tries=5):
    """A real click on the element css names; found again when the page was drawn anew
    between the finding and the click (a stale element)."""
    for n in range(tries):
        try:
            app.click(app.find(css))
            return
        except RuntimeError as e:
            if "stale element" not in str(e) or n == tries - 1:
                raise
            app.wait("document.readyState === 'complete'", timeout=60)


def open_downloads(app):
    # A click that lands before the page has wired its sidebar does nothing: clicked again.
    shown = "!document.getElementById('change-folder-btn').hidden"
    for _ in range(6):
        click(app, "#nav-downloads")
        try:
            app.wait(shown, timeout=20, what="the Downloads page")
            return
        except TimeoutError:
            continue
    app.wait(shown, timeout=20, what="the Downloads page")


def toast(app):
    return app.eval("return document.getElementById('toast').textContent;")


class Places(unittest.TestCase):
    """One app whose download folder lies on the disk, with a finished download and the
    notes of stopped ones, some of them naming places they must not touch."""

    @classmethod
    def setUpClass(cls):
        cls.yt = FakeYouTube(1, videos=3)
        cls.desk = Desktop().__enter__()
        write_sources(cls.desk, cls.yt.channels)
        cls.opened = record_opener(cls.desk)
        cls.folder = os.path.join(cls.desk.root, "Saved")
        cls.clip = os.path.join(cls.folder, "Chan", "Videos", "Place clip", f"Place clip [{CLIP}] 240p.mp4")
        make_clip(cls.clip)
        write_index(cls.folder, {os.path.basename(cls.clip): entry(CLIP, "Place clip", "240p", 240)})
        # What a stopped download left inside the folder, and files of the user's elsewhere.
        cls.part_dir = os.path.join(cls.folder, "Chan", "Videos", "Part")
        os.makedirs(cls.part_dir)
        for name in (f"Part [{PART}] 240p.f137.mp4.part", f"Part [{PART}] 240p.f140.m4a"):
            with open(os.path.join(cls.part_dir, name), "w") as f:
                f.write("part")
        cls.docs = os.path.join(cls.desk.home, "Documents")
        os.makedirs(cls.docs)
        for name in ("a.txt", f"Outside [{OUTSIDE}] 240p.f137.mp4.part"):
            with open(os.path.join(cls.docs, name), "w") as f:
                f.write("victim")
        os.symlink(cls.docs, os.path.join(cls.folder, "Chan", "Out"))
        # Ready tools, so the pop-ups show their folder footer (nothing here runs them to the end).
        tools = os.path.join(cls.desk.data_dir, "tools")
        os.makedirs(tools)
        for t in ("yt-dlp", "ffmpeg"):
            with open(os.path.join(tools, t), "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(tools, t), 0o755)
        cls.app = QmApp(cls.desk, env={**cls.yt.env(), "QM_YOUTUBE_IMAGE_BASE": "http://127.0.0.1:9"}).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cid = cls.yt.channels[0][1]
        part = lambda stems, folder, root=cls.folder: {"root": root, "folder": folder, "stems": stems, "keep": []}
        paused = [
            {"videoId": PART, "title": "Part", "qualityLabel": "Up to 240p", "height": 240, "part": 1, "parts": 2,
             "percent": 40, "partial": part([f"Part [{PART}] 240p"], cls.part_dir)},
            # Another computer's notes: the whole disk as root, the user's documents as folder.
            {"videoId": "Another0001", "title": "From another computer", "qualityLabel": "Up to 720p", "height": 720,
             "part": 1, "parts": 2, "percent": 10, "partial": part(["a"], cls.docs, "/")},
            {"videoId": "Another0002", "title": "Another computer's folder", "qualityLabel": "Up to 720p", "height": 720,
             "part": 1, "parts": 2, "percent": 10, "partial": part(["a"], "/media/them/Videos/Chan", "/media/them/Videos")},
            {"videoId": "Climbing001", "title": "Climbing out", "qualityLabel": "Up to 720p", "height": 720, "part": 1,
             "parts": 2, "percent": 10, "partial": part(["a"], cls.folder + "/Chan/../../home/Documents")},
            # A link inside the folder that leads out: only the native side can see it.
            {"videoId": "ThroughLink", "title": "Through a link", "qualityLabel": "Up to 720p", "height": 720, "part": 1,
             "parts": 2, "percent": 10, "partial": part([f"Outside [{OUTSIDE}] 240p", "a"], cls.folder + "/Chan/Out")},
        ]
        seed(cls.app, {"settings": {"downloadFolder": cls.folder, "playlists": True}, "paused-downloads": paused,
                       # Switched on "now" in the future: nothing the channel has counts as new.
                       "auto-download": {cid: {"kinds": {"videos": 4102444800000, "shorts": 4102444800000}, "tried": []}}})

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.desk.__exit__(None, None, None)
        cls.yt.close()

    def victims_whole(self):
        for name in ("a.txt", f"Outside [{OUTSIDE}] 240p.f137.mp4.part"):
            self.assertEqual(read_text(os.path.join(self.docs, name)), "victim", name)

    def row(self, vid):
        return f".dl-row[data-video='{vid}']"

    def test_1_the_bridge_refuses_notes_outside_the_download_folder(self):
        cases = [
            ("the whole disk as root", {"root": "/", "folder": self.docs, "stems": ["a"], "keep": []}),
            ("the documents as root", {"root": self.docs, "folder": self.docs, "stems": ["a"], "keep": []}),
            ("a folder outside the root", {"root": self.folder, "folder": self.docs, "stems": ["a"], "keep": []}),
            ("a folder climbing out", {"root": self.folder, "folder": self.folder + "/../home/Documents", "stems": ["a"],
                                        "keep": []}),
            ("a root climbing out", {"root": self.folder + "/..", "folder": self.docs, "stems": ["a"], "keep": []}),
            ("a link out", {"root": self.folder, "folder": self.folder + "/Chan/Out", "stems": ["a"], "keep": []}),
            ("another computer's", {"root": "/media/them/Videos", "folder": "/media/them/Videos/Chan", "stems": ["a"],
                                     "keep": []}),
        ]
        for name, partial in cases:
            got = self.app.eval("""
                try { await __QM__.invoke('clean_partial', { partial: args[0] }); return 'done'; }
                catch (e) { return e.message; }""", partial)
            self.assertEqual(got, SENTENCE, name)
            self.victims_whole()
        # Deleting for good is only for a drive without a trash, and only inside the folder.
        got = self.app.eval("""
            try { await __QM__.invoke('delete_download', { path: args[0], folder: args[1], forGood: true }); return 'done'; }
            catch (e) { return e.message; }""", os.path.join(self.docs, f"Outside [{OUTSIDE}] 240p.mp4"), self.folder)
        self.assertNotEqual(got, "done")
        self.victims_whole()

    def test_2_cancel_of_notes_from_elsewhere_drops_the_row_and_touches_nothing(self):
        open_downloads(self.app)
        self.app.wait(f"document.querySelectorAll('.dl-row.paused').length === 5", timeout=60, what="the paused rows")
        # The climbing-out notes were dropped when the list was read; the record itself stays.
        kept = self.app.eval("""
            const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
            return [...q.downloads.values()].filter((d) => d.status === 'paused').map((d) => [d.videoId, !!d.partial]);""")
        self.assertIn(["Climbing001", False], kept)
        for vid in ("Another0001", "Another0002", "Climbing001"):
            click(self.app, self.row(vid) + " .dl-act.danger")
            self.app.wait(f"!document.querySelector(\"{self.row(vid)}\")", timeout=30, what=f"{vid} to leave the list")
            self.victims_whole()
        # A link out: the page can't tell, the native side refuses; nothing outside goes.
        click(self.app, self.row("ThroughLink") + " .dl-act.danger")
        self.app.wait(f"!document.querySelector(\"{self.row('ThroughLink')}.paused\")", timeout=30, what="the cancel")
        self.victims_whole()
        # The download's own notes, inside the folder: its part files go to the trash.
        click(self.app, self.row(PART) + " .dl-act.danger")
        wait_until(lambda: not os.path.exists(self.part_dir), timeout=60, what="the part files to go")
        trashed = os.listdir(os.path.join(self.desk.home, ".local", "share", "Trash", "files"))
        self.assertIn(f"Part [{PART}] 240p.f137.mp4.part", trashed)
        self.assertTrue(os.path.isdir(self.folder))
        self.victims_whole()
        # The record is written once the cleaning's answer is back, after the folder is gone.
        self.app.wait("JSON.stringify(JSON.parse(localStorage.getItem('paused-downloads'))) === '[]'", timeout=30,
                      what="the paused record to leave the store")

    def test_3_the_screenshots_button_opens_the_default_folder(self):
        open_downloads(self.app)
        default = self.app.eval("return await __QM__.invoke('screenshot_folder', {});")
        self.assertIsNone(self.app.eval("return JSON.parse(localStorage.getItem('settings')).screenshotFolder || null;"))
        self.assertFalse(os.path.exists(default))
        self.app.eval("document.getElementById('toast').textContent = ''; return 1")
        click(self.app, "#open-shots-btn")
        wait_until(lambda: read_text(self.opened).strip(), timeout=30, what="the folder to be opened")
        # The opener hands it over as the folder's address or its path.
        self.assertIn(read_text(self.opened).split(), (["file://" + default], [default]))
        self.assertTrue(os.path.isdir(default))
        self.assertEqual(toast(self.app), "")

    def test_4_a_range_request_and_a_video_go_through_300_idle_connections(self):
        open_downloads(self.app)
        row = self.row(CLIP)
        self.app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the finished row")

        def play():
            click(self.app, row + " .dl-thumb")
            self.app.wait("(() => { const v = document.getElementById('yt-player');"
                          " return v && v.tagName === 'VIDEO' && v.currentTime > 1; })()", timeout=60,
                          what="the file to play")
            return self.app.eval("return document.getElementById('yt-player').currentSrc;")

        src = play()
        self.assertTrue(src.startswith("http://127.0.0.1:"), src)
        self.app.eval("document.getElementById('vc-close').click(); return 1")
        self.app.wait("!document.getElementById('player').open", timeout=20)
        u = urlsplit(src)
        idle = []
        try:
            for _ in range(300):
                idle.append(socket.create_connection((u.hostname, u.port), timeout=30))
            # Some trickle a head that never ends.
            for s in idle[:20]:
                s.sendall(b"GET " + u.path.encode() + b" HTTP/1.1\r\n")

            def ranged():
                s = socket.create_connection((u.hostname, u.port), timeout=30)
                s.sendall((f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\nRange: bytes=100-199\r\n"
                           "Connection: close\r\n\r\n").encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                s.close()
                return data

            answer = ranged()
            self.assertTrue(answer.startswith(b"HTTP/1.1 206"), answer[:80])
            self.assertEqual(len(answer.split(b"\r\n\r\n", 1)[1]), 100)
            # The video plays again on new connections while the idle ones are still open.
            self.assertEqual(play(), src)
            self.app.eval("window.__t = document.getElementById('yt-player').currentTime; return 1")
            self.app.wait("document.getElementById('yt-player').currentTime > window.__t + 1", timeout=30,
                          what="the video playing on")
            # The idle ones never got a slot: the server closes them once their time is up.
            for s in idle[-5:]:
                s.settimeout(60)
                self.assertEqual(s.recv(1), b"")
        finally:
            for s in idle:
                s.close()
            self.app.eval("const c = document.getElementById('vc-close'); if (c) c.click(); return 1")

    def test_5_the_page_its_auto_download_list_and_the_whole_list_pop_up(self):
        open_downloads(self.app)
        self.app.wait(f"!!document.querySelector(\"{self.row(CLIP)}\")", timeout=60, what="the finished row")
        # What earlier tests left that didn't finish: Dismiss takes each away.
        while self.app.eval("return document.querySelectorAll('.dl-row.failed').length;"):
            n = self.app.eval("return document.querySelectorAll('.dl-row.failed').length;")
            click(self.app, ".dl-row.failed .dl-act")
            self.app.wait(f"document.querySelectorAll('.dl-row.failed').length < {n}", timeout=30, what="the dismissal")
        # A running download beside a paused and a finished one, drawn as the page draws them.
        self.app.eval("""
            const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
            const store = await import(new URL('js/store.js', document.baseURI).href);
            const s = store.state.sources[0];
            q.downloads.set(9001, { id: 9001, videoId: 'Running0001', title: 'A running download with a long title that runs on',
              sourceId: s.id, status: 'downloading', qualityLabel: 'Up to 1080p', height: 1080, part: 1, parts: 2,
              percent: 42, pct: 42, rate: 524288, rateFor: 12, secsLeft: 75, speed: '', eta: '' });
            q.downloads.set('p9', { id: 'p9', videoId: 'Paused00001', title: 'A paused download', sourceId: s.id,
              status: 'paused', qualityLabel: 'Up to 720p', height: 720, part: 1, parts: 2, percent: 30, speed: '', eta: '' });
            q.updateDownloadsUI(); return 1""")
        self.app.wait("document.querySelector(\".dl-row[data-video='Running0001'] .dl-sub\") &&"
                      " document.querySelector(\".dl-row[data-video='Paused00001']\")", timeout=30, what="the rows")
        # The running row's status is whole, not cut short.
        status = self.app.eval("""const e = document.querySelector(".dl-row[data-video='Running0001'] .dl-sub");
            return [e.textContent, e.scrollWidth <= e.clientWidth + 1];""")
        self.assertEqual(status[0], "Channel 0 · Downloading 42% · 0.5 MB/s · 1:15 left")
        self.assertTrue(status[1], status)
        # Each icon button holds its own icon.
        boxes = self.app.eval("""return [...document.querySelectorAll(".dl-row[data-video='PlaceClip01'] .dl-acts > button")].map((b) => {
            const r = b.getBoundingClientRect();
            const i = [...b.querySelectorAll('svg')].map((s) => s.getBoundingClientRect()).find((x) => x.width > 0);
            return [r.width, r.height, i.left >= r.left && i.right <= r.right && i.top >= r.top && i.bottom <= r.bottom]; });""")
        self.assertEqual(len(boxes), 3)
        for w, h, inside in boxes:
            self.assertGreaterEqual(min(w, h), 28)
            self.assertTrue(inside, boxes)
        # The channel heading's picture doesn't load here: the letter stands in, never a broken image.
        self.app.wait("!!document.querySelector('.dl-group-head .avatar.letter')", timeout=30, what="the letter")
        self.assertEqual(self.app.eval("return document.querySelectorAll('.dl-group-head img').length;"), 0)
        self.desk.screenshot(os.path.join(OUT_DIR, "download-places-page.png"))

        click(self.app, ".dl-auto-btn")
        self.app.wait("document.getElementById('auto-list-modal') && document.getElementById('auto-list-modal').open",
                      timeout=30, what="the Auto-download list")
        rows = self.app.eval("""return [...document.querySelectorAll('#auto-list-modal .auto-row')].map((r) =>
            [r.querySelector('.auto-name').textContent, r.querySelector('.auto-note').textContent,
             r.querySelector('.auto-name').getBoundingClientRect().bottom <= r.querySelector('.auto-note').getBoundingClientRect().top + 1]);""")
        self.assertEqual(rows, [["Channel 0", "Videos, Shorts", True]])
        self.desk.screenshot(os.path.join(OUT_DIR, "download-places-auto.png"))
        click(self.app, "#auto-list-modal .auto-off")
        self.app.wait("(() => { const d = document.getElementById('auto-list-modal');"
                      " return d && d.open && !d.querySelector('.auto-row'); })()", timeout=30, what="the list without it")
        self.assertEqual(self.app.eval("return localStorage.getItem('auto-download');"), "{}")
        click(self.app, "#auto-list-modal [data-close]")
        self.app.wait("!document.getElementById('auto-list-modal')", timeout=30)

        # The whole-list pop-up from the channel's page, and its footer's Change.
        click(self.app, ".src-btn")
        self.app.wait("!document.getElementById('dl-all-btn').hidden", timeout=60, what="the channel's page")
        click(self.app, "#dl-all-btn")
        self.app.wait("document.getElementById('batch-modal').open && !document.getElementById('batch-foot').hidden &&"
                      " document.querySelectorAll('#batch-body .q-row').length === 7", timeout=90, what="the pop-up")
        foot = self.app.eval("""const f = document.getElementById('batch-foot');
            const kids = [...f.children].map((c) => c.getBoundingClientRect());
            return { text: f.querySelector('.dl-folder').textContent, change: f.querySelector('button.link').textContent,
                     apart: kids.every((r, i) => i === 0 || r.left >= kids[i - 1].right) };""")
        self.assertEqual(foot["text"], self.folder)
        self.assertEqual(foot["change"], "Change")
        self.assertTrue(foot["apart"], foot)
        self.desk.screenshot(os.path.join(OUT_DIR, "download-places-batch.png"))
        other = os.path.join(self.desk.root, "Other place")
        os.makedirs(other)
        click(self.app, "#batch-foot button.link")
        self.desk.answer_folder_dialog("Save downloads to", other)
        # The old folder holds a download: leave it there.
        self.app.wait("document.getElementById('confirm-modal').open", timeout=60, what="the question")
        click(self.app, "#confirm-cancel")
        self.app.wait(f"JSON.parse(localStorage.getItem('settings')).downloadFolder === {json.dumps(other)}",
                      timeout=60, what="the new folder")
        self.app.wait(f"document.querySelector('#batch-foot .dl-folder').textContent === {json.dumps(other)}",
                      timeout=30, what="the footer redrawn")


class NoTrash(unittest.TestCase):
    """A download folder on a drive without a trash (a tmpfs): the question says for good,
    and Yes deletes that download's own files there."""

    def test_delete_for_good_after_yes(self):
        shm = tempfile.mkdtemp(prefix="qm-e2e-notrash-", dir="/dev/shm")
        try:
            with Desktop(wm=False) as desk:
                title = os.path.join(shm, "Chan", "Videos", "Gone")
                clip = os.path.join(title, "Gone [GoneForGood] 240p.mp4")
                make_clip(clip, seconds=2)
                with open(os.path.join(title, "Gone [GoneForGood] 240p.en.vtt"), "w") as f:
                    f.write("WEBVTT\n")
                with open(os.path.join(title, "Gone [GoneForGood].jpg"), "w") as f:
                    f.write("pic")
                stay = os.path.join(shm, "Chan", "Videos", "Stays", "Stays [StaysHere01] 240p.mp4")
                make_clip(stay, seconds=2)
                write_index(shm, {os.path.basename(clip): entry("GoneForGood", "Gone", "240p", 240),
                                  os.path.basename(stay): entry("StaysHere01", "Stays", "240p", 240)})
                with QmApp(desk) as app:
                    app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                    seed(app, {"settings": {"downloadFolder": shm}})
                    open_downloads(app)
                    row = ".dl-row[data-video='GoneForGood']"
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row")
                    click(app, row + " .dl-act.delete")
                    app.wait("document.getElementById('confirm-modal').open", timeout=30, what="the question")
                    self.assertEqual(app.eval("return document.getElementById('confirm-text').textContent;"),
                                     "\u201cGone\u201d will be deleted for good: this drive has no Trash.")
                    click(app, "#confirm-ok")
                    app.wait(f"!document.querySelector(\"{row}\")", timeout=60, what="the row to go")
                    self.assertEqual(toast(app), "Deleted")
                    self.assertFalse(os.path.exists(title))
                    self.assertTrue(os.path.isfile(stay))
                    self.assertTrue(os.path.isdir(shm))
        finally:
            shutil.rmtree(shm, ignore_errors=True)


class Unplugged(unittest.TestCase):
    """A download folder on a drive mounted outside /media, /run/media and /mnt: unplugged
    (the mount table the app reads no longer names it, its folder empty) its records stay,
    shown again once it is back."""

    def test_records_stay_while_the_drive_is_away(self):
        if not os.access("/srv", os.W_OK):
            self.skipTest("/srv is not writable here")
        disk = tempfile.mkdtemp(prefix="qm-e2e-disk-", dir="/srv")
        away = tempfile.mkdtemp(prefix="qm-e2e-away-")
        try:
            with Desktop(wm=False) as desk:
                mountinfo = os.path.join(desk.root, "mountinfo")
                with open("/proc/self/mountinfo") as f:
                    real = f.read()
                line = f"990 1 8:99 / {disk} rw,relatime shared:99 - ext4 /dev/sdz1 rw\n"

                def plug(on):
                    with open(mountinfo + ".new", "w") as f:
                        f.write(real + (line if on else ""))
                    os.replace(mountinfo + ".new", mountinfo)

                plug(True)
                folder = os.path.join(disk, "Videos")
                clip = os.path.join(folder, "Chan", "Videos", "Away", "Away [AwayAwayAw1] 240p.mp4")
                make_clip(clip, seconds=2)
                write_index(folder, {os.path.basename(clip): entry("AwayAwayAw1", "Away", "240p", 240)})
                with QmApp(desk, env={"QM_MOUNTINFO": mountinfo}) as app:
                    app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                    seed(app, {"settings": {"downloadFolder": folder}})
                    open_downloads(app)
                    row = ".dl-row[data-video='AwayAwayAw1']"
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row")
                    kept = lambda: app.eval("""return JSON.parse(localStorage.getItem('download-history') || '[]')
                        .filter((d) => d.videoId === 'AwayAwayAw1').length;""")
                    self.assertEqual(kept(), 1)
                    # A sync still on its way would apply what it read before the drive went.
                    app.eval(SETTLE_SYNC)
                    # Unplugged: the mount table drops it and what was on it is gone from its folder.
                    plug(False)
                    for name in os.listdir(disk):
                        shutil.move(os.path.join(disk, name), os.path.join(away, name))
                    click(app, "#refresh-btn")
                    app.wait("document.querySelector('#content .notice') !== null", timeout=60, what="a notice")
                    app.wait(f"!document.querySelector(\"{row}\")", timeout=60, what="the row hidden")
                    self.assertEqual(kept(), 1, "the record stays while its drive is away")
                    offline = app.eval("""const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
                        return [...q.downloads.values()].filter((d) => d.videoId === 'AwayAwayAw1').map((d) => !!d.offline);""")
                    self.assertEqual(offline, [True])
                # A later start that never saw it mounted: the empty folder it mounts on tells the same.
                with QmApp(desk, env={"QM_MOUNTINFO": mountinfo}) as app:
                    app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                    open_downloads(app)
                    app.wait("document.querySelector('#content .notice') !== null", timeout=60, what="a notice")
                    self.assertEqual(kept_again(app), 1)
                    # Back again: the row shows.
                    for name in os.listdir(away):
                        shutil.move(os.path.join(away, name), os.path.join(disk, name))
                    plug(True)
                    app.eval(SETTLE_SYNC)
                    click(app, "#refresh-btn")
                    app.wait(f"!!document.querySelector(\"{row}\")", timeout=60, what="the row back")
        finally:
            shutil.rmtree(disk, ignore_errors=True)
            shutil.rmtree(away, ignore_errors=True)


# Waits for the folder sync under way, if any (the page runs one whenever the view opens).
SETTLE_SYNC = """const m = await import(new URL('js/downloads/sync.js', document.baseURI).href);
    await m.syncDownloads(); return 1"""


def kept_again(app):
    return app.eval("""return JSON.parse(localStorage.getItem('download-history') || '[]')
        .filter((d) => d.videoId === 'AwayAwayAw1').length;""")


if __name__ == "__main__":
    unittest.main()
