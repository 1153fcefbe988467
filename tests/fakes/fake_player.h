// The fake YouTube's embedded player, installed on a FakeHttp beside the fake
// pages: the IFrame API script, the /embed/ID frame with a real <video> playing
// a clip made by ffmpeg, and the player methods the controller script calls.
//
// Routes:
//   GET  /iframe_api            the API script (switch: "ok", "fail" = 500, "silent" = never announces)
//   GET  /embed/ID              the player; without a Referer header, YouTube's error 153 notice
//   GET  /media/clip.mp4        the clip, with ranges
//   GET  /_fake/log?e=...       the frame reports what it was asked to do (lands in the request log)
//   GET  /_fake/requests        the request log as JSON: [{path, query, host, referer}]
//   POST /_fake/player/video    per-video switches (JSON, see FakePlayerVideo)
//   POST /_fake/player/api      {"mode": "ok" | "fail" | "silent"}
//   POST /_fake/clear           empties the request log
//   POST /_fake/player/sheet    {"path": FILE}: every GET under /sb/ answers that JPEG (seek-preview sheets)
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http.h"

namespace qm::fakes {

// Per-video switches, as JSON (every key optional):
//   levels       ["hd1080", "hd720", ...] best first (default hd1080, hd720, large, medium)
//   labels       {"hd1080": "1080p60 HDR", ...} (default: height + "p")
//   tracks       [{"code": "en", "name": "English", "auto": false}, ...]
//   selfCaptions true: the player switches its first track on by itself
//   liveOffline  Unix seconds of a scheduled start: the video is an offline live stream
//   storyboard   the storyboard spec text
//   staleMs      after a seek, how long the old time goes on being reported (flicking)
//   errorCode    once ready, the player reports this error of YouTube's (101, 150, ...) and never plays
//   neverStarts  true: the player gets ready but never starts playing
//   throws       ["toggleSubtitlesOn", ...]: these player methods throw when called
// The player's method names the controller script may call.
std::vector<std::string> fake_player_methods();

class FakePlayer {
 public:
  // clip: path of a media file to play in every frame.
  FakePlayer(FakeHttp& http, std::string clip_path);

  void set_video(const std::string& id, nlohmann::json config);
  void set_api_mode(std::string mode);

 private:
  Response serve_api(const Request& r);
  Response serve_embed(const Request& r);
  Response serve_clip(const Request& r);

  FakeHttp& http_;
  std::string clip_;
  mutable std::mutex lock_;
  std::map<std::string, nlohmann::json> videos_;
  std::string api_mode_ = "ok";
  std::string sheet_;
};

}  // namespace qm::fakes
