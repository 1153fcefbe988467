"""Downloads from the page in the real app under Xvfb: the first Download pop-up sets
the tools up from a fake GitHub and lists the fixture's qualities; a row downloads the
file with real yt-dlp and ffmpeg from the fake YouTube; Quick download ends with its
message; Pause and Resume carry on with a ranged request; the paused record is kept; the
Downloads page lists them after a folder sync; a whole list of five runs two at a time
with one report; the downloads move to another folder chosen in the real folder dialog
(answered with xdotool); a delete sends the file to the trash.
"""

import glob
import json
import os
import unittest

from harness import OUT_DIR, Desktop, QmApp, wait_until
from media import make_video, set_throttle
import test_downloads as dl

CLIP = "PageClip001"
SOUND = "PageSound01"
SLOW = "PageSlow001"
FIVE = [f"PageFive{i:03d}" for i in range(5)]

# The page's own modules, the same instances the app loaded.
MODS = """
const base = new URL('js/downloads/', document.baseURI);
window.__dlq = await import(new URL('queue.js', base).href);
window.__dlm = await import(new URL('modal.js', base).href);
window.__dlb = await import(new URL('batch.js', base).href);
window.__dlx = await import(new URL('manage.js', base).href);
window.__dls = await import(new URL('sync.js', base).href);
window.__nav = await import(new URL('../nav.js', base).href);
window.__store = await import(new URL('../store.js', base).href);
return true;
"""


def video_js(vid, title):
    return ("{videoId: '%s', title: '%s', published: '', link: '', isShort: false, thumbnail: '', views: 1,"
            " duration: '0:04', channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa', channelName: 'Chan', membersOnly: false}"
            % (vid, title))


class DownloadsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(wm=False).__enter__()
        cls.fakes = dl.Fakes(cls.desk.root)
        make_video(cls.fakes.media_dir, CLIP, title="Page clip", author="Chan")
        make_video(cls.fakes.media_dir, SOUND, title="Page sound", author="Chan")
        make_video(cls.fakes.media_dir, SLOW, title="Page slow", author="Chan", seconds=6, video_bitrate="400k")
        for vid in FIVE:
            make_video(cls.fakes.media_dir, vid, title="Five " + vid[-1], author="Chan", seconds=3)
        cls.folder = os.path.join(cls.desk.root, "Saved")
        cls.app = QmApp(cls.desk, env={"QM_GITHUB_BASE": cls.fakes.github_base,
                                       "QM_YOUTUBE_WEB_BASE": cls.fakes.youtube_base,
                                       "QM_YOUTUBE_IMAGE_BASE": cls.fakes.youtube_base}).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cls.app.eval(MODS)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fakes.close()
        cls.desk.__exit__(None, None, None)

    def record(self, vid):
        return self.app.eval("return [...window.__dlq.downloads.values()].filter((d) => d.videoId === args[0]).pop() || null;", vid)

    def toast(self):
        return self.app.eval("return document.getElementById('toast').textContent;")

    def test_1_first_popup_sets_up_and_a_row_downloads(self):
        self.app.eval("""
          const s = JSON.parse(localStorage.getItem('settings') || '{}');
          s.downloadFolder = args[0];
          localStorage.setItem('settings', JSON.stringify(s));
          (await import(new URL('js/store.js', document.baseURI).href)).state.settings.downloadFolder = args[0];
          return true;""", self.folder)
        self.app.eval("window.__dlm.openDownloadModal(%s, null); return true;" % video_js(CLIP, "Page clip"))
        self.app.wait("document.getElementById('dl-setup-btn')", timeout=30, what="the setup offer")
        self.desk.screenshot(os.path.join(OUT_DIR, "downloads-setup.png"))
        self.app.click(self.app.find("#dl-setup-btn"))
        self.app.wait("document.querySelectorAll('#dl-body .q-row').length >= 2", timeout=180, what="the qualities")
        heights = self.app.eval("return [...document.querySelectorAll('#dl-body .q-row')].map((r) => r.dataset.height);")
        self.assertEqual(heights, ["240", "0"])
        self.assertIn(self.app.eval("return document.querySelector('.dl-folder').textContent;"), self.folder)
        self.desk.screenshot(os.path.join(OUT_DIR, "downloads-popup.png"))
        self.app.click(self.app.find("#dl-body .q-row"))
        rec = wait_until(lambda: (lambda r: r if r and r["status"] == "done" else None)(self.record(CLIP)),
                         timeout=120, what="the download to finish")
        self.assertTrue(os.path.isfile(rec["path"]), rec)
        self.assertTrue(rec["path"].startswith(self.folder + "/"))
        self.assertEqual(rec["qualityLabel"], "240p")
        self.assertEqual(self.toast(), "Downloaded \u201cPage clip\u201d (240p)")
        kept = self.app.eval("return JSON.parse(localStorage.getItem('downloaded'))[args[0]];", CLIP)
        self.assertEqual(kept["path"], rec["path"])
        # The label is drawn on the next frame after the record changed.
        self.app.wait("document.querySelector('#nav-downloads span').textContent === 'Downloads'", timeout=10,
                      what="the Downloads label without a count")

    def test_2_quick_download_of_the_sound(self):
        self.app.eval("""
          const st = (await import(new URL('js/store.js', document.baseURI).href)).state;
          st.settings.downloadQuality = 'audio';
          await window.__dlm.quickDownload(%s, null); return true;""" % video_js(SOUND, "Page sound"))
        rec = wait_until(lambda: (lambda r: r if r and r["status"] == "done" else None)(self.record(SOUND)),
                         timeout=120, what="the quick download")
        self.assertTrue(rec["quick"])
        self.assertTrue(rec["path"].endswith(".mp3"), rec["path"])
        self.assertTrue(os.path.isfile(rec["path"]))
        self.assertEqual(self.toast(), "Downloaded \u201cPage sound\u201d (Audio only)")

    def test_3_pause_then_resume_goes_on_with_a_range(self):
        set_throttle(self.fakes.media_dir, SLOW, 40000)
        self.app.eval("await window.__dlq.startDownload(%s, 1080, 'Up to 1080p', null); return true;"
                      % video_js(SLOW, "Page slow"))
        self.app.wait("(() => { const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === '%s');"
                      " return d && d.status === 'downloading' && (d.done || 0) > 30000; })()" % SLOW,
                      timeout=60, what="some progress")
        self.app.eval("const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === args[0]);"
                      "await window.__dlq.pauseDownload(d); return true;", SLOW)
        rec = wait_until(lambda: (lambda r: r if r and r["status"] == "paused" else None)(self.record(SLOW)),
                         timeout=60, what="the pause")
        self.assertTrue(rec["partial"]["stems"], rec)
        kept = self.app.eval("return JSON.parse(localStorage.getItem('paused-downloads'));")
        self.assertEqual([k["videoId"] for k in kept], [SLOW])
        self.assertTrue(glob.glob(os.path.join(rec["partial"]["folder"], "*.part")))
        set_throttle(self.fakes.media_dir, SLOW, 0)
        self.app.eval("const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === args[0]);"
                      "await window.__dlq.resumeDownload(d); return true;", SLOW)
        rec = wait_until(lambda: (lambda r: r if r and r["status"] == "done" else None)(self.record(SLOW)),
                         timeout=120, what="the resumed download")
        self.assertTrue(os.path.isfile(rec["path"]))
        ranges = [r for r in self.fakes.media_requests() if f"/media/{SLOW}/video.mp4" in r and "bytes=" in r]
        self.assertTrue(any(not r.endswith("bytes=0-") for r in ranges), ranges)
        self.assertEqual(self.app.eval("return JSON.parse(localStorage.getItem('paused-downloads'));"), [])

    def test_4_the_page_lists_them_after_a_sync(self):
        self.app.eval("window.__nav.setView({ type: 'downloads' }); return true;")
        self.app.eval("await window.__dls.syncDownloads(); return true;", timeout=120)
        self.app.wait("document.querySelectorAll('#content .dl-row.done').length >= 3", timeout=60, what="the rows")
        tags = self.app.eval("return [...document.querySelectorAll('#content .dl-row.done .dl-file b')].map((b) => b.textContent);")
        self.assertIn("240p", tags)
        self.assertIn("MP3", tags)
        self.assertEqual(self.app.eval("return document.querySelector('#content .dl-group-name').textContent;"), "Chan")
        self.assertFalse(self.app.eval("return document.getElementById('delete-all-btn').hidden;"))
        # The index file now notes every file of the folder.
        index_file = os.path.join(self.folder, ".quillmoor.json")
        wait_until(lambda: os.path.exists(index_file), timeout=30, what="the index file")
        with open(index_file) as f:
            index = json.load(f)
        self.assertTrue(any(CLIP in name for name in index["files"]), index)
        self.desk.screenshot(os.path.join(OUT_DIR, "downloads-page.png"))

    def test_5_a_whole_list_runs_two_at_a_time_with_one_report(self):
        for vid in FIVE:
            set_throttle(self.fakes.media_dir, vid, 150000)
        self.app.eval("""
          window.__most = 0;
          window.__sampler = setInterval(() => {
            const n = [...window.__dlq.downloads.values()].filter((d) => d.status === 'downloading' || d.status === 'starting').length;
            window.__most = Math.max(window.__most, n);
          }, 20);
          const videos = args[0].map((id, i) => ({ video: { videoId: id, title: 'Five ' + i, published: '', link: '', isShort: false,
            thumbnail: '', views: 1, duration: '0:03', channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa', channelName: 'Chan', membersOnly: false } }));
          window.__five = { id: 'five', name: 'Five', videos };
          window.__dlb.openBatchModal(window.__five);
          return true;""", FIVE)
        self.app.wait("document.querySelectorAll('#batch-body .q-row').length === 7 && "
                      "!document.querySelector('#batch-size-note .spinner')", timeout=120, what="the whole-list pop-up")
        self.assertEqual(self.app.eval("return document.querySelector('#batch-body .batch-count').textContent;"),
                         "5 videos, each at the best quality it has up to the one you pick.")
        self.desk.screenshot(os.path.join(OUT_DIR, "downloads-batch.png"))
        self.app.click(self.app.find("#batch-body .q-row[data-height='1080']"))
        wait_until(lambda: self.toast() == "Downloaded all 5 videos from \u201cFive\u201d", timeout=240, what="the list's report")
        most = self.app.eval("clearInterval(window.__sampler); return window.__most;")
        self.assertLessEqual(most, 2)
        self.assertEqual(most, 2)
        for vid in FIVE:
            rec = self.record(vid)
            self.assertEqual(rec["status"], "done", rec)
            self.assertTrue(os.path.isfile(rec["path"]))

    def test_6_the_downloads_move_along_to_another_folder(self):
        new = os.path.join(self.desk.root, "Moved")
        os.makedirs(new)
        before = self.app.eval("""
          return [...window.__dlq.downloads.values()].filter((d) => d.status === 'done' && d.path.startsWith(args[0] + '/'))
            .map((d) => [d.id, d.path]);""", self.folder)
        self.assertGreaterEqual(len(before), 8)
        # As a user does it: Change folder…, the folder dialog, then "Move them".
        self.app.eval("window.__nav.setView({ type: 'downloads' }); return true;")
        self.app.wait("!document.getElementById('change-folder-btn').hidden", timeout=30, what="the Downloads page")
        self.app.click(self.app.find("#change-folder-btn"))
        self.desk.answer_folder_dialog("Save downloads to", new)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=60, what="the question")
        self.assertEqual(self.app.eval("return document.getElementById('confirm-heading').textContent;"),
                         f"Move your {len(before)} downloads to the new folder?")
        self.assertEqual(self.app.eval("return document.getElementById('confirm-ok').textContent;"), "Move them")
        self.app.click(self.app.find("#confirm-ok"))
        report = wait_until(lambda: (lambda t: t if t.startswith("Moved") else None)(self.toast()), timeout=120,
                            what="the move's report")
        self.assertEqual(report, f"Moved all {len(before)} downloads to {new}")
        moved = self.app.eval("return args[0].map((id) => { const d = window.__dlq.downloads.get(id); return d ? d.path : null; });",
                              [i for i, _ in before])
        for p, (_, old) in zip(moved, before):
            self.assertTrue(p and p.startswith(new + "/"), p)
            self.assertTrue(os.path.isfile(p), p)
            self.assertFalse(os.path.exists(old), old)
        self.assertEqual(self.app.eval("return window.__store.state.settings.downloadFolder;"), new)
        type(self).folder = new

    def test_7_a_delete_sends_the_file_to_the_trash(self):
        rec = self.record(FIVE[0])
        done = self.app.eval("""
          const d = [...window.__dlq.downloads.values()].find((x) => x.videoId === args[0] && x.status === 'done');
          window.__deleted = window.__dlx.askDeleteDownload(d);
          return true;""", FIVE[0])
        self.assertTrue(done)
        self.app.wait("document.getElementById('confirm-modal').open", timeout=30, what="the question")
        self.assertEqual(self.app.eval("return document.getElementById('confirm-text').textContent;"),
                         "\u201cFive 0\u201d will be moved to the Trash.")
        self.app.click(self.app.find("#confirm-ok"))
        self.assertTrue(self.app.eval("return await window.__deleted;", timeout=60))
        self.assertFalse(os.path.exists(rec["path"]))
        trashed = os.listdir(os.path.join(self.desk.home, ".local", "share", "Trash", "files"))
        self.assertIn(os.path.basename(rec["path"]), trashed)
        self.assertEqual(self.toast(), "Moved to the Trash")
        self.assertIsNone(self.record(FIVE[0]))


if __name__ == "__main__":
    unittest.main()
