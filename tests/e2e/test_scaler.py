"""End-to-end: the video scaler in the real app. A 1280x720 file (made here with ffmpeg,
served from loopback with CORS) playing in a small miniplayer gets the scaled canvas,
whose pixels read back from the graphics card match the page's own plain-script
reference of the passes within 2/255 in both modes; Standard removes it."""

import http.server
import os
import subprocess
import tempfile
import threading
import unittest

from harness import Desktop, QmApp


def make_file(path):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                    "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-movflags", "+faststart", path],
                   check=True, stdin=subprocess.DEVNULL)


class MediaSite:
    """Serves one file with ranges and a CORS grant, as the local media server does."""

    def __init__(self, path):
        data = open(path, "rb").read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                start, end = 0, len(data) - 1
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    a, _, b = rng[6:].partition("-")
                    start = int(a or 0)
                    end = int(b) if b else end
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(end - start + 1))
                self.end_headers()
                self.wfile.write(data[start:end + 1])

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/clip.mp4"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# Puts the file into the player as a downloaded file plays (the player's own calls), in a
# small miniplayer box, and runs the glue.
SETUP = r"""
const [url] = args;
const core = await import('./js/player/core.js');
const scaling = await import('./js/player/scaling.js');
const d = document.getElementById('player');
if (!d.open) d.show();
d.classList.add('mini');
Object.assign(d.style, { inset: 'auto', right: '18px', bottom: '18px', width: '320px', height: '180px' });
core.P.playing = { videoId: 'scalerTest1', title: 'Scaler' };
core.P.playingLocal = { path: '/tmp/clip.mp4', label: '720p' };
const v = document.createElement('video');
v.id = 'yt-player';
v.crossOrigin = 'anonymous';
v.muted = true;
v.src = url;
document.querySelector('#player .player-frame').prepend(v);
core.P.yt = { isLocal: true, element: v, getCurrentTime: () => v.currentTime, getDuration: () => v.duration, destroy: () => v.remove() };
await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = () => bad(new Error('video error ' + (v.error && v.error.code))); });
v.pause();
v.currentTime = 0.5;
await new Promise((ok) => { v.onseeked = ok; });
window.__qmScaling = scaling;
scaling.updateScaler();
const s = scaling.currentScaler();
return s ? { w: s.canvas.width, h: s.canvas.height, cls: s.canvas.className } : null;
"""

COMPARE = r"""
const [mode] = args;
const scaling = window.__qmScaling;
const s = scaling.currentScaler();
s.set(mode, 320, 180);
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


class ScalerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qm-scaler-")
        cls.clip = os.path.join(cls.tmp, "clip.mp4")
        make_file(cls.clip)
        cls.site = MediaSite(cls.clip)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def test_small_miniplayer_gets_the_scaled_canvas_matching_the_reference(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("typeof window.VideoScaler === 'object' && !!document.querySelector('#vc')", what="the player")
            got = app.eval(SETUP, self.site.url, timeout=60)
            self.assertIsNotNone(got, "a 1280x720 file in a 320x180 miniplayer is scaled")
            self.assertEqual(got["cls"], "scaled-video")
            self.assertEqual((got["w"], got["h"]), (320, 180))
            for mode in ("lanczos", "ssim"):
                r = app.eval(COMPARE, mode, timeout=120)
                self.assertEqual((r["sw"], r["sh"]), (1280, 720))
                self.assertEqual(r["mode"], mode)
                self.assertGreater(r["spread"], 32, "the picture is not blank")
                self.assertLessEqual(r["worst"], 2, f"{mode}: the card's pixels are within 2/255 of the reference")
            # Standard stops it and takes the canvas away.
            gone = app.eval("""
                const scaling = window.__qmScaling;
                const st = (await import('./js/store.js')).state;
                st.settings.miniScaling = 'standard';
                scaling.updateScaler();
                return [scaling.currentScaler() === null, document.querySelectorAll('canvas.scaled-video').length];
            """)
            self.assertEqual(gone, [True, 0])


if __name__ == "__main__":
    unittest.main()
