"""Benchmark: the video scaler's time per frame, a 3840x2160 file shown at 640x360, in both
modes, on the graphics card the real app gets under Xvfb (upload, all passes, finish).

    python3 bench/scaler_frame.py [frames]
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, QmApp  # noqa: E402
from test_scaler import MediaSite  # noqa: E402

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
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("typeof window.VideoScaler === 'object'", what="the scaler script")
            res = app.eval(RUN, site.url, frames, timeout=300)
    finally:
        site.close()
    print(f"scaler, 3840x2160 -> 640x360, {frames} frames each (ms per frame, upload + passes + finish):")
    for mode, times in res.items():
        print(f"  {mode:8s} median {statistics.median(times):7.2f}  min {min(times):7.2f}  max {max(times):7.2f}")


if __name__ == "__main__":
    main()
