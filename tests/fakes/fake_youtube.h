// A fake YouTube on 127.0.0.1, built on FakeHttp: channel feeds, channel and
// tab pages, playlist and watch pages, and the InnerTube browse and player
// endpoints, with pages of the shape and size the real site serves.
//
// Everything the app reads is generated from FakeChannel records, so tests
// decide exactly what a page holds. Pages carry decoys that a careless
// reader would pick up: non-video lockups, an earlier continuation with
// another token, drop-down chips, a second grid, repeated ids in search and
// playlist answers, and a fallback tab for a tab the channel lacks.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http.h"

namespace qm::fakes {

struct FakeVideo {
  std::string id;              // 11 characters
  std::string title;
  std::int64_t age_seconds = 0;  // how long ago it was published, from the fake's start
  std::string age_text;        // the listing's wording, e.g. "3 days ago"; empty: none
  std::uint64_t views = 0;     // what the listing says (as views_text) and what the feed says
  std::string views_text;      // e.g. "1.2K views"; empty: none
  std::string duration;        // e.g. "12:34"; empty: none
  bool members_only = false;
  std::string live;            // "", "now" or "upcoming"
  std::string live_text;       // "1.2K watching" or "Scheduled for 1/5/26, 8:00 PM"
  std::uint64_t feed_views = 0;  // the feed's count (0: the feed gives none)
  bool in_feed = true;         // listed in the Atom feed (only the newest 15 of those are)
  bool in_tab = true;          // listed on its tab page
  std::string description;
};

struct FakePlaylist {
  std::string id;  // e.g. "PL" + 32 characters
  std::string title;
  std::vector<std::string> video_ids;  // videos of the channel, in playlist order
  std::string kind = "LOCKUP_CONTENT_TYPE_PLAYLIST";  // or ..._PODCAST
  // Its page lists its items as playlistVideoRenderer (YouTube's form of January
  // 2026) rather than as lockups (June 2026).
  bool renderer_items = false;
  // The page data its page serves as it stands (then video_ids stay empty) and the
  // count its Playlists tab card shows.
  std::optional<std::string> page_data;
  std::size_t listed_count = 0;
};

// A recorded reply of a browse request for a playlist's continuation (its items in a
// reloadContinuationItemsCommand or appendContinuationItemsAction), turned into the
// page data of the playlist's web page: the reply's members, with the items under the
// selected tab's playlistVideoListRenderer, followed by a continuation item with
// next_token when one is given. reply may be the fixtures' {"first": {"response"}}.
std::string playlist_page_data_from_reply(const nlohmann::json& reply, const std::optional<std::string>& next_token);
// The playlist id such a reply's page names (its canonical address), or "".
std::string playlist_id_of_reply(const nlohmann::json& reply);

struct FakeChannel {
  std::string id;      // "UC" + 22 characters
  std::string handle;  // "@name"
  std::string name;
  std::string custom;  // /c/{custom}; empty: none
  std::string user;    // /user/{user}; empty: none
  std::string avatar;  // og:image address
  std::vector<FakeVideo> videos, shorts, streams;
  std::vector<FakePlaylist> playlists;
  // The page data of its members-only uploads list (UUMO…) as it stands; none: made
  // from its members-only videos.
  std::optional<std::string> members_page_data;
  bool has_videos_tab = true;   // false: the Videos tab page has no grid
  bool has_shorts_tab = true;   // false: /shorts falls back to the Home tab
  bool has_streams_tab = true;  // false: /streams falls back to the Home tab
  bool sort_chips = true;       // the tab pages offer Latest / Popular / Oldest chips
};

// A deterministic channel: index n gives the same ids, names and videos on every run.
FakeChannel make_channel(int n, int videos, int shorts = 6, int streams = 3, int playlists = 4);
// A deterministic 11-character video id.
std::string fake_video_id(int channel, int kind, int index);
// "UC" + 22 characters for channel n.
std::string fake_channel_id(int n);

// Options that shape the generated pages.
struct FakePageOptions {
  std::size_t page_size = 30;         // items per tab page and per browse continuation
  std::size_t html_padding = 420000;  // bytes of other markup and scripts around the page data
  std::size_t item_noise = 7000;      // bytes of tracking data per item, as the real site sends
  std::string client_version = "2.20270105.01.00";  // what every page declares
  // The web host written into pages and feeds (canonical links, feed links);
  // empty: the fake's own address when served, https://www.youtube.com otherwise.
  std::string canonical_base;
};

// The tab page's whole HTML and the embedded page data, for benchmarks and fixtures.
std::string fake_tab_page(const FakeChannel& ch, const std::string& tab, const FakePageOptions& opt);
std::string fake_initial_data(const FakeChannel& ch, const std::string& tab, const FakePageOptions& opt);

class FakeYoutube {
 public:
  // threads: requests served at once (each one sleeps through its latency on one).
  explicit FakeYoutube(FakePageOptions options = {}, int threads = 64);
  // Serving stops before the channels and caches the routes read go.
  ~FakeYoutube();
  FakeYoutube(const FakeYoutube&) = delete;
  FakeYoutube& operator=(const FakeYoutube&) = delete;

  FakeHttp& http() { return http_; }
  std::string base_url() const { return http_.base_url(); }
  int port() const { return http_.port(); }

  // Adds or replaces (same id) a channel.
  void add_channel(FakeChannel ch);
  // A new upload of a known channel, published now: first in its Videos tab and feed.
  // False when no channel has that id.
  bool add_upload(const std::string& channel_id, FakeVideo v);
  // Builds every channel's page data now rather than on its first request.
  void warm();
  std::optional<FakeChannel> channel(const std::string& id) const;
  void set_client_version(std::string v);
  // The client version the last tab page served declared ("" before any).
  std::string last_client_version() const;
  void set_latency_ms(int ms) { http_.set_latency_ms(ms); }

  // Per-route failure switches (status 0 clears).
  void fail(const std::string& path, int status);
  // Back to no channels, no switches, the default client version and an empty log.
  void reset();
  // Serve this path with status 200 but without usable content: HTML for
  // InnerTube endpoints, a page without ytInitialData for pages (false clears).
  void garble(const std::string& path, bool on);
  // Serve this exact page data (JSON text) inside the tab page of this path.
  void set_page_data(const std::string& path, std::optional<std::string> json_text);
  // Answer a browse request for this exact continuation token with this reply (JSON text).
  void set_browse_reply(const std::string& token, std::string json_text);
  // The next pages of a channel's list ("videos", "shorts", "streams", "playlists",
  // "playlist:" and its id) answer status for the next `times` requests, then as usual.
  void fail_next_pages(const std::string& channel_id, const std::string& list, int status, int times);
  // When each request for a next page of that list arrived, in milliseconds of the
  // steady clock since the fake started (failed ones included).
  std::vector<std::int64_t> next_page_times(const std::string& channel_id, const std::string& list) const;

  // /watch?v=ID asked without the feeds' cookie (as yt-dlp asks) answers 302 to
  // the address this gives for the id, when it gives one.
  void set_watch_redirect(std::function<std::optional<std::string>(const std::string& id)> fn);

  // Paths, as the app requests them.
  static std::string feed_path() { return "/feeds/videos.xml"; }
  static std::string tab_path(const std::string& channel_id, const std::string& tab) {
    return "/channel/" + channel_id + "/" + tab;
  }
  static std::string browse_path() { return "/youtubei/v1/browse"; }
  static std::string player_path() { return "/youtubei/v1/player"; }

  // The player endpoint's own answer, for a fake that answers some videos itself.
  Response serve_player_request(const Request& r) { return serve_player(r); }

  // Request log helpers.
  std::vector<Request> requests() const { return http_.log(); }
  std::size_t count(const std::string& path) const { return http_.count(path); }
  std::size_t total_requests() const { return http_.log().size(); }
  void clear_log() { http_.clear_log(); }

  // The continuation token that asks for items from offset on of a list.
  static std::string token(const std::string& channel_id, const std::string& list,
                           const std::string& order, std::size_t offset);
  // The tokens of a tab page's sort chip and of its older sort menu's item for an order.
  static std::string chip_token(const std::string& channel_id, const std::string& tab, const std::string& order);
  static std::string menu_token(const std::string& channel_id, const std::string& tab, const std::string& order);

 private:
  Response serve_get(const Request& r);
  Response serve_browse(const Request& r);
  Response serve_player(const Request& r);
  std::optional<FakeChannel> by_path_name(const std::string& kind, const std::string& name) const;
  std::shared_ptr<const std::string> cached_data(const FakeChannel& ch, const std::string& tab);

  FakeHttp http_;
  mutable std::mutex lock_;
  FakePageOptions options_;
  std::map<std::string, FakeChannel> channels_;
  std::map<std::string, bool> garbled_;
  std::map<std::string, std::string> page_data_;
  std::map<std::string, std::shared_ptr<const std::string>> data_cache_;  // channel|tab -> page data text
  std::map<std::string, std::shared_ptr<const std::string>> gz_cache_;  // channel|tab -> whole page, gzip-encoded
  std::map<std::string, int> failing_;
  std::map<std::string, std::string> browse_replies_;         // token -> reply
  std::map<std::string, std::pair<int, int>> failing_lists_;  // channel|list -> status, times left
  std::map<std::string, std::vector<std::int64_t>> asked_;    // channel|list -> arrival times
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::string last_version_;
  std::int64_t start_ = 0;
  std::function<std::optional<std::string>(const std::string&)> watch_redirect_;  // Unix seconds when the fake started
};

}  // namespace qm::fakes
