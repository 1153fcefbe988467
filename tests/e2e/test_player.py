"""End-to-end: videos play in the main window against the fake YouTube's embedded player.

The fake serves the IFrame API from the web base (127.0.0.1) and the player frame from
the embed base (localhost), so the frame is cross-origin as YouTube's is; its <video>
plays a clip made here with ffmpeg.
"""

import json
import os
import shutil
import subprocess
import unittest
import urllib.request

from fake_player import FakePlayerCase, player_env
from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources

APP_REFERER = "https://com.quillmoor.app/"


class PlayerTest(FakePlayerCase):
    VIDEOS = 6

    # helpers ---------------------------------------------------------------
    def quality_text(self, app):
        return app.eval("return document.getElementById('vc-quality').textContent")

    # tests -----------------------------------------------------------------
    def test_card_plays_with_the_app_referer_and_youtube_chrome_hidden(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_card(app)
                # the picture moves on
                t0 = app.eval("return document.querySelector('#vc-time').textContent")
                app.wait(f"document.querySelector('#vc-time').textContent !== {json.dumps(t0)}", timeout=30, what="time moving")
                log = self.fake.requests()
                embeds = [q for q in log if q["path"].startswith("/embed/")]
                self.assertEqual(len(embeds), 1, embeds)
                self.assertEqual(embeds[0]["referer"], APP_REFERER)
                self.assertTrue(embeds[0]["host"].startswith("localhost:"))
                self.assertIn("qmq=1080", embeds[0]["query"])
                self.assertIn("controls=0", embeds[0]["query"])
                subs = [q for q in log if q["path"] in ("/media/clip.mp4", "/_fake/log")]
                self.assertTrue(subs)
                for q in subs:
                    self.assertNotEqual(q["referer"], APP_REFERER, q)
                self.assertNotIn(APP_REFERER, [q["referer"] for q in log if q["path"] == "/iframe_api"])
                # YouTube's brightly coloured chrome never shows: no pure magenta, lime or red areas
                app.eval("document.getElementById('vc').classList.add('idle'); return 1")
                path = app.page_screenshot(os.path.join(OUT_DIR, "player_playing.png"))
                counts = subprocess.run(
                    ["python3", "-c", COUNT_COLOURS, path], capture_output=True, text=True, check=True).stdout.split()
                magenta, lime, total = map(int, counts)
                self.assertGreater(total, 0)
                self.assertLess(magenta, 50, "YouTube's bottom bar shows")
                self.assertLess(lime, 50, "YouTube's top bar shows")
            finally:
                app.stop()

    def test_start_quality_best_and_auto_restart_at_the_same_moment(self):
        with Desktop() as desk:
            app = self.launch(desk, {"defaultQuality": "720"})
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[0], "levels": ["hd1080", "hd720", "large"],
                                                       "labels": {"hd1080": "1080p60 HDR"}})
                self.play_card(app, 0)
                app.wait("document.getElementById('vc-quality').textContent === '720p'", timeout=30, what="720p")
                # The frame's notes reach the fake by a request of their own, not with its messages to the app.
                starts = wait_until(lambda: self.fake.events("start-quality"), timeout=30, what="the start quality noted")
                self.assertEqual([e["d"] for e in starts], ["hd720"])
                self.assertEqual(self.fake.events("set-quality"), [], "the start quality needs no switch")
                # a fixed level from the menu, then Auto restarts the player where it was
                app.eval("document.getElementById('vc-quality').click(); return 1")
                items = app.eval("return [...document.querySelectorAll('#vc-menu-quality .vc-item')].map((b) => b.textContent)")
                self.assertEqual(items, ["1080p60HDR", "720p", "480p", "Auto"])
                app.eval("document.querySelectorAll('#vc-menu-quality .vc-item')[0].click(); return 1")
                wait_until(lambda: self.fake.events("set-quality"), timeout=20, what="the level set")
                self.assertEqual(self.fake.events("set-quality")[-1]["d"], "hd1080")
                app.wait("document.getElementById('vc-quality').textContent === '1080p HDR'", timeout=20)
                self.fake.clear()
                before = app.eval("return document.querySelector('#vc-time').textContent.split(' / ')[0]")
                app.eval("document.getElementById('vc-quality').click(); return 1")
                app.eval("[...document.querySelectorAll('#vc-menu-quality .vc-item')].pop().click(); return 1")
                wait_until(lambda: [q for q in self.fake.requests() if q["path"].startswith("/embed/")], timeout=20,
                           what="a fresh player")
                embed = [q for q in self.fake.requests() if q["path"].startswith("/embed/")][0]
                start = int(dict(p.split("=") for p in embed["query"].split("&"))["start"])
                m, s = before.split(":")[-2:]
                self.assertLessEqual(abs(start - (int(m) * 60 + int(s))), 2)
                self.assertIn("qmq=auto", embed["query"])
                self.wait_playing(app)
                app.wait("document.getElementById('vc-quality').textContent.startsWith('Auto')", timeout=20)
                # "best" on the next video plays the top level
                app.eval("const s = JSON.parse(localStorage.getItem('settings')); s.defaultQuality = 'best';"
                         "localStorage.setItem('settings', JSON.stringify(s)); return 1")
                app.eval("window.__old = 1; location.reload(); return 1")
                app.wait("!window.__old && document.querySelectorAll('#content .card').length > 0", timeout=90)
                self.fake.post("/_fake/player/video", {"id": ids[1], "levels": ["highres", "hd2160", "hd720"]})
                self.fake.clear()
                self.play_card(app, 1)
                app.wait("document.getElementById('vc-quality').textContent === '4320p'", timeout=30, what="4320p")
                starts = wait_until(lambda: self.fake.events("start-quality"), timeout=30, what="the start quality noted")
                self.assertEqual([e["d"] for e in starts], ["highres"])
            finally:
                app.stop()

    def test_captions_pick_and_self_enabled_captions_go_off(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                tracks = [{"code": "en", "name": "English", "auto": True}, {"code": "de", "name": "Deutsch", "auto": False}]
                self.fake.post("/_fake/player/video", {"id": ids[0], "tracks": tracks, "selfCaptions": True})
                self.play_card(app, 0)
                wait_until(lambda: self.fake.events("captions-off"), timeout=20, what="self-enabled captions off")
                app.wait("!document.getElementById('vc-cc').hidden", timeout=20, what="the CC button")
                app.eval("document.getElementById('vc-cc').click(); return 1")
                names = app.eval("return [...document.querySelectorAll('#vc-menu-cc .vc-item')].map((b) => b.textContent)")
                self.assertEqual(names, ["Off", "English", "Deutsch"])
                app.eval("document.querySelectorAll('#vc-menu-cc .vc-item')[2].click(); return 1")
                wait_until(lambda: any(e["d"] == "de" for e in self.fake.events("captions-track")), timeout=20,
                           what="the German track")
                app.wait("document.getElementById('vc-cc').classList.contains('on')", timeout=10)
                # the page's choice stays: over two seconds of playing the guard never switches it off
                t0 = app.eval("return document.querySelector('#yt-player') && 1")
                self.assertTrue(t0)
                app.eval("window.__t0 = document.querySelector('#vc-time').textContent; return 1")
                app.wait("(() => { const p = (t) => t.split(' / ')[0].split(':').reduce((a, x) => a * 60 + Number(x), 0);"
                         " return p(document.querySelector('#vc-time').textContent) - p(window.__t0) >= 2; })()",
                         timeout=30, what="two seconds of playing")
                off_after = [e for e in self.fake.events("captions-off")]
                self.assertEqual(len(off_after), 1)
                stored = app.eval("return JSON.parse(localStorage.getItem('settings')).lastCaptions")
                self.assertEqual(stored, {"code": "de", "auto": False})
            finally:
                app.stop()

    def test_controls_seek_hold_digits_and_keys(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[0], "staleMs": 1500})
                self.play_card(app, 0)
                # pausing shows the controls; they hide again after the idle time
                app.eval("document.getElementById('vc-play').click(); return 1")
                app.wait("document.getElementById('vc').classList.contains('paused') && "
                         "!document.getElementById('vc').classList.contains('idle')", timeout=20, what="paused, controls shown")
                app.wait("document.getElementById('vc').classList.contains('idle')", timeout=20, what="idle")
                # a far seek: the knob holds at the target while the player still reports the old time
                app.eval("""
                    const seek = document.getElementById('vc-seek');
                    const r = seek.getBoundingClientRect();
                    const at = (f) => ({ clientX: r.left + r.width * f, clientY: r.top + r.height / 2, bubbles: true, pointerId: 1, button: 0 });
                    window.__knob = [];
                    window.__knobDone = false;
                    seek.dispatchEvent(new PointerEvent('pointerdown', at(0.75)));
                    seek.dispatchEvent(new PointerEvent('pointerup', at(0.75)));
                    // Read through the stale reports' 1.5 s, each reading with its moment: a loaded
                    // machine runs the timer less often, and fewer readings are then all there is.
                    const from = performance.now();
                    const t = setInterval(() => {
                      const ms = performance.now() - from;
                      window.__knob.push([ms, document.querySelector('.vc-knob').style.left]);
                      if (ms >= 1400) { clearInterval(t); window.__knobDone = true; }
                    }, 50);
                    return 1""")
                app.wait("window.__knobDone", timeout=30, what="the knob read through the stale reports")
                readings = app.eval("return window.__knob")
                self.assertTrue(any(ms < 1400 for ms, _ in readings) and any(ms >= 1000 for ms, _ in readings),
                                f"no reading early and late in the stale reports: {readings}")
                knobs = [float(x.rstrip('%')) for _, x in readings]
                self.assertTrue(all(70 <= k <= 80 for k in knobs), readings)
                # "5" seeks to half the video
                app.eval("document.getElementById('vc').focus(); return 1")
                desk.xdotool("key", "5")
                app.wait("Math.abs(parseFloat(document.querySelector('.vc-knob').style.left) - 50) < 3", timeout=20,
                         what="half way")
                # "k" plays; F5 does not reload the page
                app.eval("window.__still = 1; return 1")
                desk.xdotool("key", "k")
                app.wait("!document.getElementById('vc').classList.contains('paused')", timeout=20, what="playing again")
                desk.xdotool("key", "F5")
                desk.xdotool("key", "k")
                app.wait("document.getElementById('vc').classList.contains('paused')", timeout=20, what="paused after F5")
                self.assertEqual(app.eval("return window.__still"), 1, "F5 reloaded the page")
                desk.xdotool("key", "k")
                # in the link box "k" types
                app.eval("document.getElementById('add-input').focus(); return 1")
                desk.xdotool("type", "kk")
                app.wait("document.getElementById('add-input').value === 'kk'", timeout=10, what="typed k")
                self.assertFalse(app.eval("return document.getElementById('vc').classList.contains('paused')"))
                # f: full screen; Esc leaves it; Esc again closes; the mouse's Back button closes too
                app.eval("document.getElementById('vc').focus(); return 1")
                desk.xdotool("key", "f")
                app.wait("document.getElementById('player').classList.contains('fs')", timeout=20, what="full screen")
                wid = desk.windows_named()[0]
                wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in subprocess.run(
                    ["xprop", "-id", str(wid), "_NET_WM_STATE"], env=desk.base_env(), capture_output=True, text=True).stdout,
                    timeout=20, what="the window in full screen")
                app.wait("!document.querySelector('#fs-veil:popover-open')", timeout=20, what="the switch done")
                desk.xdotool("key", "Escape")
                app.wait("!document.getElementById('player').classList.contains('fs')", timeout=20, what="out of full screen")
                app.wait("document.getElementById('player').open", timeout=5)
                x, y, w, h = desk.geometry(wid)
                desk.xdotool("mousemove", x + w // 2, y + h // 2)
                desk.xdotool("click", "8")
                app.wait("!document.getElementById('player').open", timeout=20, what="Back closes the player")
            finally:
                app.stop()

    def test_api_failure_then_retry_and_frame_messages_checked(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.fake.post("/_fake/player/api", {"mode": "fail"})
                app.eval("document.querySelectorAll('#content .card .card-title')[0].click(); return 1")
                app.wait("document.getElementById('toast').textContent === \"Couldn't load the YouTube player\"",
                         timeout=30, what="the load failure")
                self.fake.post("/_fake/player/api", {"mode": "ok"})
                self.play_card(app, 1)
                # a decoy frame and a message with the right key but the wrong shape change nothing
                app.wait("document.getElementById('vc-quality').textContent !== 'Quality'", timeout=30)
                before = self.quality_text(app)
                app.eval("""
                    const f = document.createElement('iframe');
                    f.srcdoc = "<script>parent.postMessage({qmQuality: {levels: ['tiny'], current: 'tiny', labels: {}, currentLabel: ''}}, '*')<\\/script>";
                    document.body.append(f);
                    window.postMessage({ qmQuality: { levels: ['tiny'], current: 'tiny', labels: {}, currentLabel: '' } }, '*');
                    return 1""")
                app.eval("window.__q0 = document.querySelector('#vc-time').textContent; return 1")
                app.wait("document.querySelector('#vc-time').textContent !== window.__q0", timeout=20)
                self.assertEqual(self.quality_text(app), before)
                # a frame grab of the picture's size, and the boost answers
                shot = app.eval("""
                    const core = await import('./js/player/core.js');
                    const buf = await core.frameShot();
                    if (!buf) return null;
                    const img = await createImageBitmap(new Blob([buf], { type: 'image/png' }));
                    const head = [...new Uint8Array(buf.slice(0, 4))];
                    return [img.width, img.height, head];""")
                self.assertEqual(shot[:2], [640, 360])
                self.assertEqual(shot[2], [0x89, 0x50, 0x4E, 0x47])
                boost = app.eval("""
                    const core = await import('./js/player/core.js');
                    return await new Promise((resolve) => {
                      core.wiring.boostReply = (v) => resolve(v);
                      core.sendToFrame('qmSetBoost', false);
                      setTimeout(() => resolve('none'), 10000);
                    });""")
                self.assertTrue(boost)
            finally:
                app.stop()

    def test_playlist_countdown_autoplay_off_and_loop_without_end_cover(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_first_playlist(app)
                app.wait("document.getElementById('vc-queue').textContent.endsWith(' · 1 / 3')", timeout=20,
                         what="the count")
                self.assertFalse(app.eval("return document.getElementById('vc-prev').hidden"))
                self.assertTrue(app.eval("return document.getElementById('vc-prev').disabled"))
                # near the end: the countdown runs and the next item starts by itself
                app.eval("document.getElementById('vc').focus(); return 1")
                desk.xdotool("key", "9")
                app.wait("(document.querySelector('#vc-upnext .vc-upnext-label') || {}).textContent === 'Up next in 5'"
                         " || /Up next in [1-4]/.test((document.querySelector('#vc-upnext .vc-upnext-label') || {}).textContent || '')",
                         timeout=30, what="the countdown")
                self.assertFalse(app.eval("return document.getElementById('vc-upnext-cancel').hidden"))
                app.wait("document.getElementById('vc-queue').textContent.endsWith(' · 2 / 3') && "
                         "!document.getElementById('vc').classList.contains('paused')", timeout=30, what="the second item")
                # Autoplay off: the end shows the next card and waits
                app.eval("document.getElementById('vc-list-btn').click(); return 1")
                app.wait("!document.getElementById('vc-list').hidden && document.querySelector('#queue-panel .qp-auto input')",
                         timeout=10)
                app.eval("document.querySelector('#queue-panel .qp-auto input').click(); return 1")
                self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('settings')).playlistAutoplay"), False)
                app.eval("document.getElementById('vc-list-btn').click(); document.getElementById('vc').focus(); return 1")
                desk.xdotool("key", "9")
                app.wait("!document.getElementById('vc-upnext').hidden", timeout=30, what="up next")
                self.assertEqual(app.eval("return document.querySelector('#vc-upnext .vc-upnext-label').textContent"), "Up next")
                self.assertTrue(app.eval("return document.getElementById('vc-upnext-cancel').hidden"))
                self.assertTrue(app.eval("return document.getElementById('vc-queue').textContent.endsWith(' · 2 / 3')"))
                # pressing the card plays the third; with Loop on its end starts it again without the end cover
                app.eval("document.querySelector('#vc-upnext .vc-upnext-card').click(); return 1")
                app.wait("document.getElementById('vc-queue').textContent.endsWith(' · 3 / 3') && "
                         "!document.getElementById('vc').classList.contains('paused')", timeout=30, what="the third item")
                app.eval("document.getElementById('vc-loop').click(); window.__ended = false;"
                         "window.__endWatch = setInterval(() => { if (!document.getElementById('vc-ended').hidden) window.__ended = true; }, 20);"
                         "document.getElementById('vc').focus(); return 1")
                self.assertTrue(app.eval("return document.getElementById('vc-loop').classList.contains('on')"))
                desk.xdotool("key", "9")
                app.wait("parseFloat(document.querySelector('.vc-knob').style.left) > 85", timeout=20, what="near the end")
                app.wait("parseFloat(document.querySelector('.vc-knob').style.left) < 20", timeout=30, what="started again")
                self.assertFalse(app.eval("return window.__ended"), "the end cover showed")
                self.assertTrue(app.eval("return document.getElementById('vc-queue').textContent.endsWith(' · 3 / 3')"))
            finally:
                app.stop()

    def test_settings_key_reassignment_takes_the_key_from_its_old_shortcut(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                app.eval("document.getElementById('nav-settings').click(); return 1")
                app.wait("document.querySelector('#content .key-btn[data-id=loop]')", timeout=30, what="the shortcut list")
                self.assertEqual(app.eval("return document.querySelector('.key-btn[data-id=loop]').textContent"), "R")
                app.eval("document.querySelector('.key-btn[data-id=loop]').click(); return 1")
                app.wait("document.querySelector('.key-btn[data-id=loop]').textContent === 'Press a key…'", timeout=10)
                desk.xdotool("key", "k")
                app.wait("document.querySelector('.key-btn[data-id=loop]').textContent === 'K'", timeout=10, what="the new key")
                self.assertEqual(app.eval("return document.querySelector('.key-btn[data-id=playPause]').textContent"), "none")
                self.assertEqual(app.eval("return document.getElementById('toast').textContent"),
                                 "K was Play / pause; that has no shortcut now.")
                keys = app.eval("return JSON.parse(localStorage.getItem('settings')).keys")
                self.assertEqual(keys, {"playPause": "", "loop": "k"})
                # Esc keeps the old key
                app.eval("document.querySelector('.key-btn[data-id=mute]').click(); return 1")
                desk.xdotool("key", "Escape")
                app.wait("document.querySelector('.key-btn[data-id=mute]').textContent === 'M'", timeout=10)
            finally:
                app.stop()

    def test_seek_previews_from_the_storyboard(self):
        sheet = os.path.join(self.tmp, "sheet.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", self.clip, "-vf", "fps=1,scale=160:90,tile=5x5",
                        "-frames:v", "1", sheet], check=True)
        self.fake.post("/_fake/player/sheet", {"path": sheet})
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                base = self.yt.base
                spec = f"{base}/sb/{ids[0]}/L$L/$N.jpg?x=1|48#27#25#5#5#1000#default#a|160#90#25#5#5#1000#M$M#sg|320#180#25#5#5#1000#M$M#b"
                self.fake.post("/_fake/player/video", {"id": ids[0], "storyboard": spec})
                self.fake.post("/_fake/player/video", {"id": ids[1], "storyboard": "https://evil.example/sb/$L/$N.jpg|160#90#25#5#5#1000#M$M#"})
                self.play_card(app, 0)
                hover = """
                    const seek = document.getElementById('vc-seek');
                    const r = seek.getBoundingClientRect();
                    seek.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + r.width * arguments[0], clientY: r.top + 4, bubbles: true }));
                    const box = document.querySelector('.vc-preview');
                    const img = box.querySelector('img');
                    // Until the player knows the length the whole hover stays hidden, the preview box
                    // as the last video left it.
                    if (document.querySelector('.vc-hover').hidden) return false;
                    return box.hidden ? null : [img.getAttribute('src'), img.style.transform, box.style.width, box.style.height];"""
                got = wait_until(lambda: app.eval(hover, 0.5), timeout=30, what="a preview")
                self.assertEqual(got[0], f"{base}/sb/{ids[0]}/L1/M0.jpg?x=1&sigh=sg")
                self.assertEqual(got[2:], ["176px", "99px"])
                # 10 s of 20 at one frame a second: frame 10 of a 5 x 5 sheet is column 0, row 2
                self.assertEqual(got[1], "translate(0px, -198px)")
                app.wait("document.querySelector('.vc-preview img').complete && document.querySelector('.vc-preview img').naturalWidth === 800",
                         timeout=20, what="the sheet loaded")
                # a storyboard on another host gives no previews
                app.eval("document.getElementById('vc-close').click(); return 1")
                self.play_card(app, 1)
                app.wait("document.querySelector('#vc-time').textContent.split(' / ')[1] !== '00:00'", timeout=20)
                app.eval("window.__t = document.querySelector('#vc-time').textContent; return 1")
                app.wait("document.querySelector('#vc-time').textContent !== window.__t", timeout=20)
                app.wait("document.querySelector('#vc-time').textContent !== window.__t", timeout=20)
                def hovered():
                    r = app.eval(hover, 0.5)
                    return None if r is False else ("shown", r)
                shown = wait_until(hovered, timeout=30, what="the hover over the second video")
                self.assertEqual(shown, ("shown", None), "a preview for a storyboard on another host")
                # Close and the next card in one go: the dialog's late close event leaves the new video playing
                app.eval("document.getElementById('vc-close').click();"
                         "document.querySelectorAll('#content .card .card-title')[0].click(); return 1")
                self.wait_playing(app)
                app.eval("window.__t = document.querySelector('#vc-time').textContent; return 1")
                app.wait("document.querySelector('#vc-time').textContent !== window.__t", timeout=20, what="time moving")
                self.assertTrue(app.eval("return document.getElementById('player').open && !!document.querySelector('#yt-player')"))
            finally:
                app.stop()


    def test_downloaded_file_plays_with_its_captions_and_the_file_menu(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                vid = self.video_ids(app)[0]
                folder = os.path.join(desk.root, "Saved")
                chan = os.path.join(folder, "Chan")
                os.makedirs(chan, exist_ok=True)
                path = os.path.join(chan, f"Clip [{vid}].mp4")
                better = os.path.join(chan, f"Clip 480 [{vid}].mp4")
                shutil.copyfile(self.clip, path)
                shutil.copyfile(self.clip, better)
                with open(os.path.join(chan, f"Clip [{vid}].en.vtt"), "w") as f:
                    f.write("WEBVTT\n\n00:00:00.000 --> 00:00:30.000\nHello from the file\n")
                app.eval("""
                    const s = JSON.parse(localStorage.getItem('settings') || '{}');
                    s.downloadFolder = args[0];
                    localStorage.setItem('settings', JSON.stringify(s));
                    localStorage.setItem('downloaded', JSON.stringify({ [args[1]]: { videoId: args[1], path: args[2], label: '360p' } }));
                    localStorage.setItem('download-history', JSON.stringify([
                      { videoId: args[1], path: args[2], qualityLabel: '360p', height: 360, title: 'Clip', sourceId: null }]));
                    window.__old = 1; location.reload(); return 1""", folder, vid, path)
                app.wait("!window.__old && document.querySelectorAll('#content .card').length > 0", timeout=90,
                         what="the videos again")
                self.fake.clear()
                # the copy picked for the video plays from disk through the loopback media server
                app.eval("""
                    const core = await import('./js/player/core.js');
                    core.P.pickedCopy = { videoId: args[0], path: args[1], label: '360p', qualityLabel: '360p' };
                    document.querySelectorAll('#content .card .card-title')[0].click(); return 1""", vid, path)
                self.wait_playing(app)
                self.assertEqual(app.eval("return document.getElementById('yt-player').tagName"), "VIDEO")
                src = app.eval("return document.getElementById('yt-player').currentSrc")
                self.assertTrue(src.startswith("http://127.0.0.1:"), src)
                app.eval("window.__t = document.querySelector('#vc-time').textContent; return 1")
                app.wait("document.querySelector('#vc-time').textContent !== window.__t", timeout=20, what="the file playing on")
                self.assertEqual(self.quality_text(app), "360p")
                self.assertEqual(app.eval("return document.getElementById('vc-quality').title"), "Playing your downloaded file")
                self.assertEqual([q for q in self.fake.requests() if q["path"].startswith("/embed/")], [])
                # loaded with leave to reach its sound: the media server allows the app's origin
                self.assertIsNone(app.eval("return localStorage.getItem('media-errors')"))
                self.assertTrue(app.eval("return document.getElementById('yt-player').hasAttribute('crossorigin')"))
                # the file's captions, shown by the page over the picture
                app.wait("!document.getElementById('vc-cc').hidden", timeout=20, what="the CC button")
                app.eval("document.getElementById('vc-cc').click(); return 1")
                names = app.eval("return [...document.querySelectorAll('#vc-menu-cc .vc-item')].map((b) => b.textContent)")
                self.assertEqual(names, ["Off", "English"])
                app.eval("document.querySelectorAll('#vc-menu-cc .vc-item')[1].click(); return 1")
                app.wait("!document.getElementById('vc-subs').hidden && "
                         "document.getElementById('vc-subs').textContent === 'Hello from the file'", timeout=20, what="the caption")
                # the quality menu lists the file; Stream from YouTube goes on from the same moment
                app.eval("document.getElementById('vc-quality').click(); return 1")
                items = app.eval("return [...document.querySelectorAll('#vc-menu-quality .vc-item')]"
                                 ".map((b) => [b.textContent, b.classList.contains('active')])")
                self.assertEqual(items, [["Downloaded file360p", True], ["Stream from YouTube", False]])
                at = app.eval("return document.getElementById('yt-player').currentTime")
                app.eval("[...document.querySelectorAll('#vc-menu-quality .vc-item')].pop().click(); return 1")
                embed = wait_until(lambda: [q for q in self.fake.requests() if q["path"].startswith("/embed/")], timeout=20,
                                   what="the stream")[0]
                start = int(dict(p.split("=") for p in embed["query"].split("&"))["start"])
                self.assertLessEqual(abs(start - at), 2)
                self.wait_playing(app)
                app.wait("document.getElementById('yt-player').tagName === 'IFRAME'", timeout=10)
                # a better download of the streaming video finishes: the player goes on from that file
                app.eval("""
                    const q = await import('./js/downloads/queue.js');
                    q.downloads.set(9001, { id: 9001, videoId: args[0], title: 'Clip', status: 'downloading', height: 480,
                      qualityLabel: '480p', part: 1, parts: 1, percent: 99 });
                    q.onDownloadFinished({ id: 9001, path: args[1] }); return 1""", vid, better)
                app.wait("document.getElementById('yt-player').tagName === 'VIDEO' && "
                         "document.getElementById('vc-quality').textContent === '480p'", timeout=20, what="the finished file")
                self.wait_playing(app)
                app.eval("document.getElementById('vc-quality').click(); return 1")
                items = app.eval("return [...document.querySelectorAll('#vc-menu-quality .vc-item')]"
                                 ".map((b) => [b.textContent, b.classList.contains('active')])")
                self.assertEqual(items, [["Downloaded file480p", True], ["Downloaded file360p", False], ["Stream from YouTube", False]])
                # opened again from its card, the video plays its best copy
                app.eval("document.getElementById('vc-close').click(); return 1")
                app.wait("!document.getElementById('player').open", timeout=10)
                self.fake.clear()
                self.play_card(app, 0)
                self.assertEqual(app.eval("return document.getElementById('yt-player').tagName"), "VIDEO")
                self.assertEqual(self.quality_text(app), "480p")
                self.assertEqual([q for q in self.fake.requests() if q["path"].startswith("/embed/")], [])
            finally:
                app.stop()

    def test_next_loads_the_next_page_of_a_channel_playlist(self):
        # Five items a page: the channel's playlist page holds only part of its sixty videos.
        with FakeYouTube(1, videos=120, extra=["--clip", self.clip, "--page-size", "5"]) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            env = player_env(yt)
            app = QmApp(desk, env=env)
            app.start()

            def browses():
                with urllib.request.urlopen(yt.base + "/_fake/requests", timeout=10) as r:
                    return len([q for q in json.loads(r.read()) if q["path"] == "/youtubei/v1/browse"])

            def count():
                text = app.eval("return document.getElementById('vc-queue').textContent").split(" · ")[-1]
                at, total = text.split(" / ")
                return int(at), int(total.rstrip("+")), total.endswith("+")

            try:
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the channel's videos")
                app.eval("""const t = [...document.querySelectorAll('.tab')].find((b) => b.textContent === 'Playlists');
                    t.click(); return 1;""")
                app.wait("document.querySelectorAll('#content .playlist-card').length > 0", timeout=60, what="playlists")
                app.eval("document.querySelector('#content .playlist-card .card-title').click(); return 1")
                app.wait("document.querySelector('#content .pl-header .list-act.primary') && "
                         "document.querySelector('#content .load-more')", timeout=30, what="Play all, with more to load")
                # The page loads more by itself while its Load more button is within 400 px of
                # the visible part: that settles first, the button idle and beyond that reach.
                app.wait("""(() => {
                    const b = document.querySelector('#content .load-more');
                    if (!b || b.disabled) return false;
                    const m = document.querySelector('.main').getBoundingClientRect(), r = b.getBoundingClientRect();
                    return r.top > m.bottom + 401 || r.bottom < m.top - 401;
                  })()""", timeout=60, what="the page's own loading of more to settle")
                app.eval("document.querySelector('#content .pl-header .list-act.primary').click(); return 1")
                self.wait_playing(app)
                app.wait("/ \\d+\\+$/.test(document.getElementById('vc-queue').textContent)", timeout=20, what="the count")
                at, total, more = count()
                self.assertEqual((at, more), (1, True))
                self.assertLess(total, 60)
                # Next through the loaded videos, to the last one
                app.eval("""
                    const text = () => document.getElementById('vc-queue').textContent;
                    for (let i = 2; i <= args[0]; i++) {
                      document.getElementById('vc-next').click();
                      const end = Date.now() + 20000;
                      while (!text().endsWith(' · ' + i + ' / ' + args[0] + '+')) {
                        if (Date.now() > end) throw new Error('stuck before ' + i + ': ' + text());
                        await new Promise((r) => setTimeout(r, 20));
                      }
                    }
                    return 1""", total)
                self.wait_playing(app)
                self.assertEqual(count(), (total, total, True))
                self.assertFalse(app.eval("return document.getElementById('vc-next').disabled"))
                before = browses()
                # Next at the last loaded video fetches the next page and plays its first video
                app.eval("document.getElementById('vc-next').click(); return 1")
                app.wait(f"document.getElementById('vc-queue').textContent.includes(' · {total + 1} / ')", timeout=30,
                         what="the next page's video")
                self.wait_playing(app)
                at, grown, _ = count()
                self.assertGreater(grown, total)
                self.assertEqual(browses(), before + 1, "one page fetched")
            finally:
                app.stop()

    def test_messages_of_a_dropped_frame_are_ignored(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[0], "levels": ["hd1080", "hd720", "large"]})
                self.fake.post("/_fake/player/video", {"id": ids[1], "levels": ["hd1440", "hd720"]})
                self.play_card(app, 0)
                app.wait("document.getElementById('vc-quality').textContent === '1080p'", timeout=30, what="1080p")
                app.eval("window.__dropped = document.getElementById('yt-player'); return 1")
                self.play_card(app, 1)
                app.wait("document.getElementById('vc-quality').textContent === '720p'", timeout=30, what="720p")
                self.assertTrue(app.eval("return window.__dropped !== document.getElementById('yt-player') && !window.__dropped.isConnected"))
                # the dropped frame comes back to life outside the player: a real player frame on the player's
                # host, posting its own well-formed reports
                self.fake.clear()
                # (named to the web process as the player's own frames are, so YouTube's embed serves it)
                app.eval("const u = new URL(window.__dropped.src); window.__qmEmbedReferer(u.origin + u.pathname);"
                         "window.__dropped.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px';"
                         "document.body.append(window.__dropped); return 1")
                wait_until(lambda: [e for e in self.fake.events("start-quality") if e.get("v") == ids[0]], timeout=30,
                           what="the dropped frame's player starting")
                app.eval("window.__t = document.querySelector('#vc-time').textContent; return 1")
                for _ in range(3):
                    app.wait("document.querySelector('#vc-time').textContent !== window.__t", timeout=20)
                    app.eval("window.__t = document.querySelector('#vc-time').textContent; return 1")
                self.assertEqual(self.quality_text(app), "720p")
                app.eval("document.getElementById('vc-quality').click(); return 1")
                items = app.eval("return [...document.querySelectorAll('#vc-menu-quality .vc-item')].map((b) => b.textContent)")
                self.assertEqual(items, ["1440p", "720p", "Auto"])
                self.assertTrue(app.eval("return document.getElementById('player').open && "
                                         "document.getElementById('yt-player') !== window.__dropped"))
            finally:
                app.stop()

    def test_narrow_bar_steps_speed_out_first_and_a_narrow_player_hides_the_time(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_card(app, 0)
                # narrow the player a few pixels at a time until the first button steps out of the live bar
                got = app.eval("""
                    const d = document.getElementById('player');
                    const bar = document.querySelector('#vc .vc-bar');
                    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                    const out = () => [...bar.querySelectorAll('.squeezed')].map((e) => e.id || (e.querySelector('button') || {}).id);
                    const start = parseFloat(getComputedStyle(d).right) || 0;
                    for (let right = start; d.clientWidth > 200; right += 6) {
                      d.style.right = right + 'px';
                      await frames();
                      await new Promise((r) => setTimeout(r, 30));
                      await frames();
                      if (out().length) return { out: out(), fits: bar.scrollWidth <= bar.clientWidth + 1, width: d.clientWidth };
                    }
                    return null;""")
                self.assertIsNotNone(got, "nothing stepped out")
                self.assertEqual(got["out"], ["vc-speed"], got)
                self.assertTrue(got["fits"], got)
                # widening brings it back
                app.eval("document.getElementById('player').style.right = ''; return 1")
                app.wait("document.querySelectorAll('#vc .vc-bar .squeezed').length === 0", timeout=10, what="Speed back")
                self.assertFalse(app.eval("return document.getElementById('vc-speed').offsetParent === null"))
                # a player narrower than 621 pixels (the window itself stays wide): no time, and the volume
                # slider upright over the mute button, shown while the keyboard is on it
                look = """
                    const vol = document.getElementById('vc-volume');
                    const m = document.getElementById('vc-mute').getBoundingClientRect();
                    const v = vol.getBoundingClientRect();
                    return { narrow: document.getElementById('vc').classList.contains('narrow'),
                      time: document.getElementById('vc-time').offsetParent !== null,
                      shown: getComputedStyle(vol).opacity === '1', upright: v.height > v.width,
                      over: Math.abs((v.left + v.right) / 2 - (m.left + m.right) / 2) <= 2 && v.bottom <= m.top + 4 };"""
                app.eval("const d = document.getElementById('player'); d.style.right = (d.clientWidth - 620) + 'px'; return 1")
                app.wait("document.getElementById('vc').classList.contains('narrow')", timeout=10, what="the narrow look")
                got = app.eval(look)
                self.assertEqual([got["time"], got["shown"], got["upright"]], [False, False, True], got)
                app.eval("document.getElementById('vc-volume').focus(); return 1")
                got = app.eval(look)
                self.assertTrue(got["shown"] and got["over"], got)
                app.eval("document.getElementById('vc').classList.remove('idle'); return 1")
                app.page_screenshot(os.path.join(OUT_DIR, "player_narrow_volume.png"))
                app.eval("document.getElementById('player').style.right = (document.getElementById('player').clientWidth - 621 + "
                         "parseFloat(document.getElementById('player').style.right)) + 'px'; return 1")
                app.wait("!document.getElementById('vc').classList.contains('narrow')", timeout=10, what="621 pixels: wide")
                got = app.eval(look)
                self.assertEqual([got["time"], got["shown"], got["upright"]], [True, True, False], got)
            finally:
                app.stop()

COUNT_COLOURS = r"""
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
pos = 8; w = h = 0; idat = b''
while pos < len(data):
    ln, kind = struct.unpack('>I4s', data[pos:pos + 8]); body = data[pos + 8:pos + 8 + ln]; pos += 12 + ln
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT': idat += body
raw = zlib.decompress(idat); bpp = 4 if ctype == 6 else 3; stride = w * bpp
rows = []; prev = bytearray(stride); i = 0
for y in range(h):
    f = raw[i]; i += 1; line = bytearray(raw[i:i + stride]); i += stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
mag = lime = 0
for line in rows[::2]:
    for x in range(0, stride, bpp * 2):
        r, g, b = line[x], line[x + 1], line[x + 2]
        if r > 240 and g < 20 and b > 240: mag += 1
        if r < 20 and g > 240 and b < 20: lime += 1
print(mag, lime, w * h)
"""

if __name__ == "__main__":
    unittest.main()
