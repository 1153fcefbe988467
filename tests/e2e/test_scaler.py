"""End-to-end: the video scaler in the real app. A 1280x720 video (made with ffmpeg, served
by the fake YouTube from loopback) is downloaded by the app with real yt-dlp and ffmpeg;
the finished file, played in the miniplayer, gets the scaled canvas, whose pixels read
back from the graphics card match the page's own plain-script reference of the passes
within 2/255 in both modes, and Standard removes it. In the pop-out, a real drag of the
window's edge hides the canvas while the size changes; it shows again 200 ms after the
last change."""

import os
import unittest

import test_downloads as dl
from harness import Desktop, QmApp, wait_until
from media import make_video
from test_pip import Pages, grip_drag, pip_window, settled

VID = "ScalerClip1"
TITLE = "Scaler clip"
VIDEO = ("{videoId: '%s', title: '%s', published: '', link: '', isShort: false, thumbnail: '', views: 1,"
         " duration: '0:06', channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa', channelName: 'Chan', membersOnly: false}"
         % (VID, TITLE))
CORE = "const core = await import('/js/player/core.js');"

# The glue's scaler for the video now, and where the picture lies.
SCALER_NOW = r"""
const scaling = await import('/js/player/scaling.js');
const s = scaling.currentScaler();
const v = document.getElementById('yt-player');
if (!s || !v) return null;
const r = s.canvas.getBoundingClientRect();
return { w: s.canvas.width, h: s.canvas.height, cls: s.canvas.className, cssW: r.width, cssH: r.height,
  vis: s.canvas.style.visibility, dpr: devicePixelRatio, video: [v.videoWidth, v.videoHeight],
  box: [v.clientWidth, v.clientHeight], src: v.currentSrc };
"""

# The scaled picture read back in a mode, against the reference of the passes on the same
# source pixels.
COMPARE = r"""
const [mode] = args;
const scaling = await import('/js/player/scaling.js');
const s = scaling.currentScaler();
const box = s.canvas.getBoundingClientRect();
s.set(mode, box.width, box.height);
const r = s.readBack();
const ref = scaling.scaleReference(r.source, r.sw, r.sh, r.w, r.h, mode);
let worst = 0;
for (let y = 0; y < r.h; y++) {
  const row = r.h - 1 - y;   // the canvas's rows run bottom to top
  for (let x = 0; x < r.w; x++) {
    for (let k = 0; k < 3; k++) {
      const got = r.out[(y * r.w + x) * 4 + k];
      const want = ref[(row * r.w + x) * 3 + k];
      worst = Math.max(worst, Math.abs(got - want));
    }
  }
}
let spread = 0;
for (let i = 0; i < r.out.length; i += 4) spread = Math.max(spread, r.out[i]);
return { worst, w: r.w, h: r.h, sw: r.sw, sh: r.sh, mode: r.mode, spread };
"""

# In the pop-out: every size change (the window's resize and the player's box, each heard
# after the glue's own listener) with the canvas's visibility at that moment, and every
# change of the canvas's visibility.
WATCH = r"""
const scaling = await import('/js/player/scaling.js');
const s = scaling.currentScaler();
const log = window.__scalerLog = [];
const note = (kind) => log.push({ kind, t: performance.now(), vis: s.canvas.style.visibility });
addEventListener('resize', () => note('size'));
let first = true;  // an observer's first call is its start, not a change
new ResizeObserver(() => { if (first) first = false; else note('size'); }).observe(document.getElementById('player'));
new MutationObserver(() => note('style')).observe(s.canvas, { attributes: true, attributeFilter: ['style'] });
return 1;
"""


class ScalerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        cls.fakes = dl.Fakes(cls.desk.root)
        make_video(cls.fakes.media_dir, VID, title=TITLE, author="Chan", seconds=6, size="1280x720",
                   video_bitrate="1500k")
        cls.folder = os.path.join(cls.desk.root, "Saved")
        base = cls.fakes.youtube_base
        cls.app = QmApp(cls.desk, env={
            "QM_GITHUB_BASE": cls.fakes.github_base, "QM_YOUTUBE_WEB_BASE": base, "QM_YOUTUBE_IMAGE_BASE": base,
            "QM_YOUTUBE_EMBED_BASE": base.replace("127.0.0.1", "localhost"),
            "QM_YOUTUBE_MAIN_DOMAIN": "127.0.0.1"}).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cls.pages = Pages(cls.app)
        # Pop-outs on, downloads into a folder of the test's own.
        cls.app.eval("""
          const s = JSON.parse(localStorage.getItem('settings') || '{}');
          Object.assign(s, { downloadFolder: args[0], popOut: true });
          localStorage.setItem('settings', JSON.stringify(s));
          Object.assign((await import('/js/store.js')).state.settings, { downloadFolder: args[0], popOut: true });
          return 1""", cls.folder)
        cls.download()

    @classmethod
    def download(cls):
        """The 720p download through the page's queue: yt-dlp fetches and ffmpeg joins the file."""
        app = cls.app
        app.eval("return await __QM__.invoke('setup_downloader', {})", timeout=180)
        app.eval("const q = await import('/js/downloads/queue.js'); window.__dlq = q;"
                 "await q.startDownload(%s, 720, '720p', null); return 1" % VIDEO, timeout=60)
        rec = wait_until(lambda: app.eval(
            "return [...window.__dlq.downloads.values()].filter((d) => d.videoId === args[0] && "
            "(d.status === 'done' || d.status === 'failed')).pop() || null", VID), timeout=180,
            what="the download to finish")
        assert rec["status"] == "done", rec
        assert os.path.isfile(rec["path"]) and rec["path"].startswith(cls.folder + os.sep), rec
        cls.path = rec["path"]

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fakes.close()
        cls.desk.__exit__(None, None, None)

    def open_in_miniplayer(self):
        """The video opened as a user opens it: its downloaded file plays; another page makes the miniplayer."""
        app = self.app
        app.eval("const port = await import('/js/ports/player.js'); port.player.openPlayer(%s, null); return 1" % VIDEO)
        app.wait("document.getElementById('player').open && document.getElementById('yt-player') && "
                 "document.getElementById('yt-player').tagName === 'VIDEO' && "
                 "document.getElementById('yt-player').readyState >= 2", timeout=60, what="the file playing")
        app.eval("document.getElementById('nav-settings').click(); return 1")
        app.wait("document.getElementById('player').classList.contains('mini')", what="the miniplayer")

    def test_1_the_downloaded_file_in_the_miniplayer_gets_the_scaled_canvas_matching_the_reference(self):
        app = self.app
        self.open_in_miniplayer()
        self.assertEqual(app.eval(CORE + "return core.P.playingLocal && core.P.playingLocal.path"), self.path)
        got = wait_until(lambda: app.eval(SCALER_NOW), timeout=30, what="the scaler on the downloaded file")
        self.assertEqual(got["cls"], "scaled-video")
        self.assertEqual(got["video"], [1280, 720])
        self.assertTrue(got["src"].startswith("http://127.0.0.1:"), got["src"])
        # Laid over the picture at its shown size, in device pixels.
        self.assertLessEqual(got["cssW"], got["box"][0] + 1)
        self.assertEqual((got["w"], got["h"]), (round(got["cssW"] * got["dpr"]), round(got["cssH"] * got["dpr"])))
        self.assertGreaterEqual(1280 / got["w"], 1.25)
        # The scaler draws every frame in software GL: on a loaded machine the seek waits its turn.
        app.eval("const v = document.getElementById('yt-player'); v.pause(); v.currentTime = 0.5;"
                 "await new Promise((ok) => { v.onseeked = ok; }); return 1", timeout=180)
        for mode in ("lanczos", "ssim"):
            r = app.eval(COMPARE, mode, timeout=180)
            self.assertEqual((r["sw"], r["sh"]), (1280, 720))
            self.assertEqual(r["mode"], mode)
            self.assertGreater(r["spread"], 32, "the picture is not blank")
            self.assertLessEqual(r["worst"], 2, f"{mode}: the card's pixels are within 2/255 of the reference")
        # Standard stops it and takes the canvas away; the setting back brings it again.
        gone = app.eval("""
            const scaling = await import('/js/player/scaling.js');
            const st = (await import('/js/store.js')).state;
            st.settings.miniScaling = 'standard';
            scaling.updateScaler();
            const out = [scaling.currentScaler() === null, document.querySelectorAll('canvas.scaled-video').length];
            st.settings.miniScaling = 'ssim';
            scaling.updateScaler();
            return out.concat([!!scaling.currentScaler()]);
        """)
        self.assertEqual(gone, [True, 0, True])

    def test_2_a_pop_out_edge_drag_hides_the_canvas_until_200_ms_after_the_last_change(self):
        app, pages, desk = self.app, self.pages, self.desk
        if not app.eval("return document.getElementById('player').open"):
            self.open_in_miniplayer()
        app.eval(CORE + "(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
        pip = pages.pip()
        wid = pip_window(desk)
        self.addCleanup(lambda: app.eval("__QM__.invoke('pip_close', {}); return 1"))
        pages.on(pip, "await __QM__.invoke('open_pip', {x: 100, y: 100, width: 640, height: 360}); return 1")
        settled(desk, wid, lambda g: g == (100, 100, 640, 360))
        wait_until(lambda: pages.on(pip, "return document.getElementById('yt-player') && "
                                         "document.getElementById('yt-player').tagName === 'VIDEO' && "
                                         "document.getElementById('yt-player').readyState >= 2"),
                   what="the file playing in the pop-out")
        got = wait_until(lambda: (lambda s: s if s and s["vis"] == "" and s["w"] == 640 else None)(
            pages.on(pip, SCALER_NOW)), timeout=30, what="the scaler in the pop-out")
        self.assertEqual(got["video"], [1280, 720])
        pages.on(pip, WATCH)
        # The right edge, held and dragged by the window manager (the lock is off) in steps.
        grip_drag(desk, pages, pip, (100 + 640 - 3, 100 + 180), (-180, 0), steps=12)
        gx, gy, gw, gh = settled(desk, wid, lambda g: g[2] == 640 - 180)
        self.assertEqual(gw, 460)
        log = wait_until(lambda: (lambda g: g if g and g[-1]["kind"] == "style" and g[-1]["vis"] == "" else None)(
            pages.on(pip, "return window.__scalerLog")), timeout=30, what="the canvas shown again")
        sizes = [e for e in log if e["kind"] == "size"]
        self.assertGreaterEqual(len(sizes), 2, log)
        self.assertTrue(all(e["vis"] == "hidden" for e in sizes), f"the canvas showed while the size changed: {log}")
        self.assertEqual([e["vis"] for e in log if e["kind"] == "style"][-1], "")
        last = max(i for i, e in enumerate(log) if e["kind"] == "size")
        shown = next(e for e in log[last:] if e["kind"] == "style" and e["vis"] == "")
        self.assertGreaterEqual(shown["t"] - log[last]["t"], 199, "shown again sooner than 200 ms after the last change")
        # Then fitted to the new picture.
        after = wait_until(lambda: (lambda s: s if s and s["w"] == 460 else None)(pages.on(pip, SCALER_NOW)),
                           timeout=30, what="the canvas at the new size")
        self.assertEqual(after["vis"], "")


if __name__ == "__main__":
    unittest.main()
