// Channel pages, handle pages, watch pages and Atom feeds as YouTube serves
// them, enough for link resolution, channel headers and the feed reader.
// Serves on a FakeHttp given to it, so it can share a server with other fakes.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_http.h"

namespace qm::fakes {

struct PageEntry {
  std::string video_id;
  std::string title;
  std::string published;  // as the feed writes it
  std::string link;       // href of <link rel="alternate">; empty: no link element
  std::string thumbnail;  // media:thumbnail url; empty: none
  std::string views;      // media:statistics views; empty: none
};

struct PageChannel {
  std::string id;      // "UC" + 22
  std::string name;    // og:title as written in HTML (entities allowed); empty: no og:title
  std::string avatar;  // og:image; empty: none
  std::string handle;  // "@name"; empty: no canonicalBaseUrl
  std::string custom;  // served at /c/{custom}
  std::string user;    // served at /user/{user}
  std::string feed_title;
  std::vector<PageEntry> entries;
};

// <meta og:title>, <meta og:image>, "canonicalBaseUrl", "externalId" and the canonical link,
// among other markup whose ids a careless reader could take for the channel's.
std::string channel_page_html(const PageChannel& ch, const std::string& web_base);
// A watch page: the owner's "channelId" after other markup.
std::string watch_page_html(const std::string& video_id, const std::string& channel_id);
// The channel's Atom feed with the given entries.
std::string atom_feed_xml(const PageChannel& ch, const std::string& web_base);

class FakeYoutubePages {
 public:
  // Routes /channel/{id}, /@handle, /c/…, /user/…, /watch, /shorts/…, /feeds/videos.xml on http.
  FakeYoutubePages(FakeHttp& http, std::string web_base);
  // Routes again, over any route another test put on the same paths.
  void install();
  void add_channel(PageChannel ch);
  // A video whose watch page names this channel.
  void add_video(const std::string& video_id, const std::string& channel_id);

 private:
  Response serve(const Request& r);
  FakeHttp& http_;
  std::string web_base_;
  std::mutex lock_;
  std::map<std::string, PageChannel> channels_;  // by id
  std::map<std::string, std::string> videos_;    // video id -> channel id
};

}  // namespace qm::fakes
