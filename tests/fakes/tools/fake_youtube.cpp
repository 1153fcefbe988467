// fake_youtube: serves fake YouTube channels on 127.0.0.1 for end-to-end runs.
//
//   fake_youtube [--channels N] [--videos N] [--shorts N] [--streams N] [--playlists N]
//                [--latency-ms N] [--client-version V] [--page-size N] [--threads N] [--warm]
//   fake_youtube --print-tab CHANNEL_INDEX TAB [--videos N]
//
// Serving: the first line on stdout is "PORT <port>"; then one line per channel,
// "CHANNEL <index> <channel id> <handle>". It runs until stdin closes or it is
// killed (with --until-killed, stdin is not watched: for a start with stdin on /dev/null). Point the app at it with QM_YOUTUBE_WEB_BASE=http://127.0.0.1:<port>.
// On stdin, "UPLOAD <channel index> <video id> <title>" adds a new upload (see below).
//   --channels N        channels 0..N-1, each made by make_channel (default 3)
//   --videos N          videos per channel (default 30); --shorts, --streams, --playlists likewise
//   --latency-ms N      added to every answer (default 0)
//   --client-version V  what every page declares as INNERTUBE_CLIENT_VERSION
//   --page-size N       items per tab page and per continuation (default 30)
//   --threads N         requests served at once (default 64)
//   --warm              build every page before printing the port
//   --until-killed      run until a signal ends it, whatever stdin does
//   --media DIR         videos yt-dlp can download: /watch?v=ID without the feeds' cookie
//                       redirects to a fake host serving DIR/ID (see fakes/fake_media.h)
//   --clip PATH         also serve the embedded player (fakes/fake_player.h) playing this media file
//   --account           YouTube's signed-in side as well (fakes/fake_account.h): prints
//                       "ACCOUNT <web base> <accounts base>"; point the app at those instead
//   --nested INDEX N    channel INDEX's Videos, Shorts and live tabs carry page data nested N
//                       arrays deep (may be given again for other channels)
//   --playlist-reply INDEX FILE NEXT
//                       FILE, a recorded browse reply of a playlist's first page (as in
//                       tests/fixtures/youtube), becomes the web page of a playlist of channel
//                       INDEX, listed first on its Playlists tab; NEXT (a browse reply, or "-")
//                       answers the page's continuation
//   --members-page INDEX FILE
//                       FILE (page data) is channel INDEX's members-only uploads list
//   --fail-more INDEX LIST N
//                       the next N requests for further pages of channel INDEX's LIST
//                       ("videos", "playlists", ...) answer 404
// On stdin, "ASKED <channel index> <list>" is answered "ASKED <n> <ms>…": how many requests
// for further pages of that list came, and when (milliseconds since the fake started).
// --print-tab writes the whole HTML of one tab page ("videos", "shorts", "streams",
// "playlists") of channel CHANNEL_INDEX to stdout and exits (benchmarks read it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>

#include "fakes/fake_account.h"
#include "fakes/fake_media.h"
#include "fakes/fake_player.h"
#include "fakes/fake_youtube.h"

namespace {
int number(const char* s, const char* what) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < 0 || v > 1000000) {
    std::fprintf(stderr, "fake_youtube: bad %s: %s\n", what, s);
    std::exit(2);
  }
  return static_cast<int>(v);
}
}  // namespace

int main(int argc, char** argv) {
  int channels = 3, videos = 30, shorts = 6, streams = 3, playlists = 4, latency = 0, threads = 64;
  bool warm = false, until_killed = false, account = false;
  qm::fakes::FakePageOptions opt;
  int print_index = -1;
  std::string print_tab;
  std::string media_dir;
  std::string clip;
  std::vector<std::pair<int, int>> nested;
  struct GivenPlaylist {
    int index;
    std::string file, next;
  };
  std::vector<GivenPlaylist> given_playlists;
  std::vector<std::pair<int, std::string>> members_pages;
  struct FailMore {
    int index;
    std::string list;
    int times;
  };
  std::vector<FailMore> fail_more;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fake_youtube: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--channels") channels = number(next("--channels"), "channel count");
    else if (a == "--videos") videos = number(next("--videos"), "video count");
    else if (a == "--shorts") shorts = number(next("--shorts"), "Shorts count");
    else if (a == "--streams") streams = number(next("--streams"), "stream count");
    else if (a == "--playlists") playlists = number(next("--playlists"), "playlist count");
    else if (a == "--latency-ms") latency = number(next("--latency-ms"), "latency");
    else if (a == "--client-version") opt.client_version = next("--client-version");
    else if (a == "--page-size") opt.page_size = static_cast<std::size_t>(std::max(1, number(next("--page-size"), "page size")));
    else if (a == "--threads") threads = std::max(1, number(next("--threads"), "thread count"));
    else if (a == "--warm") warm = true;
    else if (a == "--media") media_dir = next("--media");
    else if (a == "--until-killed") until_killed = true;
    else if (a == "--account") account = true;
    else if (a == "--clip") clip = next("--clip");
    else if (a == "--nested") {
      int index = number(next("--nested"), "channel index");
      nested.emplace_back(index, number(next("--nested"), "nesting depth"));
    }
    else if (a == "--playlist-reply") {
      int index = number(next("--playlist-reply"), "channel index");
      std::string file = next("--playlist-reply");
      given_playlists.push_back({index, file, next("--playlist-reply")});
    } else if (a == "--members-page") {
      int index = number(next("--members-page"), "channel index");
      members_pages.emplace_back(index, next("--members-page"));
    } else if (a == "--fail-more") {
      int index = number(next("--fail-more"), "channel index");
      std::string list = next("--fail-more");
      fail_more.push_back({index, list, number(next("--fail-more"), "request count")});
    }
    else if (a == "--print-tab") {
      print_index = number(next("--print-tab"), "channel index");
      print_tab = next("--print-tab");
    } else {
      std::fprintf(stderr, "fake_youtube: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (print_index >= 0) {
    auto ch = qm::fakes::make_channel(print_index, videos, shorts, streams, playlists);
    std::string page = qm::fakes::fake_tab_page(ch, print_tab, opt);
    std::fwrite(page.data(), 1, page.size(), stdout);
    return 0;
  }
  qm::fakes::FakeYoutube yt(opt, threads);
  std::unique_ptr<qm::fakes::FakeMedia> media;
  if (!media_dir.empty()) {
    media = std::make_unique<qm::fakes::FakeMedia>(media_dir);
    auto* m = media.get();
    yt.set_watch_redirect([m, media_dir](const std::string& id) -> std::optional<std::string> {
      if (id.empty() || id.find('/') != std::string::npos || !std::filesystem::is_directory(media_dir + "/" + id))
        return std::nullopt;
      return m->base_url() + "/media/" + id;
    });
  }
  yt.set_latency_ms(latency);
  std::vector<qm::fakes::FakeChannel> made;
  for (int n = 0; n < channels; ++n) {
    made.push_back(qm::fakes::make_channel(n, videos, shorts, streams, playlists));
    yt.add_channel(made.back());
  }
  auto read_file = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fake_youtube: can't read %s\n", path.c_str());
      std::exit(2);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  auto channel_at = [&](int index) -> qm::fakes::FakeChannel& {
    if (index < 0 || index >= channels) {
      std::fprintf(stderr, "fake_youtube: no channel %d\n", index);
      std::exit(2);
    }
    return made[static_cast<std::size_t>(index)];
  };
  for (std::size_t k = 0; k < given_playlists.size(); ++k) {
    auto& g = given_playlists[k];
    auto& ch = channel_at(g.index);
    nlohmann::json reply = nlohmann::json::parse(read_file(g.file));
    std::optional<std::string> token;
    if (g.next != "-") {
      token = "4qmFsgKgiven" + std::to_string(k);
      yt.set_browse_reply(*token, nlohmann::json::parse(read_file(g.next)).dump());
    }
    qm::fakes::FakePlaylist p;
    p.id = qm::fakes::playlist_id_of_reply(reply);
    const auto& r = reply.contains("first") ? reply["first"]["response"] : reply;
    p.title = r["metadata"]["playlistMetadataRenderer"].value("title", "");
    p.page_data = qm::fakes::playlist_page_data_from_reply(reply, token);
    for (const auto& action : r["onResponseReceivedActions"])
      for (const char* kind : {"reloadContinuationItemsCommand", "appendContinuationItemsAction"})
        if (action.contains(kind)) p.listed_count += action[kind]["continuationItems"].size();
    ch.playlists.insert(ch.playlists.begin(), std::move(p));
    yt.add_channel(ch);
  }
  for (auto& [index, file] : members_pages) {
    auto& ch = channel_at(index);
    ch.members_page_data = nlohmann::json::parse(read_file(file)).dump();
    yt.add_channel(ch);
  }
  for (auto& f : fail_more) yt.fail_next_pages(channel_at(f.index).id, f.list, 404, f.times);
  for (auto [index, levels] : nested) {
    if (index >= channels) continue;
    std::string deep = std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
    for (const char* tab : {"videos", "shorts", "streams"})
      yt.set_page_data(qm::fakes::FakeYoutube::tab_path(made[index].id, tab), "{\"contents\":" + deep + "}");
  }
  if (warm) yt.warm();
  std::unique_ptr<qm::fakes::FakePlayer> player;
  if (!clip.empty()) player = std::make_unique<qm::fakes::FakePlayer>(yt.http(), clip);
  std::unique_ptr<qm::fakes::FakeAccount> signed_in_side;
  if (account) signed_in_side = std::make_unique<qm::fakes::FakeAccount>(yt);
  std::printf("PORT %d\n", yt.port());
  if (signed_in_side)
    std::printf("ACCOUNT %s %s\n", signed_in_side->web_base().c_str(), signed_in_side->accounts_base().c_str());
  if (media) std::printf("MEDIA %d\n", media->port());
  for (int n = 0; n < channels; ++n)
    std::printf("CHANNEL %d %s %s\n", n, made[n].id.c_str(), made[n].handle.c_str());
  std::fflush(stdout);
  if (until_killed)
    for (;;) ::pause();
  // Runs until stdin reaches its end (the parent closed it or exited) or a signal ends it.
  // Meanwhile each line "UPLOAD <channel index> <video id> <title…>" gives that channel a
  // new upload, published now, answered "UPLOADED <video id>" (or "NO <video id>").
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word, id;
    int index = -1;
    if ((in >> word) && word == "ASKED") {
      std::string list;
      if (!(in >> index >> list) || index < 0 || index >= channels) {
        std::printf("ASKED 0\n");
      } else {
        auto times = yt.next_page_times(made[static_cast<std::size_t>(index)].id, list);
        std::printf("ASKED %zu", times.size());
        for (auto t : times) std::printf(" %lld", static_cast<long long>(t));
        std::printf("\n");
      }
      std::fflush(stdout);
      continue;
    }
    if (word != "UPLOAD" || !(in >> index >> id)) continue;
    std::string title;
    std::getline(in >> std::ws, title);
    bool added = false;
    if (index >= 0 && index < channels) {
      qm::fakes::FakeVideo v;
      v.id = id;
      v.title = title.empty() ? id : title;
      v.views = 1;
      v.feed_views = 1;
      v.views_text = "1 view";
      v.duration = "0:04";
      added = yt.add_upload(made[static_cast<std::size_t>(index)].id, std::move(v));
    }
    std::printf("%s %s\n", added ? "UPLOADED" : "NO", id.c_str());
    std::fflush(stdout);
  }
  return 0;
}
