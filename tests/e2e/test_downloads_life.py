"""A download's life across runs of the real app under Xvfb (openbox), with real yt-dlp and
ffmpeg against the fake YouTube's media host and its embedded player:
a paused download survives a quit and resumes with its old arguments; a channel with
auto-download takes a new upload by itself, an older video never, and neither comes again
after a restart; the download folder changes through the real folder dialog, first with
"Don't move" (the files stay, the page follows the new folder, switching back lists them
again), then with "Move them"; deleting the file that plays sends it to the trash while
playback goes on from YouTube; a new pop-out knows the downloads at once.
"""

import json
import os
import re
import signal
import socket
import time
import types
import unittest

from harness import OUT_DIR, Desktop, QmApp, wait_until, write_sources
from fake_player import Fake, make_clip
from media import make_video, set_throttle
import test_downloads as dl

SLOW = "LifeSlow001"    # paused, then resumed after a restart
NEW1 = "LifeNew0001"    # uploads that download by themselves
NEW2 = "LifeNew0002"
HELD = "LifePip0001"    # held while a pop-out opens

MODS = """
const base = new URL('js/', document.baseURI);
window.__dlq = await import(new URL('downloads/queue.js', base).href);
window.__nav = await import(new URL('nav.js', base).href);
window.__store = await import(new URL('store.js', base).href);
return true;
"""


def video_js(vid, title):
    return ("{videoId: '%s', title: '%s', published: '', link: '', isShort: false, thumbnail: '', views: 1,"
            " duration: '0:06', channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa', channelName: 'Chan', membersOnly: false}"
            % (vid, title))


def ytdlp_runs(log, vid):
    """Each yt-dlp command line (as a list) that named the video."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        runs = [r.splitlines() for r in f.read().split("----\n")]
    # The information file's name carries the app's process id: one run's name is another's.
    return [[re.sub(r"quillmoor-info-\d+-", "quillmoor-info-N-", a) for a in r]
            for r in runs if r and any(vid in a for a in r)]


class DownloadsAcrossRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        clip = os.path.join(cls.desk.root, "clip.mp4")
        make_clip(clip, 30)
        cls.fakes = dl.Fakes(cls.desk.root, channels=1, youtube_args=["--videos", "3", "--clip", clip])
        make_video(cls.fakes.media_dir, SLOW, title="Life slow", author="Chan", seconds=6, video_bitrate="400k")
        for vid, title in ((NEW1, "Fresh one"), (NEW2, "Fresh two")):
            make_video(cls.fakes.media_dir, vid, title=title, author="Channel 0", seconds=20)
        make_video(cls.fakes.media_dir, HELD, title="Held one", author="Chan", seconds=6, video_bitrate="400k")
        write_sources(cls.desk, cls.fakes.channels)
        cls.fake = Fake(types.SimpleNamespace(base=cls.fakes.youtube_base))
        cls.cid = cls.fakes.channels[0][1]
        cls.folder = os.path.join(cls.desk.root, "Saved")
        cls.env = {"QM_GITHUB_BASE": cls.fakes.github_base, "QM_YOUTUBE_WEB_BASE": cls.fakes.youtube_base,
                   "QM_YOUTUBE_IMAGE_BASE": cls.fakes.youtube_base,
                   "QM_YOUTUBE_EMBED_BASE": f"http://localhost:{cls.fakes.youtube_port}",
                   "QM_YOUTUBE_MAIN_DOMAIN": "127.0.0.1"}
        cls.app = None
        cls.start_app()

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.stop()
        cls.fakes.close()
        cls.desk.__exit__(None, None, None)

    @classmethod
    def start_app(cls):
        cls.app = QmApp(cls.desk, env=cls.env).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cls.app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the channel's videos")
        cls.app.eval(MODS)

    def quit_and_start_again(self):
        """Quit as the tray's Quit does (the page's store is written on the way out), then start."""
        pids = self.app.app_pids()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(os.path.join(self.desk.root, "runtime", "com.quillmoor.app", "events.sock"))
            s.sendall(b"Q")
        wait_until(lambda: not any(dl.read_text(f"/proc/{p}/stat").rsplit(")", 1)[1].split()[0] != "Z"
                                   for p in pids if os.path.exists(f"/proc/{p}")), timeout=30, what="the app to end")
        self.app.stop()
        type(self).app = None
        self.start_app()

    # helpers ---------------------------------------------------------------
    def fake_requests(self):
        return self.fake.requests()

    def fake_post(self, path, body):
        return self.fake.post(path, body)

    def records(self, vid):
        return self.app.eval("return [...window.__dlq.downloads.values()].filter((d) => d.videoId === args[0]);", vid)

    def done_record(self, vid, timeout=180):
        return wait_until(lambda: next((r for r in self.records(vid) if r["status"] == "done"), None),
                          timeout=timeout, what=f"{vid} downloaded")

    def toast(self):
        return self.app.eval("return document.getElementById('toast').textContent;")

    def setting(self, key):
        return self.app.eval("return window.__store.state.settings[args[0]] ?? null;", key)

    def show_downloads(self):
        self.app.click(self.app.find("#nav-downloads"))
        self.app.wait("window.__store.state.view.type === 'downloads' && !document.getElementById('change-folder-btn').hidden",
                      timeout=30, what="the Downloads page")

    def show_channel(self):
        self.app.eval("window.__nav.setView({ type: 'source', id: 'yt:' + args[0] }); return true;", self.cid)
        self.app.wait("document.querySelectorAll('#content .card').length > 0", timeout=60, what="the channel page")

    def row_button(self, vid, css):
        """A button of the video's row, scrolled into view first (the page draws only the rows near the view)."""
        self.app.wait("""(() => {
            const rows = document.querySelector('#content');
            const row = document.querySelector('#content .dl-row[data-video="%s"]');
            if (row) { row.scrollIntoView({ block: 'center' }); return true; }
            if (rows) rows.scrollTop += 200;
            return false; })()""" % vid, timeout=60, what=f"the row of {vid}")
        return self.app.find(f'#content .dl-row[data-video="{vid}"] {css}')

    def choose_folder(self, folder):
        """Change folder… on the Downloads page, answered in the real folder dialog."""
        self.app.click(self.app.find("#change-folder-btn"))
        self.desk.answer_folder_dialog("Save downloads to", folder)

    def wait_playing(self):
        self.app.wait("document.getElementById('player').open && document.querySelector('#yt-player') && "
                      "!document.getElementById('vc').classList.contains('paused')", timeout=60, what="the video playing")

    # tests -----------------------------------------------------------------
    def test_1_a_paused_download_survives_a_quit_and_resumes_with_its_old_arguments(self):
        self.assertIsNone(self.app.eval("return await __QM__.invoke('setup_downloader', {});", timeout=180))
        self.app.eval("""
          const st = window.__store.state;
          st.settings.downloadFolder = args[0];
          window.__store.store.set(window.__store.KEYS.settings, st.settings);
          return true;""", self.folder)
        set_throttle(self.fakes.media_dir, SLOW, 40000)
        self.app.eval("await window.__dlq.startDownload(%s, 1080, 'Up to 1080p', null); return true;"
                      % video_js(SLOW, "Life slow"))
        wait_until(lambda: any(r["status"] == "downloading" and (r.get("done") or 0) > 30000 for r in self.records(SLOW)),
                   timeout=60, what="some progress")
        self.app.eval("const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === args[0]);"
                      "await window.__dlq.pauseDownload(d); return true;", SLOW)
        before = wait_until(lambda: next((r for r in self.records(SLOW) if r["status"] == "paused"), None),
                            timeout=60, what="the pause")
        parts = [p for p in os.listdir(before["partial"]["folder"]) if p.endswith(".part")]
        self.assertTrue(parts)
        runs_before = len(ytdlp_runs(self.fakes.ytdlp_log, SLOW))

        self.quit_and_start_again()
        rec = wait_until(lambda: next((r for r in self.records(SLOW) if r["status"] == "paused"), None),
                         timeout=60, what="the paused download after the restart")
        self.assertTrue(str(rec["id"]).startswith("p"), rec["id"])
        self.assertFalse(rec["frozen"])
        self.assertEqual(rec["args"], before["args"])
        self.assertEqual(rec["partial"], before["partial"])
        # Its row offers Resume.
        self.show_downloads()
        self.row_button(SLOW, "button")
        set_throttle(self.fakes.media_dir, SLOW, 0)
        self.app.eval("const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === args[0]);"
                      "await window.__dlq.resumeDownload(d); return true;", SLOW)
        rec = self.done_record(SLOW)
        self.assertTrue(os.path.isfile(rec["path"]))
        self.assertTrue(rec["path"].startswith(self.folder + "/"))
        self.assertEqual(self.app.eval("return JSON.parse(localStorage.getItem('paused-downloads'));"), [])
        # The same command line as the first run; yt-dlp carried on with a ranged request.
        runs = ytdlp_runs(self.fakes.ytdlp_log, SLOW)
        self.assertGreater(len(runs), runs_before)
        self.assertEqual(runs[-1], runs[runs_before - 1])
        ranges = [r for r in self.fakes.media_requests() if f"/media/{SLOW}/video.mp4" in r and "bytes=" in r]
        self.assertTrue(any(not r.endswith("bytes=0-") for r in ranges), ranges)

    def test_2_a_new_upload_downloads_by_itself_an_older_one_never_and_neither_again(self):
        self.show_channel()
        old_ids = self.app.eval("return [...document.querySelectorAll('#content .card')].map((c) => c.dataset.video);")
        self.assertTrue(old_ids)
        tabs = lambda: sum(1 for q in self.fake_requests() if q["path"] == f"/channel/{self.cid}/videos")
        seen = tabs()
        self.app.click(self.app.find("#auto-dl-btn"))
        self.app.wait("[...document.querySelectorAll('.ctx-menu .ctx-item')].some((b) => b.textContent.includes('Videos'))",
                      timeout=30, what="the kinds menu")
        self.app.eval("[...document.querySelectorAll('.ctx-menu .ctx-item')].find((b) => b.textContent.includes('Videos'))"
                      ".click(); return true;")
        self.assertEqual(self.toast(), "From now on, Channel 0's new videos download by themselves.")
        # Switching on reloads the list fresh: what counts as new is measured from now.
        wait_until(lambda: tabs() > seen, timeout=60, what="the fresh list")
        # Upload times are whole seconds, and a tab says "1 second ago": the upload comes
        # clearly after the switch-on, as a real one would.
        self.app.wait("Date.now() - JSON.parse(localStorage.getItem('auto-download'))[%s].kinds.videos > 2500"
                      % json.dumps(self.cid), timeout=30, what="a moment after the switch-on")
        self.fakes.upload(0, NEW1, "Fresh one")
        self.app.click(self.app.find("#refresh-btn"))
        rec = self.done_record(NEW1)
        self.assertTrue(rec["auto"])
        self.assertTrue(rec["path"].startswith(self.folder + "/"), rec["path"])
        self.assertTrue(os.path.isfile(rec["path"]))
        self.assertIn(self.toast(), ("Downloaded the video from \u201cChannel 0\u201d",
                                     "Downloaded \u201cFresh one\u201d (Up to 1080p)"))
        for vid in old_ids:
            self.assertEqual(self.records(vid), [], vid)
            self.assertEqual(ytdlp_runs(self.fakes.ytdlp_log, vid), [], vid)
        runs_new1 = len(ytdlp_runs(self.fakes.ytdlp_log, NEW1))

        # After a restart a second upload comes; the first does not come again, the old ones never.
        self.quit_and_start_again()
        self.show_channel()
        self.fakes.upload(0, NEW2, "Fresh two")
        self.app.click(self.app.find("#refresh-btn"))
        self.done_record(NEW2)
        self.assertEqual(len(ytdlp_runs(self.fakes.ytdlp_log, NEW1)), runs_new1)
        self.assertTrue(all(str(r["id"]).startswith("h") for r in self.records(NEW1)), self.records(NEW1))
        for vid in old_ids:
            self.assertEqual(self.records(vid), [], vid)
        tried = self.app.eval("return JSON.parse(localStorage.getItem('auto-download'))[args[0]].tried;", self.cid)
        self.assertIn(NEW1, tried)
        self.assertIn(NEW2, tried)

    def test_3_a_new_folder_through_the_dialog_dont_move_then_back_then_move_them(self):
        kept = [SLOW, NEW1, NEW2]
        files = {vid: self.done_record(vid)["path"] for vid in kept}
        self.show_downloads()
        other = os.path.join(self.desk.root, "Elsewhere")
        os.makedirs(other)
        self.choose_folder(other)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30, what="the question")
        self.assertEqual(self.app.eval("return document.getElementById('confirm-heading').textContent;"),
                         "Move your 3 downloads to the new folder?")
        text = self.app.eval("return document.getElementById('confirm-text').textContent;")
        self.assertTrue(text.startswith("3 downloads ("), text)
        self.assertIn(f" from {self.folder} to {other}, with their thumbnails. If you don't, they stay where they are",
                      text)
        self.assertEqual(self.app.eval("return document.getElementById('confirm-cancel').textContent;"), "Don't move")
        self.app.click(self.app.find("#confirm-cancel"))
        # The files stay; the page lists what the new folder holds (nothing yet).
        self.app.wait("window.__store.state.settings.downloadFolder === %s" % json.dumps(other), timeout=30)
        self.app.wait("![...window.__dlq.downloads.values()].some((d) => d.status === 'done')", timeout=60,
                      what="the old downloads off the list")
        self.app.wait("!document.querySelector('#content .dl-row')", timeout=60, what="the page without rows")
        for vid, path in files.items():
            self.assertTrue(os.path.isfile(path), path)
        # The new folder's index is written a moment after its sync (through a temporary file).
        wait_until(lambda: os.listdir(other) in ([], [".quillmoor.json"]), timeout=30,
                   what="nothing in the new folder but its index")
        self.assertEqual(self.app.eval("return document.getElementById('open-folder-btn').title;"),
                         f"Downloads are saved to {other}")

        # Back to the old folder: no question (nothing here), and its downloads are listed again.
        self.choose_folder(self.folder)
        self.app.wait("window.__store.state.settings.downloadFolder === %s" % json.dumps(self.folder), timeout=30)
        for vid in kept:
            self.done_record(vid, timeout=60)
            self.row_button(vid, "button.delete")
        self.assertFalse(self.app.eval("return document.getElementById('confirm-modal').open;"))

        # And on to a third folder, moving them along.
        moved = os.path.join(self.desk.root, "Moved")
        os.makedirs(moved)
        self.choose_folder(moved)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30, what="the question")
        self.app.click(self.app.find("#confirm-ok"))
        report = wait_until(lambda: (lambda t: t if t.startswith("Moved") else None)(self.toast()), timeout=120,
                            what="the move's report")
        self.assertEqual(report, f"Moved all 3 downloads to {moved}")
        for vid, path in files.items():
            rec = self.done_record(vid, timeout=10)
            self.assertTrue(rec["path"].startswith(moved + "/"), rec["path"])
            self.assertTrue(os.path.isfile(rec["path"]))
            self.assertFalse(os.path.exists(path), path)
        self.assertEqual(self.setting("downloadFolder"), moved)
        type(self).folder = moved

    def test_4_deleting_the_file_that_plays_goes_on_from_youtube(self):
        rec = self.done_record(NEW1)
        self.show_channel()
        self.fake_post("/_fake/clear", {})
        self.app.eval("""
          const card = document.querySelector('#content .card[data-video="%s"] .card-title');
          card.scrollIntoView({ block: 'center' }); return true;""" % NEW1)
        self.app.click(self.app.find(f'#content .card[data-video="{NEW1}"] .card-title'))
        self.wait_playing()
        self.assertEqual(self.app.eval("return document.getElementById('yt-player').tagName;"), "VIDEO")
        self.app.wait("document.getElementById('yt-player').currentTime > 1", timeout=60, what="the file playing on")
        self.show_downloads()
        self.wait_playing()
        self.app.click(self.row_button(NEW1, "button.delete"))
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30, what="the question")
        self.assertEqual(self.app.eval("return document.getElementById('confirm-text').textContent;"),
                         "\u201cFresh one\u201d will be moved to the Trash.")
        at = self.app.eval("return document.getElementById('yt-player').currentTime;")
        read_at = time.monotonic()
        self.app.click(self.app.find("#confirm-ok"))
        embed = wait_until(lambda: [q for q in self.fake_requests() if q["path"] == f"/embed/{NEW1}"], timeout=60,
                           what="the stream from YouTube")[0]
        # From where the file had got to: no earlier than when it was read, no later than the
        # file could have played on until YouTube was asked.
        played_on = time.monotonic() - read_at
        start = int(dict(p.split("=", 1) for p in embed["query"].split("&"))["start"])
        self.assertGreaterEqual(start, int(at) - 1)
        self.assertLessEqual(start, at + played_on + 1)
        self.app.wait("document.getElementById('yt-player').tagName === 'IFRAME'", timeout=60, what="the stream")
        self.wait_playing()
        wait_until(lambda: self.toast() == "Moved to the Trash", timeout=60, what="the delete")
        self.assertFalse(os.path.exists(rec["path"]))
        trashed = os.listdir(os.path.join(self.desk.home, ".local", "share", "Trash", "files"))
        self.assertIn(os.path.basename(rec["path"]), trashed)
        self.assertFalse(any(r["status"] == "done" for r in self.records(NEW1)))
        self.desk.screenshot(os.path.join(OUT_DIR, "downloads-deleted-playing.png"))
        self.app.eval("document.getElementById('vc-close').click(); return true;")
        self.app.wait("!document.getElementById('player').open", timeout=30)

    def test_5_a_new_pop_out_knows_the_downloads_at_once(self):
        set_throttle(self.fakes.media_dir, HELD, 20000)
        self.app.eval("await window.__dlq.startDownload(%s, 1080, 'Up to 1080p', null); return true;"
                      % video_js(HELD, "Held one"))
        wait_until(lambda: any(r["status"] == "downloading" and (r.get("done") or 0) > 0 for r in self.records(HELD)),
                   timeout=60, what="some progress")
        # The download holds still (no more events in the main window), and YouTube's player
        # script never answers in the pop-out: only the pop-out's own ask can bring the list.
        pgid = wait_until(lambda: next((os.getpgid(p) for p in dl.ytdlp_pids(self.desk, HELD) if os.getpgid(p) == p), None),
                          timeout=30, what="the download's process group")
        os.killpg(pgid, signal.SIGSTOP)
        self.fake_post("/_fake/player/api", {"mode": "silent"})
        try:
            main = self.app.handles()[0]
            self.app.eval("localStorage.setItem('pip-state', JSON.stringify({ video: %s, start: 0, paused: true }));"
                          "return true;" % video_js(HELD, "Held one"))
            self.assertIsNone(self.app.eval("return await __QM__.invoke('open_pip', {x: 200, y: 200, width: 480, height: 270});"))
            pip = wait_until(lambda: next((h for h in self.app.handles() if h != main), None), timeout=60,
                             what="the pop-out's page")
            self.app.switch_to(pip)
            try:
                self.app.wait("window.__QM_PIP__ === true && document.readyState === 'complete'", timeout=60)
                self.app.wait("document.getElementById('vc-download').classList.contains('busy')", timeout=60,
                              what="the pop-out's Download button to show the download")
                # Still waiting for YouTube's player (it gives up with a message): the list came first.
                self.assertEqual(self.app.eval("return document.getElementById('toast').textContent;"), "")
                self.assertFalse(self.app.eval("return !!document.querySelector('#yt-player iframe');"))
            finally:
                self.app.switch_to(main)
            self.app.eval("__QM__.invoke('pip_close', {}); return true;")
            wait_until(lambda: len(self.app.handles()) == 1, timeout=60, what="the pop-out gone")
        finally:
            os.killpg(pgid, signal.SIGCONT)
            self.fake_post("/_fake/player/api", {"mode": "ok"})
            set_throttle(self.fakes.media_dir, HELD, 0)
        self.done_record(HELD)


if __name__ == "__main__":
    unittest.main()
