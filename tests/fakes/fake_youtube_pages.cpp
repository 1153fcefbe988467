/*
 * Builds channel, watch and feed pages as strings and serves them through a FakeHttp owned
 * elsewhere. Each route set up by install() leads to serve(), which picks the page from the path
 * and looks ids up in two maps. Tests fill these maps with add_channel() and add_video(), under
 * the same lock that serve() takes. The routes hold a pointer to this object, so it must live as
 * long as requests can reach them.
 */
#include "fakes/fake_youtube_pages.h"

namespace qm::fakes {
namespace {
// An id of the shape of a channel id that belongs to someone else on the page.
const char* kOtherChannel = "UCotherotherotherother00";
}  // namespace

// Values are pasted in unescaped, so a quote or angle bracket in them must already be written as
// an entity.
std::string channel_page_html(const PageChannel& ch, const std::string& web_base) {
  std::string h = "<!DOCTYPE html><html><head><title>" + ch.name + " - YouTube</title>";
  if (!ch.name.empty()) h += "<meta property=\"og:title\" content=\"" + ch.name + "\">";
  if (!ch.avatar.empty()) h += "<meta property=\"og:image\" content=\"" + ch.avatar + "\">";
  h += "<link rel=\"canonical\" href=\"" + web_base + "/channel/" + ch.id + "\">";
  // The first "channelId" on the page is the other channel's; the page's own id stands in the
  // canonical link and "externalId".
  h += "</head><body><script>var ytInitialData = {\"header\":{\"featured\":{\"channelId\":\"";
  h += kOtherChannel;
  h += "\"}},\"metadata\":{\"channelMetadataRenderer\":{\"title\":\"x\",\"externalId\":\"" + ch.id + "\"";
  if (!ch.handle.empty()) h += ",\"canonicalBaseUrl\":\"/" + ch.handle + "\"";
  h += "}}};</script></body></html>";
  return h;
}

std::string watch_page_html(const std::string& video_id, const std::string& channel_id) {
  return "<html><head><link rel=\"canonical\" href=\"https://www.youtube.com/watch?v=" + video_id +
         "\"></head><body><script>var ytInitialPlayerResponse = {\"videoDetails\":{\"videoId\":\"" + video_id +
         "\",\"channelId\":\"" + channel_id + "\"}};</script></body></html>";
}

std::string atom_feed_xml(const PageChannel& ch, const std::string& web_base) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns:yt=\"http://www.youtube.com/xml/schemas/2015\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns=\"http://www.w3.org/2005/Atom\">\n";
  x += " <link rel=\"self\" href=\"" + web_base + "/feeds/videos.xml?channel_id=" + ch.id + "\"/>\n";
  // The feed's own ids drop the "UC": "UCabc" becomes "yt:channel:abc". The entries below keep the
  // full id. An id shorter than two characters makes substr throw.
  x += " <id>yt:channel:" + ch.id.substr(2) + "</id>\n <yt:channelId>" + ch.id.substr(2) + "</yt:channelId>\n";
  x += " <title>" + ch.feed_title + "</title>\n";
  x += " <author>\n  <name>" + ch.feed_title + "</name>\n  <uri>" + web_base + "/channel/" + ch.id + "</uri>\n </author>\n";
  for (const auto& e : ch.entries) {
    x += " <entry>\n  <id>yt:video:" + e.video_id + "</id>\n  <yt:videoId>" + e.video_id + "</yt:videoId>\n";
    x += "  <yt:channelId>" + ch.id + "</yt:channelId>\n  <title>" + e.title + "</title>\n";
    if (!e.link.empty()) x += "  <link rel=\"alternate\" href=\"" + e.link + "\"/>\n";
    x += "  <published>" + e.published + "</published>\n  <updated>" + e.published + "</updated>\n";
    x += "  <media:group>\n   <media:title>" + e.title + "</media:title>\n";
    if (!e.thumbnail.empty()) x += "   <media:thumbnail url=\"" + e.thumbnail + "\" width=\"480\" height=\"360\"/>\n";
    // Written for each entry, so one without views still has a community block, just no statistics
    // in it.
    x += "   <media:community>\n    <media:starRating count=\"12\" average=\"5.00\" min=\"1\" max=\"5\"/>\n";
    if (!e.views.empty()) x += "    <media:statistics views=\"" + e.views + "\"/>\n";
    x += "   </media:community>\n  </media:group>\n </entry>\n";
  }
  x += "</feed>\n";
  return x;
}

FakeYoutubePages::FakeYoutubePages(FakeHttp& http, std::string web_base)
    : http_(http), web_base_(std::move(web_base)) {
  install();
}

void FakeYoutubePages::install() {
  for (const char* prefix : {"/channel/", "/@", "/c/", "/user/", "/shorts/"})
    http_.route_prefix("GET", prefix, [this](const Request& r) { return serve(r); });
  for (const char* path : {"/watch", "/feeds/videos.xml"})
    http_.route("GET", path, [this](const Request& r) { return serve(r); });
}

void FakeYoutubePages::add_channel(PageChannel ch) {
  std::lock_guard g(lock_);
  // std::move is only a cast here, so ch.id is still whole when it is read as the key. Adding an
  // id again replaces the channel.
  channels_[ch.id] = std::move(ch);
}

void FakeYoutubePages::add_video(const std::string& video_id, const std::string& channel_id) {
  std::lock_guard g(lock_);
  videos_[video_id] = channel_id;
}

Response FakeYoutubePages::serve(const Request& r) {
  // Held until the page text is built, because the iterators and references below point into the
  // maps.
  std::lock_guard g(lock_);
  Response not_found{404, "<html>404</html>"};
  auto page_of = [&](const PageChannel& ch) { return Response{200, channel_page_html(ch, web_base_)}; };
  const std::string& p = r.path;
  if (p == "/feeds/videos.xml") {
    auto it = channels_.find(r.param("channel_id"));
    if (it == channels_.end()) return not_found;
    Response res{200, atom_feed_xml(it->second, web_base_)};
    res.content_type = "application/atom+xml; charset=UTF-8";
    return res;
  }
  if (p == "/watch" || p.rfind("/shorts/", 0) == 0) {
    // "/shorts/" is 8 characters long, so "/shorts/abc" gives "abc" and gets the same page as
    // /watch?v=abc.
    std::string id = p == "/watch" ? r.param("v") : p.substr(8);
    auto it = videos_.find(id);
    if (it == videos_.end()) return not_found;
    return Response{200, watch_page_html(id, it->second)};
  }
  if (p.rfind("/channel/", 0) == 0) {
    std::string rest = p.substr(9);
    if (rest.find('/') != std::string::npos) return not_found;  // tab pages are not served here
    auto it = channels_.find(rest);
    return it == channels_.end() ? not_found : page_of(it->second);
  }
  // Handles, custom and user names aren't keys, hence the scan; if two channels share one, the
  // lower id wins.
  for (const auto& [id, ch] : channels_) {
    // "/@name/videos" gives "@name", so paths below a handle get the channel page too, while /c/
    // and /user/ must match whole.
    std::string first = p.substr(1, p.find('/', 1) == std::string::npos ? std::string::npos : p.find('/', 1) - 1);
    if (!ch.handle.empty() && first == ch.handle) return page_of(ch);
    // Without the empty check, a bare "/c/" would match a channel that has no custom name.
    if (!ch.custom.empty() && p == "/c/" + ch.custom) return page_of(ch);
    if (!ch.user.empty() && p == "/user/" + ch.user) return page_of(ch);
  }
  return not_found;
}

}  // namespace qm::fakes
