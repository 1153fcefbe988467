"""Videos for the fake host of fakes/fake_media.h, made with Debian's ffmpeg.

    make_video(media_dir, "AbCdEfGhIjK", title="Clip", author="Chan", seconds=4, captions=True)
"""

import json
import os
import subprocess

FFMPEG = "/usr/bin/ffmpeg"


def _ff(*args):
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL)


def picture(path, size="64x36"):
    """A JPEG of ffmpeg's test picture at path (its folder made)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    _ff("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=1", "-frames:v", "1", "-q:v", "2", path)


def make_video(media_dir, vid, title="Clip", author="Fake Channel", seconds=4, captions=False, size="320x240",
               video_bitrate="300k"):
    d = os.path.join(media_dir, vid)
    os.makedirs(d, exist_ok=True)
    _ff("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}", "-c:v", "libx264",
        "-preset", "ultrafast", "-b:v", video_bitrate, "-pix_fmt", "yuv420p", "-g", "60", "-movflags", "+faststart",
        os.path.join(d, "video.mp4"))
    _ff("-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:a", "aac", "-b:a", "128k",
        "-movflags", "+faststart", os.path.join(d, "audio.m4a"))
    _ff("-f", "lavfi", "-i", "testsrc2=size=160x90:rate=1", "-frames:v", "1", os.path.join(d, "thumb.png"))
    if captions:
        with open(os.path.join(d, "en.vtt"), "w") as f:
            f.write("WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello there\n")
    w, h = size.split("x")
    with open(os.path.join(d, "meta.json"), "w") as f:
        json.dump({"title": title, "author": author, "duration": seconds, "width": int(w), "height": int(h)}, f)
    return d


def set_throttle(media_dir, vid, bytes_per_second):
    path = os.path.join(media_dir, vid, "throttle")
    if bytes_per_second:
        with open(path, "w") as f:
            f.write(str(bytes_per_second))
    elif os.path.exists(path):
        os.remove(path)
