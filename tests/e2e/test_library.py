"""The local library in the real app under Xvfb, through the bridge: a scan of a
download folder (no ffprobe while the index says enough, real facts from
Debian's ffprobe when it does not), media facts, missing pictures fetched from
the fake YouTube picture host, captions beside a download, moving and deleting
with the desktop trash, screenshots sent through the bridge or grabbed from files.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import unittest

from harness import CommandCalls, Desktop, QmApp
from media import FFMPEG, picture
from test_downloads import Fakes, read_text, write_exec

PORTRAIT = "PortraitAAA"
WIDE = "WideWideBBB"


def ff(*args):
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args], check=True, stdin=subprocess.DEVNULL)


class Library(CommandCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(wm=False).__enter__()
        cls.fakes = Fakes(cls.desk.root)
        tools = os.path.join(cls.desk.data_dir, "tools")
        os.makedirs(tools)
        cls.probe_log = os.path.join(cls.desk.root, "ffprobe.log")
        write_exec(os.path.join(tools, "ffprobe"),
                   f"#!/bin/sh\necho \"$@\" >> '{cls.probe_log}'\nexec /usr/bin/ffprobe \"$@\"\n")
        os.symlink("/usr/bin/ffmpeg", os.path.join(tools, "ffmpeg"))
        cls.root = os.path.join(cls.desk.root, "Videos")
        cls.portrait = os.path.join(cls.root, "Chan", "Videos", "P", f"P [{PORTRAIT}] 1080p.mp4")
        cls.wide = os.path.join(cls.root, "Chan", "Videos", "W", f"W [{WIDE}] 720p.mp4")
        os.makedirs(os.path.dirname(cls.portrait))
        os.makedirs(os.path.dirname(cls.wide))
        ff("-f", "lavfi", "-i", "testsrc2=size=108x192:rate=60:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", cls.portrait)
        ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001:duration=3", "-c:v", "libx264",
           "-preset", "ultrafast", "-pix_fmt", "yuv420p", cls.wide)
        with open(cls.wide[:-4] + ".en.vtt", "w") as f:
            f.write("WEBVTT\n\n00:00.000 --> 00:01.000\nHi\n")
        # YouTube's pictures: the portrait video has its largest one, the wide one only the smaller.
        for vid in (PORTRAIT, WIDE):
            os.makedirs(os.path.join(cls.fakes.media_dir, vid))
        picture(os.path.join(cls.fakes.media_dir, PORTRAIT, "maxresdefault.jpg"), "1280x720")
        picture(os.path.join(cls.fakes.media_dir, WIDE, "hqdefault.jpg"), "480x360")
        cls.app = QmApp(cls.desk, env={"QM_YOUTUBE_WEB_BASE": cls.fakes.youtube_base,
                                       "QM_YOUTUBE_IMAGE_BASE": cls.fakes.media_base}).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fakes.close()
        cls.desk.__exit__(None, None, None)

    def test_1_scan_with_a_full_index_starts_no_ffprobe(self):
        index = {os.path.basename(self.portrait): {"height": 1080, "qualityLabel": "1080p60"},
                 os.path.basename(self.wide): {"height": 180, "qualityLabel": "180p"}}
        self.assertIsNone(self.ok("write_download_index", {"folder": self.root, "files": index}))
        scan = self.ok("scan_downloads", {"folder": self.root, "known": []})
        self.assertFalse(os.path.exists(self.probe_log))
        self.assertEqual({f["label"] for f in scan["files"]}, {"1080p60", "180p"})
        self.assertEqual(scan["index"], index)
        # Without the index the facts come from ffprobe: the shorter side, 60 shown, 29.97 not.
        os.remove(os.path.join(self.root, ".quillmoor.json"))
        scan = self.ok("scan_downloads", {"folder": self.root, "known": [os.path.join(self.root, "gone [CCCCCCCCCCC].mp4")]})
        got = {os.path.basename(f["path"]): (f["height"], f["label"]) for f in scan["files"]}
        self.assertEqual(got, {os.path.basename(self.portrait): (108, "108p60"), os.path.basename(self.wide): (180, "180p")})
        self.assertTrue(all(f["modified"] > 1_600_000_000_000 for f in scan["files"]))
        self.assertEqual(scan["missing"], [os.path.join(self.root, "gone [CCCCCCCCCCC].mp4")])
        self.assertIn("file:" + self.portrait, read_text(self.probe_log))
        info = self.ok("media_info", {"paths": [self.wide, self.root, "/nowhere.mp4"]})
        self.assertEqual(len(info), 1)
        self.assertAlmostEqual(info[0]["seconds"], 3.0, delta=0.1)
        self.assertEqual(info[0]["size"], os.path.getsize(self.wide))
        self.assertEqual(self.ok("media_label", {"path": self.portrait}), "108p60")

    def test_2_missing_pictures_once_a_run(self):
        self.assertEqual(self.ok("save_missing_thumbnails", {"folder": self.root}), 2)
        with open(os.path.join(self.fakes.media_dir, PORTRAIT, "maxresdefault.jpg"), "rb") as f:
            big = f.read()
        with open(os.path.join(os.path.dirname(self.portrait), f"P [{PORTRAIT}].jpg"), "rb") as f:
            self.assertEqual(f.read(), big)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(self.wide), f"W [{WIDE}].jpg")))
        before = len(self.fakes.media_requests())
        os.remove(os.path.join(os.path.dirname(self.wide), f"W [{WIDE}].jpg"))
        self.assertEqual(self.ok("save_missing_thumbnails", {"folder": self.root}), 0)
        self.assertEqual(len(self.fakes.media_requests()), before)  # tried once a run
        self.assertEqual(self.ok("save_missing_thumbnails", {"folder": self.root + "/nope"}), 0)

    def test_3_captions_move_and_delete(self):
        caps = self.ok("local_captions", {"path": self.wide})
        self.assertEqual([c["code"] for c in caps], ["en"])
        self.assertTrue(self.ok("read_caption", {"file": caps[0]["file"]}).startswith("WEBVTT"))
        self.assertEqual(self.invoke("read_caption", {"file": self.wide})["e"]["message"], "Not a caption file.")
        new_root = os.path.join(self.desk.root, "Moved")
        os.makedirs(new_root)
        to = self.ok("move_download", {"path": self.wide, "folder": new_root, "oldFolder": self.root})
        self.assertEqual(to, os.path.join(new_root, "Chan", "Videos", "W", os.path.basename(self.wide)))
        self.assertTrue(os.path.isfile(to[:-4] + ".en.vtt"))
        self.assertFalse(os.path.exists(os.path.dirname(self.wide)))
        self.assertTrue(self.ok("can_recycle", {"path": to}))
        self.assertIsInstance(self.ok("disk_free", {"path": os.path.join(new_root, "not", "yet")}), int)
        self.assertIsNone(self.ok("disk_free", {"path": "/media/nobody-here/Disk/x"}))
        self.assertIsNone(self.ok("delete_download", {"path": to, "folder": new_root}))
        trash = os.path.join(self.desk.home, ".local", "share", "Trash")
        self.assertIn(os.path.basename(to), os.listdir(os.path.join(trash, "files")))
        self.assertIn(os.path.basename(to) + ".trashinfo", os.listdir(os.path.join(trash, "info")))
        self.assertEqual(os.listdir(new_root), [])
        self.assertEqual(self.invoke("delete_download", {"path": to})["e"]["message"], "That file isn't there any more.")
        self.assertEqual(self.invoke("open_folder", {"folder": "/nowhere"})["e"]["message"],
                         "The download folder isn't there. If it's on a drive, plug it in.")

    def test_4_hdr_swatch_decodes_to_its_code_values(self):
        url = self.ok("hdr_swatch", {"hex": "#FFFFFF", "nits": 203})
        self.assertTrue(url.startswith("data:image/avif;base64,"))
        self.assertEqual(self.ok("hdr_swatch", {"hex": "ffffff", "nits": 203.4}), url)  # one cache entry
        avif = os.path.join(self.desk.root, "swatch.avif")
        with open(avif, "wb") as f:
            f.write(base64.b64decode(url.split(",", 1)[1]))
        raw = subprocess.run([FFMPEG, "-v", "error", "-i", avif, "-f", "rawvideo", "-pix_fmt", "yuv444p10le",
                              "-frames:v", "1", "-"], capture_output=True, check=True).stdout
        y, cb, cr = (int.from_bytes(raw[i * 512:i * 512 + 2], "little") for i in range(3))
        self.assertEqual((y, cb, cr), (573, 512, 512))
        self.assertEqual(self.invoke("hdr_swatch", {"hex": "#fff", "nits": 203})["e"]["message"], "Not a colour.")
        # Nothing is left in a shared temporary folder.
        self.assertEqual([n for n in os.listdir("/tmp") if n.startswith("quillmoor-hdr-")], [])

    def test_5_pictures_from_the_scheme_and_video_from_loopback(self):
        pic = os.path.join(os.path.dirname(self.portrait), f"P [{PORTRAIT}].jpg")
        if not os.path.isfile(pic):
            picture(pic, "320x180")
        key = self.ok("local_thumbnail", {"path": self.portrait})
        self.assertRegex(key, r"^[0-9a-f]{32}\.jpg$")
        got = self.app.eval("""
          let stage = 'convert';
          try {
            const src = __QM__.convertFileSrc(args[0], 'qmfile');
            stage = 'fetch ' + src;
            const r = await fetch(src);
            const bytes = (await r.arrayBuffer()).byteLength;
            // Unknown keys and other hosts answer 404 without headers: the page sees a failed load.
            const missing = await fetch('qmfile://localhost/' + '0'.repeat(32) + '.jpg').then((x) => x.status, () => 'refused');
            const other = await fetch('qmfile://elsewhere/' + args[0]).then((x) => x.status, () => 'refused');
            stage = 'picture';
            const img = new Image();
            img.crossOrigin = 'anonymous';
            await new Promise((ok, no) => { img.onload = ok; img.onerror = () => no('no picture'); img.src = src; });
            const c = document.createElement('canvas');
            c.width = 4; c.height = 4;
            c.getContext('2d').drawImage(img, 0, 0, 4, 4);
            let read = 'ok';
            try { c.getContext('2d').getImageData(0, 0, 1, 1); } catch (e) { read = e.name + ': ' + e.message; }
            return {read, src, status: r.status, type: r.headers.get('content-type'), bytes, missing,
                    other, width: img.naturalWidth};
          } catch (e) { return {failed: stage + ': ' + String(e)}; }""", key)
        self.assertNotIn("failed", got)
        self.assertEqual(got["read"], "ok")
        self.assertEqual(got["src"], "qmfile://localhost/" + key)
        self.assertEqual((got["status"], got["type"], got["bytes"]), (200, "image/jpeg", os.path.getsize(pic)))
        self.assertEqual(got["missing"], "refused")
        self.assertEqual(got["other"], "refused")
        self.assertEqual(got["width"], 1280)  # the picture saved from the fake's largest

        big = os.path.join(self.root, "Chan", "Videos", "B", f"B [BigBigBigBB] 360p.mp4")
        os.makedirs(os.path.dirname(big))
        ff("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=24", "-c:v", "libx264", "-preset", "ultrafast",
           "-b:v", "5M", "-minrate", "5M", "-maxrate", "5M", "-bufsize", "2M", "-g", "60", "-pix_fmt", "yuv420p",
           "-movflags", "+faststart", big)
        self.assertGreaterEqual(os.path.getsize(big), 12 * 1024 * 1024)
        vkey = self.ok("allow_local_video", {"path": big})
        self.assertTrue(vkey.endswith(".mp4"))
        played = self.app.eval("""
            const v = document.createElement('video');
            v.crossOrigin = 'anonymous';
            v.muted = true;
            v.src = __QM__.convertFileSrc(args[0], 'qmfile');
            document.body.appendChild(v);
            const on = (name) => new Promise((ok, no) => {
              v.addEventListener(name, ok, { once: true });
              v.addEventListener('error', () => no('video error ' + (v.error && v.error.code)), { once: true });
            });
            await on('loadedmetadata');
            await v.play();
            const duration = v.duration;
            v.currentTime = duration * 0.9;
            await on('seeked');
            const at = v.currentTime;
            while (v.currentTime < at + 0.3) await new Promise((r) => setTimeout(r, 50));
            const c = document.createElement('canvas');
            c.width = 64; c.height = 36;
            const g = c.getContext('2d');
            g.drawImage(v, 0, 0, 64, 36);
            const px = Array.from(g.getImageData(0, 0, 64, 36).data);
            const out = {src: v.src, duration, at, now: v.currentTime, lit: px.filter((x, i) => i % 4 !== 3 && x > 0).length};
            v.pause(); v.remove();
            return out;""", vkey, timeout=120)
        self.assertTrue(played["src"].startswith("http://127.0.0.1:"), played["src"])
        self.assertAlmostEqual(played["duration"], 24.0, delta=0.2)
        self.assertGreater(played["at"], 20.0)
        self.assertGreater(played["now"], played["at"])
        self.assertGreater(played["lit"], 100)  # read back, not tainted, not black

        # The loopback server by raw socket: the exact token, the exact Host, the app's origin only.
        import socket
        from urllib.parse import urlsplit
        u = urlsplit(played["src"])

        def ask(path, host, origin=None):
            s = socket.create_connection((u.hostname, u.port), timeout=30)
            head = f"GET {path} HTTP/1.1\r\nHost: {host}\r\nRange: bytes=0-9\r\nConnection: close\r\n"
            if origin:
                head += f"Origin: {origin}\r\n"
            s.sendall((head + "\r\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

        here = f"127.0.0.1:{u.port}"
        good = ask(u.path, here, "quillmoor://app")
        self.assertIn(" 206 ", good.split("\r\n")[0])
        self.assertIn("Access-Control-Allow-Origin: quillmoor://app", good)
        self.assertNotIn("Access-Control-Allow-Origin", ask(u.path, here, "https://www.youtube.com"))
        token = u.path.split("/")[1]
        self.assertIn(" 404 ", ask(u.path.replace(token, "0" * 32), here).split("\r\n")[0] + " ")
        self.assertNotIn(" 206 ", (ask(u.path, "localhost:%d" % u.port) or "x").split("\r\n")[0])

    def test_6_preview_sheets_load_from_the_scheme(self):
        clip = os.path.join(self.root, "Chan", "Videos", "S", "S [SheetsSheet] 180p.mp4")
        os.makedirs(os.path.dirname(clip))
        ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "60", "-pix_fmt", "yuv420p", clip)
        first = self.ok("file_previews", {"path": clip})
        self.assertEqual(first["times"], [0, 2, 4])
        self.assertEqual((first["width"], first["height"], len(first["sheets"])), (192, 108, 1))
        self.assertEqual(self.ok("file_previews", {"path": clip}), first)
        got = self.app.eval("""
            const img = new Image();
            img.crossOrigin = 'anonymous';  // the scheme serves the app's own pages, which name their origin
            await new Promise((ok, no) => { img.onload = ok; img.onerror = () => no('no sheet'); img.src = args[0]; });
            return [img.naturalWidth, img.naturalHeight];""", "qmfile://localhost/" + first["sheets"][0])
        self.assertEqual(got, [1920, 1080])

    def test_7_screenshots_through_the_bridge_and_from_files(self):
        shots = os.path.join(self.desk.root, "Shots 100%")
        # A 20 MB picture crosses the bridge whole and is named from its percent-encoded headers.
        got = self.app.eval("""
            const n = 20 * 1024 * 1024;
            const bytes = new Uint8Array(n);
            for (let i = 0; i < n; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
            bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
            const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, '0')).join('');
            const sha = hex(await crypto.subtle.digest('SHA-256', bytes));
            const headers = {'X-Title': encodeURIComponent('Café: a/b %d'), 'x-at': '3725.9',
                             'x-folder': encodeURIComponent(args[0])};
            const path = await __QM__.invoke('save_screenshot', {}, {body: bytes, headers});
            const again = await __QM__.invoke('save_screenshot', {}, {body: bytes.subarray(0, 100), headers});
            let jpeg;
            try { await __QM__.invoke('save_screenshot', {}, {body: new Uint8Array([0xff, 0xd8, 0xff, 0xe0]), headers}); }
            catch (e) { jpeg = e.message; }
            return {sha, path, again, jpeg};""", shots, timeout=180)
        self.assertEqual(got["path"], os.path.join(shots, "Café a b %d (1h02m05s).png"))
        with open(got["path"], "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), got["sha"])
        self.assertEqual(got["again"], os.path.join(shots, "Café a b %d (1h02m05s) (2).png"))
        self.assertEqual(got["jpeg"], "The picture didn't come through.")
        # From a downloaded HDR10 file: an AVIF that keeps its HDR, or a tone-mapped PNG.
        hdr = os.path.join(self.root, "Chan", "Videos", "H", "H [HdrHdrHdr1] 180p HDR.mkv")
        os.makedirs(os.path.dirname(hdr))
        ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
           "-colorspace", "bt2020nc", hdr)
        args = {"path": hdr, "at": 1.2, "title": "Glow", "folder": shots, "hdr": True}
        avif = self.ok("screenshot_from_file", args)
        self.assertEqual(avif, os.path.join(shots, "Glow (0m01s).avif"))
        probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,color_transfer",
                                "-of", "csv=p=0", avif], capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(probe, "av1,smpte2084")
        png = self.ok("screenshot_from_file", dict(args, hdr=False))
        self.assertEqual(png, os.path.join(shots, "Glow (0m01s).png"))
        with open(png, "rb") as f:
            self.assertEqual(f.read(4), b"\x89PNG")
        self.assertEqual(self.invoke("screenshot_from_file", dict(args, path=hdr + ".gone"))["e"]["message"],
                         "The downloaded file has gone.")
        self.assertTrue(self.ok("screenshot_folder", {}).endswith("/Quillmoor"))
        self.assertEqual(self.invoke("open_screenshot_folder", {"folder": shots + "/unplugged"})["e"]["message"],
                         "The screenshot folder isn't there. If it's on a drive, plug it in, or pick another in Settings.")


if __name__ == "__main__":
    unittest.main()
