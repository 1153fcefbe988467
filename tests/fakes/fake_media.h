// Fake video hosting on 127.0.0.1 that yt-dlp's generic extractor downloads
// from: /media/ID is an HTML page whose JSON-LD VideoObject names a DASH
// manifest (numeric ids 137 and 140, SegmentBase ranges, optional "en"
// captions); the streams are served with Range support.
//
// Each video is a folder DIR/ID made by the test:
//   video.mp4  audio.m4a  thumb.png  [en.vtt]  meta.json {"title","author","duration"}
// and switches the test may write there at any time:
//   throttle   bytes per second for the streams (a number)
//   missing    present: every path of the id answers 404
// and YouTube's pictures /vi/ID/maxresdefault.jpg and /vi/ID/hqdefault.jpg from
// DIR/ID/maxresdefault.jpg and DIR/ID/hqdefault.jpg when the test made them.
// Every request is appended to DIR/requests.log as "METHOD PATH RANGE".
#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace qm::fakes {

class FakeMedia {
 public:
  explicit FakeMedia(std::filesystem::path dir);
  ~FakeMedia();
  FakeMedia(const FakeMedia&) = delete;
  FakeMedia& operator=(const FakeMedia&) = delete;
  int port() const;
  std::string base_url() const;  // http://127.0.0.1:PORT
  // Whether DIR/ID holds a video that is not switched off.
  bool has(const std::string& id) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::fakes
