// Identifier checks, channel-id search in a page-sized text, and Atom feed
// entry parsing. Run: build/bench/bench_channel_links
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "feeds/atom.h"
#include "feeds/links.h"
#include "feeds/patterns.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the mean over the rounds, not a median, so one slow call shifts it by its share. rounds
// must be above zero, as it is the divisor.
template <class Fn>
void measure(const char* what, int rounds, Fn fn) {
  fn();  // the patterns are built on first use
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) fn();
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
  std::printf("%-48s %10.2f us per call\n", what, us);
}

}  // namespace

int main() {
  // Collects something from every result and is printed at the end, so the compiler can't drop the
  // measured calls as unused.
  long sink = 0;
  measure("is_channel_id (valid)", 200000, [&] { sink += qm::is_channel_id("UCuAXFkgsw1L7xaCfnd5JJOw"); });
  measure("is_video_id (invalid, 21 characters)", 200000, [&] { sink += qm::is_video_id("abcdefghijklmnopqrstu"); });
  // The string is built inside the call, so its allocation is part of the figure.
  measure("is_playlist_id (64 characters)", 200000, [&] { sink += qm::is_playlist_id(std::string(64, 'P')); });

  // A channel page of about 1 MB with the id near the end and id-like decoys before it.
  std::string page;
  page.reserve(1 << 20);
  while (page.size() < (1 << 20)) page += R"(<div class="x" data-id="UCshort">"channelId":"UCtoolongtoolongtoolongtoolong" </div>)";
  // The decoys have 5 and 28 characters after UC where the patterns want exactly 22 and then a
  // quote, so this last piece holds the only match and a search has to cross the whole megabyte to
  // reach it.
  page += R"("externalId":"UCuAXFkgsw1L7xaCfnd5JJOw")";
  // The re delimiter is needed because the patterns contain a parenthesis followed by a quote,
  // which would end a plain raw string.
  const std::vector<std::string> patterns = {R"re("externalId":"(UC[\w-]{22})")re",
                                             R"re(<link rel="canonical" href="https://www\.youtube\.com/channel/(UC[\w-]{22})")re",
                                             R"re("channelId":"(UC[\w-]{22})")re"};
  measure("first_capture, 3 channel-id patterns, 1 MB page", 20,
          [&] { sink += qm::first_capture(page, patterns).has_value(); });

  // The title carries both named and numeric character references, so decoding them is part of the
  // work.
  std::string entry =
      "<id>yt:video:Ab3dEf6hIj0</id><yt:videoId>Ab3dEf6hIj0</yt:videoId><title>Building a &quot;tiny&quot; lathe "
      "&#x1F600;</title><link rel=\"alternate\" href=\"https://www.youtube.com/watch?v=Ab3dEf6hIj0\"/>"
      "<published>2024-05-01T12:00:00+00:00</published><media:group><media:thumbnail "
      "url=\"https://i1.ytimg.com/vi/Ab3dEf6hIj0/hqdefault.jpg\"/><media:statistics views=\"1234\"/></media:group>";
  measure("parse_feed_entry", 2000, [&] { sink += qm::parse_feed_entry(entry, "UCuAXFkgsw1L7xaCfnd5JJOw").views > 0; });
  std::printf("(%ld)\n", sink);
  return 0;
}
