"""Channel pages whose data nests far deeper than any real page (30,000, 50,000 and
100,000 arrays in a page of a few hundred kilobytes) in the real app: each answers
the tab's read error, the Videos list falls back to the feed, and the app stays up
and keeps reading a normal channel."""

import unittest

from harness import Desktop, FakeYouTube, QmApp, wait_until

LEVELS = (30000, 50000, 100000)


def invoke(app, command, args):
    return app.eval("""try { return {ok: await __QM__.invoke(args[0], args[1])}; }
        catch (e) { return {error: e}; }""", command, args, timeout=120)


class DeepPages(unittest.TestCase):
    def test_deep_pages_answer_the_read_error_and_the_app_stays_up(self):
        extra = []
        for i, levels in enumerate(LEVELS, start=1):
            extra += ["--nested", str(i), str(levels)]
        with FakeYouTube(1 + len(LEVELS), videos=20, extra=extra) as yt, Desktop() as desk, \
                QmApp(desk, env=yt.env()) as app:
            app.wait("document.readyState === 'complete'")
            wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
            pids = app.app_pids()
            for (_, cid, _), levels in zip(yt.channels[1:], LEVELS):
                for command, tab in (("get_shorts", "shorts"), ("get_live", "streams")):
                    answer = invoke(app, command, {"channelId": cid, "refresh": True})
                    self.assertEqual(answer, {"error": {"existing": None,
                                                        "message": f"Couldn't read the channel's {tab} tab."}},
                                     f"{command} at {levels} levels")
                # The Videos list has the feed to fall back on: a partial answer.
                videos = invoke(app, "get_videos", {"channelId": cid, "refresh": True})
                self.assertIn("ok", videos, f"get_videos at {levels} levels: {videos}")
                self.assertTrue(videos["ok"]["partial"])
                self.assertGreater(len(videos["ok"]["videos"]), 0)
            # Still the same process, and a normal channel reads in full.
            self.assertEqual(app.app_pids(), pids)
            normal = invoke(app, "get_videos", {"channelId": yt.channels[0][1], "refresh": True})
            self.assertIn("ok", normal, normal)
            self.assertGreaterEqual(len(normal["ok"]["videos"]), 20)
            self.assertNotIn("partial", normal["ok"])


if __name__ == "__main__":
    unittest.main()
