"""Benchmark: the video scaler's time per frame, a 3840x2160 file shown at 640x360, in both
modes, on the graphics card the real app gets under Xvfb (upload, all passes, finish), beside
its anchor in the same page: the same frame drawn at the same size into a 2D canvas by the
browser's own scaling (and read back, so the draw has finished).

    python3 bench/scaler_frame.py [frames]
"""
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, QmApp  # noqa: E402


class MediaSite:
    """One file on 127.0.0.1 with ranges and a CORS grant, as the local media server serves one."""

    def __init__(self, path):
        size = os.path.getsize(path)

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                start, end = 0, size - 1
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    a, _, b = rng[6:].partition("-")
                    start = int(a or 0)
                    end = min(int(b), end) if b else end
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(end - start + 1))
                self.end_headers()
                with open(path, "rb") as f:
                    f.seek(start)
                    self.wfile.write(f.read(end - start + 1))

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/clip.mp4"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


RUN = r"""
const [url, frames] = args;
const v = document.createElement('video');
v.crossOrigin = 'anonymous';
v.muted = true;
v.src = url;
document.body.append(v);
await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = () => bad('video error ' + (v.error && v.error.code) + ' ' + (v.error && v.error.message)); });
v.pause();
const canvas = document.createElement('canvas');
document.body.append(canvas);
let failed = false;
const s = VideoScaler.attach(v, canvas, () => { failed = true; });
if (!s) throw 'no WebGL2 scaler';
const out = {};
for (const mode of ['lanczos', 'ssim']) {
  s.set(mode, 640 / (window.devicePixelRatio || 1), 360 / (window.devicePixelRatio || 1));
  for (let i = 0; i < 3; i++) s.drawFrame(true);
  const times = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    s.drawFrame(true);
    times.push(performance.now() - t0);
  }
  if (failed) throw 'the scaler failed while drawing';
  out[mode] = times;
}
s.detach();
// The anchor: the browser's own scaling of the same frame into a 2D canvas of the same size.
const plain = document.createElement('canvas');
plain.width = 640;
plain.height = 360;
const ctx = plain.getContext('2d');
for (let i = 0; i < 3; i++) { ctx.drawImage(v, 0, 0, 640, 360); ctx.getImageData(0, 0, 1, 1); }
const times = [];
for (let i = 0; i < frames; i++) {
  const t0 = performance.now();
  ctx.drawImage(v, 0, 0, 640, 360);
  ctx.getImageData(0, 0, 1, 1);
  times.push(performance.now() - t0);
}
out['2D canvas drawImage (anchor)'] = times;
return out;
"""


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    tmp = tempfile.mkdtemp(prefix="qm-bench-")
    clip = os.path.join(tmp, "uhd.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25", "-t", "1",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path := clip], check=True)
    site = MediaSite(path)
    try:
        with Desktop(compositing=False) as desk, QmApp(desk) as app:
            app.wait("typeof window.VideoScaler === 'object'", what="the scaler script")
            res = app.eval(RUN, site.url, frames, timeout=300)
    finally:
        site.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"scaler, 3840x2160 -> 640x360, {frames} frames each (ms per frame, upload + passes + finish):")
    for mode, times in res.items():
        print(f"  {mode:8s} median {statistics.median(times):7.2f}  min {min(times):7.2f}  max {max(times):7.2f}")
    print(f"load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
