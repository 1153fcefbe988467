"""Downloads in the real app under Xvfb, every command called from the page:
fetching the outside programs from a fake GitHub (a yt-dlp that logs its
arguments and runs Debian's, an ffmpeg build made here of wrappers of Debian's
programs), a video's formats, video and sound downloads from the fake YouTube
(media made with ffmpeg), pausing while fetching and while making the file,
resuming, cancelling, the index file, and the quit with frozen downloads.
"""

import glob
import json
import os
import shutil
import socket
import stat
import subprocess
import tarfile
import tempfile
import time
import unittest

from harness import BUILD_DIR, CommandCalls, Desktop, QmApp, end_fake, process_stats, wait_until
from media import make_video, set_throttle

FAKE_GITHUB = os.path.join(BUILD_DIR, "tests", "fake_github")
FAKE_YOUTUBE = os.path.join(BUILD_DIR, "tests", "fake_youtube")
YTDLP_ASSET = "yt-dlp_linux"
FFMPEG_ASSET = "ffmpeg-master-latest-linux64-gpl.tar.xz"
VID = "AbCdEfGhIjK"      # captions, plain downloads
SLOW = "SlowSlowSl0"     # throttled: pause while fetching
HELD = "HeldHeldHe1"     # merges behind the held ffmpeg
HELD2 = "HeldHeldHe2"
AUDIO = "AudioAudio1"
GONE = "GoneGoneGo1"     # answers 404

# Events of the page, kept in arrays the tests read.
LISTEN = """
if (!window.__ev) {
  window.__ev = {};
  for (const name of ['setup-progress', 'download-progress', 'download-stage', 'download-finished',
                      'captions-saved']) {
    window.__ev[name] = [];
    __QM__.listen(name, (e) => window.__ev[name].push(e.payload));
  }
}
return true;
"""


def read_text(path):
    with open(path) as f:
        return f.read()


def write_exec(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def make_ffmpeg_build(path, evil=False):
    """The ffmpeg archive: <top>/bin/ with wrappers of Debian's programs, a dummy ffplay and a text file."""
    with tempfile.TemporaryDirectory() as tmp:
        top = os.path.join(tmp, "ffmpeg-master-latest-linux64-gpl")
        bin_dir = os.path.join(top, "bin")
        os.makedirs(bin_dir)
        # The wrapper can hold before writing a ".temp." output while the hold file exists.
        write_exec(os.path.join(bin_dir, "ffmpeg"), """#!/bin/sh
for a in "$@"; do
  case "$a" in *.temp.*)
    if [ -n "$QM_FFMPEG_HOLD" ]; then
      : > "$QM_FFMPEG_HOLD.held"
      while [ -e "$QM_FFMPEG_HOLD" ]; do sleep 0.05; done
    fi;;
  esac
done
exec /usr/bin/ffmpeg "$@"
""")
        write_exec(os.path.join(bin_dir, "ffprobe"), "#!/bin/sh\nexec /usr/bin/ffprobe \"$@\"\n")
        write_exec(os.path.join(bin_dir, "ffplay"), "#!/bin/sh\nexit 0\n")
        with open(os.path.join(bin_dir, "README.txt"), "w") as f:
            f.write("not a program\n")
        with tarfile.open(path, "w:xz") as t:
            t.add(top, arcname="ffmpeg-master-latest-linux64-gpl")
            if evil:
                info = tarfile.TarInfo("../evil.txt")
                data = b"outside"
                info.size = len(data)
                import io
                t.addfile(info, io.BytesIO(data))


class Fakes:
    """The fake GitHub and the fake YouTube with its media host; `channels` followed-channel
    fixtures and `youtube_args` (such as the embedded player's --clip) on request."""

    def __init__(self, root, channels=0, youtube_args=()):
        self.github_dir = os.path.join(root, "github")
        self.media_dir = os.path.join(root, "media")
        os.makedirs(self.github_dir)
        os.makedirs(self.media_dir)
        self.ytdlp_log = os.path.join(root, "ytdlp-args.log")
        write_exec(os.path.join(self.github_dir, YTDLP_ASSET), f"""#!/bin/sh
{{ for a in "$@"; do printf '%s\\n' "$a"; done; echo ----; }} >> '{self.ytdlp_log}'
exec /usr/bin/yt-dlp "$@"
""")
        make_ffmpeg_build(os.path.join(self.github_dir, FFMPEG_ASSET))
        self.github = subprocess.Popen([FAKE_GITHUB, self.github_dir], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.github_base = "http://127.0.0.1:" + self.github.stdout.readline().split()[1]
        self.youtube = subprocess.Popen([FAKE_YOUTUBE, "--channels", str(channels), "--media", self.media_dir,
                                         *youtube_args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.youtube_port = int(self.youtube.stdout.readline().split()[1])
        self.youtube_base = f"http://127.0.0.1:{self.youtube_port}"
        self.media_base = "http://127.0.0.1:" + self.youtube.stdout.readline().split()[1]
        # (index, channel id, handle) of each channel
        self.channels = []
        for _ in range(channels):
            _, index, cid, handle = self.youtube.stdout.readline().split()
            self.channels.append((int(index), cid, handle))

    def upload(self, index, vid, title):
        """Channel `index` gains a new upload, published now, first in its feed and Videos tab."""
        self.youtube.stdin.write(f"UPLOAD {index} {vid} {title}\n")
        self.youtube.stdin.flush()
        answer = self.youtube.stdout.readline().split()
        if answer != ["UPLOADED", vid]:
            raise RuntimeError(f"the fake took no upload: {answer}")

    def set_mode(self, asset, mode):
        p = os.path.join(self.github_dir, asset + ".mode")
        if mode:
            with open(p, "w") as f:
                f.write(mode)
        elif os.path.exists(p):
            os.remove(p)

    def github_requests(self):
        p = os.path.join(self.github_dir, "requests.log")
        return read_text(p).splitlines() if os.path.exists(p) else []

    def clear_github_log(self):
        p = os.path.join(self.github_dir, "requests.log")
        if os.path.exists(p):
            os.remove(p)

    def media_requests(self):
        p = os.path.join(self.media_dir, "requests.log")
        return read_text(p).splitlines() if os.path.exists(p) else []

    def close(self):
        for p in (self.github, self.youtube):
            end_fake(p)


def group_states(pgid):
    """State letters of the processes of a process group."""
    return [fields[0] for _, fields in process_stats() if len(fields) > 2 and fields[2] == str(pgid)]


def group_stopped(pgid):
    """Whether a process group is there and none of it runs: each process stopped, or ended
    and waiting for its stopped parent to collect it (a child that ended as the group stopped)."""
    states = group_states(pgid)
    return bool(states) and all(s in ("T", "Z") for s in states) and "T" in states


def ytdlp_pids(desk, needle=""):
    """The yt-dlp processes started under this test's desktop (its HOME), so other runs of
    yt-dlp on the machine, other tests' among them, never count."""
    home = f"HOME={desk.home}".encode()
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                cmd = f.read()
            if b"yt-dlp" not in cmd or needle.encode() not in cmd:
                continue
            with open(f"/proc/{d}/environ", "rb") as f:
                if home in f.read().split(b"\0"):
                    pids.append(int(d))
        except OSError:
            continue
    return pids


class Downloads(CommandCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(wm=False).__enter__()
        cls.fakes = Fakes(cls.desk.root)
        for vid, kw in ((VID, {"title": "My: Clip?", "author": "Chan", "captions": True}),
                        (SLOW, {"title": "Slow one", "author": "Chan", "seconds": 6, "video_bitrate": "400k"}),
                        (HELD, {"title": "Held", "author": "Chan"}), (HELD2, {"title": "Held two", "author": "Chan"}),
                        (AUDIO, {"title": "Sound", "author": "Chan"}), (GONE, {"title": "Gone"})):
            make_video(cls.fakes.media_dir, vid, **kw)
        with open(os.path.join(cls.fakes.media_dir, GONE, "missing"), "w"):
            pass
        cls.hold = os.path.join(cls.desk.root, "hold")
        cls.app = QmApp(cls.desk, env={"QM_GITHUB_BASE": cls.fakes.github_base,
                                       "QM_YOUTUBE_WEB_BASE": cls.fakes.youtube_base,
                                       "QM_FFMPEG_HOLD": cls.hold}).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cls.app.eval(LISTEN)
        cls.tools = os.path.join(cls.desk.data_dir, "tools")
        cls.root = os.path.join(cls.desk.root, "Downloads")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fakes.close()
        cls.desk.__exit__(None, None, None)

    # helpers ---------------------------------------------------------------
    def keys(self, name, did, field):
        """Keys of an event payload's object field in the page's own order (WebDriver's answer has none)."""
        return self.app.eval("const e = window.__ev[args[0]].find((x) => x.id === args[1]);"
                             "return Object.keys(e[args[2]]);", name, did, field)

    def events(self, name):
        return self.app.eval("return window.__ev[args[0]];", name)

    def clear_events(self):
        self.app.eval("for (const k of Object.keys(window.__ev)) window.__ev[k].length = 0; return true;")

    def finished(self, did, timeout=120):
        return wait_until(lambda: next((e for e in self.events("download-finished") if e["id"] == did), None),
                          timeout=timeout, what=f"download {did} to finish")

    def start(self, vid, height=1080, folder=None, **kw):
        args = {"videoId": vid, "height": height, "folder": folder or self.root, **kw}
        return self.ok("start_download", args)

    def setup_tools(self):
        if not os.path.exists(os.path.join(self.tools, "ffmpeg")):
            self.ok("setup_downloader")

    # tools -------------------------------------------------------------------------
    def test_1_setup_from_nothing_then_nothing_more(self):
        self.fakes.set_mode(YTDLP_ASSET, "slow")
        self.fakes.set_mode(FFMPEG_ASSET, "slow")
        self.clear_events()
        self.assertFalse(self.ok("downloader_status", {})["ready"])
        self.assertIsNone(self.ok("setup_downloader"))
        labels = []
        for e in self.events("setup-progress"):
            if not labels or labels[-1] != e["label"]:
                labels.append(e["label"])
        self.assertEqual(labels, ["yt-dlp", "ffmpeg", "Unpacking ffmpeg"])
        totals = {e["label"]: e["total"] for e in self.events("setup-progress")}
        self.assertEqual(totals["yt-dlp"], os.path.getsize(os.path.join(self.fakes.github_dir, YTDLP_ASSET)))
        for name in ("yt-dlp", "ffmpeg", "ffprobe"):
            mode = os.stat(os.path.join(self.tools, name)).st_mode
            self.assertTrue(mode & stat.S_IXUSR, name)
        self.assertEqual(sorted(os.listdir(self.tools)), ["ffmpeg", "ffprobe", "yt-dlp"])
        status = self.ok("downloader_status", {})
        self.assertEqual(self.app.eval("return Object.keys(await __QM__.invoke('downloader_status'));"),
                         ["ready", "defaultFolder"])
        self.assertTrue(status["ready"])
        self.assertEqual(status["defaultFolder"], os.path.join(self.desk.home, "Videos", "quillmoor"))

        # With both programs there: no request and no event.
        self.fakes.set_mode(YTDLP_ASSET, None)
        self.fakes.set_mode(FFMPEG_ASSET, None)
        self.fakes.clear_github_log()
        self.clear_events()
        self.assertIsNone(self.ok("setup_downloader"))
        self.assertEqual(self.fakes.github_requests(), [])
        self.assertEqual(self.events("setup-progress"), [])

    def test_2_fetch_failures_and_unsafe_archives(self):
        self.setup_tools()
        keep = os.path.join(self.desk.root, "tools-kept")
        shutil.copytree(self.tools, keep)
        try:
            cases = [
                ("404", "Couldn't download yt-dlp: ", "404"),
                ("cut", "Download of yt-dlp was interrupted: ", ""),
                ("badsum", "Couldn't download yt-dlp: the checksum didn't match.", ""),
            ]
            for mode, start, inside in cases:
                with self.subTest(mode=mode):
                    os.remove(os.path.join(self.tools, "yt-dlp"))
                    self.fakes.set_mode(YTDLP_ASSET, mode)
                    msg = self.error("setup_downloader")
                    self.assertTrue(msg.startswith(start), msg)
                    self.assertIn(inside, msg)
                    self.assertFalse(os.path.exists(os.path.join(self.tools, "yt-dlp")))
                    shutil.copy(os.path.join(keep, "yt-dlp"), os.path.join(self.tools, "yt-dlp"))
            self.fakes.set_mode(YTDLP_ASSET, None)

            # Only ffmpeg missing: only the build is fetched (with no Content-Length: total 0).
            os.remove(os.path.join(self.tools, "ffmpeg"))
            self.fakes.set_mode(FFMPEG_ASSET, "nolength")
            self.fakes.clear_github_log()
            self.clear_events()
            self.assertIsNone(self.ok("setup_downloader"))
            self.assertFalse([r for r in self.fakes.github_requests() if YTDLP_ASSET in r])
            self.assertEqual({e["label"] for e in self.events("setup-progress")} - {"ffmpeg"}, {"Unpacking ffmpeg"})
            self.assertTrue(all(e["total"] == 0 for e in self.events("setup-progress")))
            self.fakes.set_mode(FFMPEG_ASSET, None)

            # An archive with an entry that climbs out of its folder is refused.
            good = os.path.join(self.desk.root, "good.tar.xz")
            shutil.copy(os.path.join(self.fakes.github_dir, FFMPEG_ASSET), good)
            make_ffmpeg_build(os.path.join(self.fakes.github_dir, FFMPEG_ASSET), evil=True)
            os.remove(os.path.join(self.tools, "ffmpeg"))
            self.assertEqual(self.error("setup_downloader"), "Couldn't unpack ffmpeg.")
            self.assertFalse(os.path.exists(os.path.join(self.tools, "evil.txt")))
            self.assertFalse(os.path.exists(os.path.join(self.tools, "ffmpeg")))
            self.assertEqual(glob.glob(os.path.join(self.desk.data_dir, "**", "evil.txt"), recursive=True), [])
            shutil.copy(good, os.path.join(self.fakes.github_dir, FFMPEG_ASSET))
            self.assertIsNone(self.ok("setup_downloader"))
        finally:
            shutil.rmtree(keep, ignore_errors=True)

    # formats -------------------------------------------------------------------------
    def test_3_formats(self):
        self.setup_tools()
        f = self.ok("get_formats", {"videoId": VID})
        self.assertEqual(f["title"], "My: Clip?")
        self.assertEqual([q["height"] for q in f["qualities"]], [240])
        self.assertTrue(f["qualities"][0]["label"].startswith("240p \u00b7 "))
        self.assertEqual(sorted(f["variants"]), ["av1-aac", "av1-opus", "h264-aac", "h264-opus", "vp9-aac", "vp9-opus"])
        self.assertEqual(f["audioSize"], 4 * 24000)
        self.assertEqual(self.error("get_formats", {"videoId": "bad id!"}), "Invalid video id.")
        msg = self.error("get_formats", {"videoId": GONE})
        self.assertIn("404", msg)
        # Debian's yt-dlp lacks --js-runtimes: it is never passed.
        self.assertNotIn("--js-runtimes", read_text(self.fakes.ytdlp_log))

    # downloads -------------------------------------------------------------------------
    def test_4_video_download_with_captions(self):
        self.setup_tools()
        self.clear_events()
        did = self.start(VID, 1080, channel="$HOME")
        done = self.finished(did)
        self.assertIsNone(done["error"], done)
        path = done["path"]
        self.assertEqual(path, os.path.join(self.root, "$HOME", "Videos", "My - Clip", "My - Clip [AbCdEfGhIjK] 240p.mp4"))
        self.assertTrue(os.path.isfile(path))
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(path), "My - Clip [AbCdEfGhIjK].jpg")))
        parts = [e["part"] for e in self.events("download-progress") if e["id"] == did]
        self.assertEqual(parts[0], 1)
        self.assertEqual(parts[-1], 2)
        self.assertTrue(all(e["parts"] == 2 for e in self.events("download-progress") if e["id"] == did))
        wait_until(lambda: path in self.events("captions-saved"), timeout=60, what="captions-saved")
        self.assertTrue(os.path.isfile(path[:-4] + ".en.vtt"))
        # The information file goes after the captions are saved: its removal is waited for.
        runtime = os.path.join(self.desk.root, "runtime", "quillmoor")
        wait_until(lambda: glob.glob(os.path.join(runtime, "quillmoor-info-*")) == [], timeout=30,
                   what="the information file to go")
        # "$HOME" stayed a name: nothing reached the home folder.
        self.assertFalse(os.path.exists(os.path.join(self.desk.home, "Videos")))
        # yt-dlp ran inside the download folder, with "-P ." and the literal channel.
        runs = [r.splitlines() for r in read_text(self.fakes.ytdlp_log).split("----\n")]
        args = [r for r in runs if "-P" in r and r[-1].endswith(VID)][-1]
        self.assertEqual(args[args.index("-P") + 1], ".")
        self.assertTrue(args[args.index("-o") + 1].startswith("%(qm_lit|$)sHOME/"))

    def test_5_audio_download_into_an_odd_folder(self):
        self.setup_tools()
        odd = os.path.join(self.desk.root, "odd:folder.")
        did = self.start(AUDIO, 0, folder=odd, channel="~")
        done = self.finished(did)
        self.assertIsNone(done["error"], done)
        self.assertTrue(done["path"].startswith(odd + "/~/Videos/Sound/"), done["path"])
        self.assertTrue(done["path"].endswith("Sound [AudioAudio1].mp3"))
        self.assertTrue(os.path.isfile(done["path"]))
        self.assertFalse(os.path.exists(os.path.join(self.desk.root, "odd#folder#")))
        self.assertFalse(os.path.exists(os.path.join(self.desk.home, "Videos")))
        parts = {e["part"] for e in self.events("download-progress") if e["id"] == did}
        self.assertEqual(parts, {1})
        # A folder that is not a full path is refused as it stands: never made where the app was started.
        self.assertEqual(self.error("start_download", {"videoId": AUDIO, "height": 0, "folder": "relative/x"}),
                         "\u201crelative/x\u201d isn't a full path (one that starts with / and has no . or .. in it).")

    def test_6_pause_while_fetching_then_resume(self):
        self.setup_tools()
        set_throttle(self.fakes.media_dir, SLOW, 40000)
        did = self.start(SLOW, 1080)
        wait_until(lambda: any(e["id"] == did and (e["done"] or 0) > 30000 for e in self.events("download-progress")),
                   timeout=60, what="some progress")
        self.assertEqual(self.ok("pause_download", {"id": did}), "stopped")
        done = self.finished(did)
        self.assertEqual(done["error"], "Paused")
        partial = done["partial"]
        self.assertEqual(self.keys("download-finished", did, "partial"), ["root", "folder", "stems", "keep"])
        self.assertEqual(partial["root"], self.root)
        self.assertEqual(partial["stems"], ["Slow one [SlowSlowSl0] 240p"])
        self.assertTrue(glob.glob(os.path.join(partial["folder"], "*.part")))
        self.assertEqual(self.ok("pause_download", {"id": did}), "stopped")  # ended: nothing marked
        set_throttle(self.fakes.media_dir, SLOW, 0)
        again = self.start(SLOW, 1080)
        self.assertGreater(again, did)
        done = self.finished(again)
        self.assertIsNone(done["error"], done)
        ranges = [r for r in self.fakes.media_requests() if f"/media/{SLOW}/video.mp4" in r and "bytes=" in r]
        self.assertTrue(any(not r.endswith("bytes=0-") for r in ranges), ranges)

    def held_download(self, vid):
        with open(self.hold, "w"):
            pass
        if os.path.exists(self.hold + ".held"):
            os.remove(self.hold + ".held")
        did = self.start(vid, 1080)
        wait_until(lambda: os.path.exists(self.hold + ".held"), timeout=60, what="ffmpeg to reach the merge")
        wait_until(lambda: any(e["id"] == did for e in self.events("download-stage")), timeout=30,
                   what="a stage event")
        return did

    def test_7_pause_while_making_freezes_and_unfreeze_finishes(self):
        self.setup_tools()
        did = self.held_download(HELD)
        self.assertEqual(self.ok("pause_download", {"id": did}), "frozen")
        pgid = next(p for p in ytdlp_pids(self.desk, HELD) if os.getpgid(p) == p)
        try:
            wait_until(lambda: group_stopped(pgid), timeout=30, what="the group to stop")
        except TimeoutError:
            self.fail(f"the group did not stop: {group_states(pgid)}")
        os.remove(self.hold)
        time.sleep(0.5)
        self.assertTrue(group_stopped(pgid), f"frozen while the hold is gone: {group_states(pgid)}")
        self.assertTrue(self.ok("unfreeze_download", {"id": did}))
        self.assertFalse(self.ok("unfreeze_download", {"id": did}))
        done = self.finished(did)
        self.assertIsNone(done["error"], done)
        self.assertTrue(os.path.isfile(done["path"]))

    def test_8_cancel_frozen_recycles_and_removes_folders(self):
        self.setup_tools()
        did = self.held_download(HELD2)
        self.assertEqual(self.ok("pause_download", {"id": did}), "frozen")
        self.assertIsNone(self.ok("cancel_download", {"id": did}))
        done = self.finished(did)
        self.assertEqual(done["error"], "Cancelled")
        self.assertIsNone(done["partial"])
        os.remove(self.hold)
        self.assertFalse(os.path.exists(os.path.join(self.root, "Chan", "Videos", "Held two")))
        self.assertTrue(os.path.isdir(self.root))
        trashed = os.listdir(os.path.join(self.desk.home, ".local", "share", "Trash", "files"))
        self.assertTrue(any("HeldHeldHe2" in n for n in trashed), trashed)
        # The folder of other downloads of the channel stays.
        self.assertTrue(os.path.isdir(os.path.join(self.root, "Chan", "Videos")))

    def test_9_index_writers_at_once(self):
        folder = os.path.join(self.desk.root, "IndexFolder")
        os.makedirs(folder)
        results = self.app.eval("""
            const calls = [];
            for (let i = 0; i < 8; i++) {
              const files = {};
              for (let k = 0; k < 200; k++) files[`v${i}-${k} [AbCdEfGhIjK].mp4`] = {height: 720, n: i};
              calls.push(__QM__.invoke('write_download_index', {folder: args[0], files}));
            }
            return await Promise.all(calls);""", folder)
        self.assertEqual(results, [None] * 8)
        doc = json.loads(read_text(os.path.join(folder, ".quillmoor.json")))
        self.assertEqual(list(doc), ["about", "files", "version"])  # read from the file itself
        self.assertEqual(len({v["n"] for v in doc["files"].values()}), 1)
        self.assertEqual(os.listdir(folder), [".quillmoor.json"])
        self.assertEqual(oct(os.stat(os.path.join(folder, ".quillmoor.json")).st_mode & 0o777), "0o644")
        # Not a folder, or files not an object: nothing written, no error.
        self.assertIsNone(self.ok("write_download_index", {"folder": folder + "/nope", "files": {}}))
        self.assertIsNone(self.ok("write_download_index", {"folder": folder, "files": []}))
        self.assertEqual(len(json.loads(read_text(os.path.join(folder, ".quillmoor.json")))["files"]), 200)


class QuitWithFrozenDownloads(unittest.TestCase):
    def test_quit_ends_frozen_and_fetching_downloads(self):
        with Desktop(wm=False) as desk:
            fakes = Fakes(desk.root)
            try:
                for vid in (HELD, HELD2):
                    make_video(fakes.media_dir, vid, title=vid, author="Chan")
                make_video(fakes.media_dir, SLOW, title="Slow", author="Chan", seconds=6)
                set_throttle(fakes.media_dir, SLOW, 20000)
                hold = os.path.join(desk.root, "hold")
                with QmApp(desk, env={"QM_GITHUB_BASE": fakes.github_base, "QM_YOUTUBE_WEB_BASE": fakes.youtube_base,
                                      "QM_FFMPEG_HOLD": hold}) as app:
                    app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                    app.eval(LISTEN)
                    invoke = lambda cmd, args: app.eval("return await __QM__.invoke(args[0], args[1]);", cmd, args,
                                                        timeout=180)
                    invoke("setup_downloader", {})
                    root = os.path.join(desk.root, "Downloads")
                    with open(hold, "w"):
                        pass
                    ids = [invoke("start_download", {"videoId": v, "height": 720, "folder": root}) for v in (HELD, HELD2)]
                    wait_until(lambda: all(any(e["id"] == i for e in app.eval("return window.__ev['download-stage'];"))
                                           for i in ids), timeout=90, what="both merges")
                    for i in ids:
                        self.assertEqual(invoke("pause_download", {"id": i}), "frozen")
                    slow = invoke("start_download", {"videoId": SLOW, "height": 720, "folder": root})
                    wait_until(lambda: any(e["id"] == slow for e in app.eval("return window.__ev['download-progress'];")),
                               timeout=60, what="the slow download to fetch")
                    before = ytdlp_pids(desk)
                    self.assertGreaterEqual(len(before), 3)
                    pids = app.app_pids()
                    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                        s.connect(os.path.join(desk.root, "runtime", "com.quillmoor.app", "events.sock"))
                        s.sendall(b"Q")
                    wait_until(lambda: not any(os.path.exists(f"/proc/{p}") and read_text(f"/proc/{p}/stat")
                                               .rsplit(")", 1)[1].split()[0] != "Z" for p in pids),
                               timeout=15, what="the app to end")
                    # Those still fetching are killed without being waited for: their end is.
                    wait_until(lambda: [p for p in before if p in ytdlp_pids(desk)] == [], timeout=10,
                               what="the downloads' processes to end")
                    # The half-made files went; the part files of the fetching download stay for Resume.
                    self.assertEqual(glob.glob(os.path.join(root, "**", "*.temp.*"), recursive=True), [])
                    self.assertTrue(glob.glob(os.path.join(root, "**", "Slow*.part"), recursive=True))
            finally:
                fakes.close()


if __name__ == "__main__":
    unittest.main()
