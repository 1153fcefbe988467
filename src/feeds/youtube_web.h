// Every read the channel feeds make of YouTube: the one shared agent, GETs of
// public pages and feeds, and POSTs to the web client interface (InnerTube).
#pragma once
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/page_json.h"
#include "core/records.h"
#include "platform/http.h"

namespace qm {

// YouTube's hosts, read once from the environment on first use. Tests and
// end-to-end runs point them at fakes on 127.0.0.1:
//   QM_YOUTUBE_WEB_BASE     pages, feeds and InnerTube   (https://www.youtube.com)
//   QM_YOUTUBE_IMAGE_BASE   thumbnails                    (https://i.ytimg.com)
//   QM_YOUTUBE_EMBED_BASE   the privacy-enhanced player   (https://www.youtube-nocookie.com)
//   QM_YOUTUBE_MAIN_DOMAIN  channel links' host           (youtube.com)
//   QM_YOUTUBE_MUSIC_DOMAIN music links' host             (music.youtube.com)
//   QM_YOUTUBE_SHORT_DOMAIN short video links' host       (youtu.be)
//   QM_GOOGLE_ACCOUNTS_BASE Google's sign-in pages        (https://accounts.google.com)
// Bases are scheme and authority without a trailing "/".
struct YoutubeHosts {
  std::string web_base;
  std::string image_base;
  std::string embed_base;
  std::string main_domain;
  std::string music_domain;
  std::string short_domain;
  std::string accounts_base;
};
const YoutubeHosts& youtube_hosts();
// The values the variables above would give (getenv-like lookup; nullptr or "" = default).
YoutubeHosts youtube_hosts_from(const char* (*lookup)(const char* name));

// web_base + path_and_query ("/channel/UC..."); image_base + path.
std::string youtube_web_url(std::string_view path_and_query);
std::string youtube_image_url(std::string_view path);
// True for an address on YouTube's web host (https in production), so that it
// may be handed to the pages as a link.
bool is_youtube_web_url(std::string_view url);

// The process's one agent: 20 s per request, 5 redirects, no proxy, gzip,
// 10 MiB of decoded body, no cookie store.
const platform::HttpClient& youtube_agent();

// Reading YouTube's pages and replies takes one of a fixed number of places,
// from the first byte of the body until the answer is built, so many channels
// read at once never hold more than that many bodies and parsed documents.
// Waiting for the answer's first byte takes no place.
inline constexpr std::size_t kYoutubeReadPlaces = 16;
class YoutubeReadPlace {
 public:
  YoutubeReadPlace() = default;
  ~YoutubeReadPlace();
  YoutubeReadPlace(const YoutubeReadPlace&) = delete;
  YoutubeReadPlace& operator=(const YoutubeReadPlace&) = delete;
  // Waits for a free place (once; a second call does nothing).
  void take();
  bool held() const { return held_; }

 private:
  bool held_ = false;
};
// For benchmarks: the number of places (0: no bound), and whether the freed
// memory goes back to the system when the last read of a burst ends.
void set_youtube_read_places(std::size_t places);
void set_trim_after_reads(bool trim);
// Reads holding a place now, and the most that held one at once since the last call.
std::size_t youtube_reads_now();
std::size_t youtube_reads_waiting();
std::size_t take_youtube_reads_peak();

// The body as text: as it came when it is valid UTF-8 (checked at memory speed),
// else with U+FFFD for the bytes that are not.
std::string utf8_text(std::string&& body);

// GET with the browser headers. Throws CommandError:
//   "Couldn't reach YouTube. Are you online? ({})"  no reply
//   "YouTube answered with error {}"                status >= 400
//   "Couldn't read YouTube's reply: {}"             body unreadable or over the cap
// Bytes that are not UTF-8 come back as U+FFFD.
std::string youtube_get(const std::string& url);
std::string youtube_get(const platform::HttpClient& agent, const std::string& url);
// The same, taking `place` before the body is received.
std::string youtube_get(const std::string& url, YoutubeReadPlace& place);

// POST of body (its `context` replaced by the web client's) to
// /youtubei/v1/{endpoint}?prettyPrint=false; answers the parsed reply.
// Throws the youtube_get errors, or "YouTube sent something unexpected."
json innertube_post(AppState& app, const std::string& endpoint, json body, const std::string& hl);
json innertube_post(const platform::HttpClient& agent, AppState& app, const std::string& endpoint, json body,
                    const std::string& hl);

// The request of innertube_post; answers the reply's text (U+FFFD for bytes that are not UTF-8).
std::string innertube_text(const platform::HttpClient& agent, AppState& app, const std::string& endpoint, json body,
                           const std::string& hl, YoutubeReadPlace* place = nullptr);
// Reads text (padded in place) into doc; false when it is not JSON the readers take.
bool parse_reply(PageJson& doc, std::string& text);

// Hands a read's text back to the agent when the read is over (also when it
// throws), for the next reply to fill; see platform::recycle_body.
class ReturnedText {
 public:
  explicit ReturnedText(std::string& text) : text_(text) {}
  ~ReturnedText() { platform::recycle_body(std::move(text_)); }
  ReturnedText(const ReturnedText&) = delete;
  ReturnedText& operator=(const ReturnedText&) = delete;

 private:
  std::string& text_;
};

// innertube_post read in place: f gets the reply's root node (PageNode, or
// TreeNode for the rare reply only nlohmann reads) and its answer is returned.
// The reply's text and document are gone when this returns.
template <class F>
decltype(auto) innertube_walk(AppState& app, const std::string& endpoint, json body, const std::string& hl, F&& f) {
  YoutubeReadPlace place;
  std::string text = innertube_text(youtube_agent(), app, endpoint, std::move(body), hl, &place);
  ReturnedText returned(text);
  PageJson doc;
  if (!parse_reply(doc, text)) throw command_error("YouTube sent something unexpected.");
  return doc.visit(f);
}

// The text of one of YouTube's text objects ({"simpleText": ...} or
// {"runs": [{"text": ...}, ...]}); "" when there is none.
std::string renderer_text(const json& value);
std::string renderer_text(PageNode value);
std::string renderer_text(TreeNode value);

// The fixed request headers.
inline constexpr const char* kYoutubeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";
inline constexpr const char* kYoutubeAcceptLanguage = "en-US,en;q=0.9";
inline constexpr const char* kYoutubeCookie = "CONSENT=YES+1; SOCS=CAI";

}  // namespace qm
