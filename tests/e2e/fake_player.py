"""The fake YouTube with its embedded player, for the player's end-to-end cases.

The fake serves the IFrame API from the web base (127.0.0.1) and the player frame from
the embed base (localhost), so the frame is cross-origin as YouTube's is; its <video>
plays a clip made here with ffmpeg. A case class sets CLIP_SECONDS and VIDEOS and gets
one fake for the class, cleared before each case:

    class MyTest(FakePlayerCase):
        CLIP_SECONDS = 10
        def test_x(self):
            with Desktop() as desk:
                app = self.launch(desk)
                self.play_card(app)
"""

import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from harness import FakeYouTube, QmApp, wait_until, write_sources

PLAYING = ("document.getElementById('player').open && document.querySelector('#yt-player') && "
           "!document.getElementById('vc').classList.contains('paused')")


def make_clip(path, seconds=20):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", str(seconds), "-vf", "hue=s=0", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-movflags", "+faststart", path], check=True,
                   stdin=subprocess.DEVNULL)


class Fake:
    """The fake's own control routes: per-video switches, the request log, clearing."""

    def __init__(self, yt):
        self.yt = yt

    def post(self, path, body):
        req = urllib.request.Request(self.yt.base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def requests(self):
        with urllib.request.urlopen(self.yt.base + "/_fake/requests", timeout=10) as r:
            return json.loads(r.read())

    def events(self, name=None):
        out = []
        for q in self.requests():
            if q["path"] != "/_fake/log":
                continue
            params = dict(p.split("=", 1) for p in q["query"].split("&") if "=" in p)
            ev = {k: urllib.parse.unquote(v) for k, v in params.items()}
            if name is None or ev.get("e") == name:
                out.append(ev)
        return out

    def clear(self):
        self.post("/_fake/clear", {})


def player_env(yt):
    """The app's settings that point YouTube's web, embed and main domain at the fake."""
    return {**yt.env(), "QM_YOUTUBE_EMBED_BASE": f"http://localhost:{yt.port}",
            "QM_YOUTUBE_MAIN_DOMAIN": "127.0.0.1"}


class FakePlayerCase(unittest.TestCase):
    """One channel of VIDEOS videos on the fake, each playing a clip of CLIP_SECONDS."""

    CLIP_SECONDS = 20
    VIDEOS = 4

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qm-player-")
        cls.clip = os.path.join(cls.tmp, "clip.mp4")
        make_clip(cls.clip, cls.CLIP_SECONDS)
        cls.yt = FakeYouTube(1, videos=cls.VIDEOS, extra=["--clip", cls.clip])
        cls.fake = Fake(cls.yt)
        cls.env = player_env(cls.yt)

    @classmethod
    def tearDownClass(cls):
        cls.yt.close()

    def setUp(self):
        self.fake.clear()
        self.fake.post("/_fake/player/api", {"mode": "ok"})

    def launch(self, desk, settings=None, env=None):
        """The app on the fake's channel, its videos listed; settings are stored and the page
        loaded again with them."""
        write_sources(desk, self.yt.channels)
        app = QmApp(desk, env={**self.env, **(env or {})})
        app.start()
        try:
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the channel's videos")
            if settings:
                app.eval("const s = JSON.parse(localStorage.getItem('settings') || '{}');"
                         "Object.assign(s, arguments[0]); localStorage.setItem('settings', JSON.stringify(s));"
                         "window.__old = 1; location.reload(); return 1", settings)
                app.wait("!window.__old && document.querySelectorAll('#content .card').length > 0", timeout=90,
                         what="the videos again")
        except BaseException:
            app.stop()
            raise
        return app

    def video_ids(self, app):
        return app.eval("return [...document.querySelectorAll('#content .card')].map((c) => c.dataset.video)")

    def play_card(self, app, index=0):
        """Clicks the index-th card's title; answers the time shown once it plays."""
        app.eval("document.querySelectorAll('#content .card .card-title')[arguments[0]].click(); return 1", index)
        return self.wait_playing(app)

    def play_first_playlist(self, app):
        """The channel's Playlists tab, its first playlist, Play all; waits for it to play."""
        app.eval("""const t = [...document.querySelectorAll('.tab')].find((b) => b.textContent === 'Playlists');
            t.click(); return 1;""")
        app.wait("document.querySelectorAll('#content .playlist-card').length > 0", timeout=60, what="playlists")
        app.eval("document.querySelector('#content .playlist-card .card-title').click(); return 1")
        app.wait("document.querySelector('#content .pl-header .list-act.primary')", timeout=30, what="Play all")
        app.eval("document.querySelector('#content .pl-header .list-act.primary').click(); return 1")
        self.wait_playing(app)

    def wait_playing(self, app, handle=None, pages=None):
        """Waits for the player to play in main, or in the window of handle (through pages)."""
        if handle:
            wait_until(lambda: pages.on(handle, "return !!(" + PLAYING + ")"), timeout=60, what="the pop-out playing")
            return None
        app.wait(PLAYING, timeout=60, what="the video playing")
        return app.eval("return document.querySelector('#vc-time').textContent")
