/*
 * Checks how pasted text is turned into a YouTube target, how the host settings get their values,
 * and which strings pass as video, channel or playlist ids. parse_channel_link either returns a
 * link, holding a page path or a channel id read from the text itself, or throws a CommandError
 * whose message is compared in full. The cases sit in tables walked by loops, and SCOPED_TRACE
 * names the input of a failing row. Host settings are read through a lookup function passed in, so
 * those cases leave the process environment alone.
 */
#include <gtest/gtest.h>

#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/youtube_web.h"

namespace qm {
namespace {

// Has the exact shape of a channel id, "UC" and 22 more characters. The table adds an "X" to it to
// get a 25-character near miss, which is then treated as an ordinary path.
const std::string kId = "UCuAXFkgsw1L7xaCfnd5JJOw";
const std::string kOnlyYoutube = "Only YouTube links are supported.";
const std::string kIncomplete = "That YouTube video link looks incomplete.";
const std::string kNotALink = "That doesn't look like a link.";
const std::string kPaste = "Paste a YouTube channel link.";
// A marker is used because the real message contains the web base, which is looked up when the
// test runs.
const std::string kNoChannel = "<no channel>";  // stands for no_channel_message()

// Rows fill these fields by position, so their order matters. Trailing fields may be left out: a
// path row needs two values, a channel id row three with an empty path, and an error row all five.
struct LinkCase {
  std::string input;
  std::string path;        // expected path, or "" with channel or error
  std::string channel;     // expected channelId
  bool video = false;
  std::string error;       // expected message
};

TEST(ParseChannelLink, RealFormLinks) {
  // Path rows show the normalising: surrounding spaces go, including the no-break and ideographic
  // ones, as do the host, further tabs such as /videos, and the query. Non-ASCII names become
  // percent escapes, while an existing %20 is not escaped twice. The video forms all end as
  // /watch?v= plus the id, so youtu.be/dQw4w9WgXcQ?si=abcDEF gives /watch?v=dQw4w9WgXcQ. Error
  // rows separate text that is no URL, a host outside the accepted ones, a link with no channel in
  // it, and a video id that is too short.
  const LinkCase cases[] = {
      {"https://www.youtube.com/@SomeName/videos", "/@SomeName"},
      {"  https://m.youtube.com/@SomeName/videos \n", "/@SomeName"},
      {"https://mobile.youtube.com/@SomeName", "/@SomeName"},
      {"youtube.com/@SomeName", "/@SomeName"},
      {"//www.youtube.com/@SomeName/featured", "/@SomeName"},
      {"HTTPS://WWW.YOUTUBE.COM/@SomeName", "/@SomeName"},
      {"\xC2\xA0https://www.youtube.com/@SomeName\xE3\x80\x80", "/@SomeName"},
      {"https://www.youtube.com/./@SomeName", "/@SomeName"},
      {"https://www.youtube.com/@Some%20Name", "/@Some%20Name"},
      {"https://www.youtube.com/@\xE5\x90\x8D\xE5\x89\x8D", "/@%E5%90%8D%E5%89%8D"},
      {"https://www.youtube.com/channel/" + kId, "", kId},
      {"https://www.youtube.com/channel/" + kId + "/featured?view=0#x", "", kId},
      {"http://youtube.com/channel/" + kId, "", kId},
      {"https://www.youtube.com/channel/" + kId + "X", "/channel"},
      {"https://www.youtube.com/c/SomeName", "/c/SomeName"},
      {"https://www.youtube.com/user/someuser/videos", "/user/someuser"},
      {"https://music.youtube.com/c/SomeName", "/c/SomeName"},
      {"https://music.youtube.com/user/someuser", "/user/someuser"},
      {"https://www.youtube.com/c", "/c"},
      {"https://www.youtube.com/SomeName", "/SomeName"},
      {"https://www.youtube.com/shorts", "/shorts"},
      {"https://youtu.be/dQw4w9WgXcQ", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://youtu.be/dQw4w9WgXcQ?si=abcDEF", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://www.youtube.com/watch?list=PLxyz&v=dQw4w9WgXcQ", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ#t=1", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://www.youtube.com/live/dQw4w9WgXcQ?feature=share", "/watch?v=dQw4w9WgXcQ", "", true},
      {"https://youtu.be/", "", "", false, kNoChannel},
      {"https://youtu.be/abc", "", "", false, kIncomplete},
      {"https://www.youtube.com/watch?v=", "", "", false, kIncomplete},
      {"https://www.youtube.com/watch?list=PLxyz", "", "", false, kNoChannel},
      {"https://www.youtube.com/playlist?list=PLxyz", "", "", false, kNoChannel},
      {"https://www.youtube.com/results?search_query=cats", "", "", false, kNoChannel},
      {"https://www.youtube.com/feed/subscriptions", "", "", false, kNoChannel},
      {"https://www.youtube.com/", "", "", false, kNoChannel},
      {"https://www.youtube.com", "", "", false, kNoChannel},
      {"https://studio.youtube.com/channel/" + kId, "", "", false, kOnlyYoutube},
      {"https://www.m.youtube.com/@SomeName", "", "", false, kOnlyYoutube},
      {"https://youtube.com@evil.example/@SomeName", "", "", false, kOnlyYoutube},
      {"https://vimeo.com/@SomeName", "", "", false, kOnlyYoutube},
      {"@SomeName", "", "", false, kOnlyYoutube},
      {kId, "", "", false, kOnlyYoutube},
      {"https://exa mple.com/x", "", "", false, kNotALink},
      {"https://", "", "", false, kNotALink},
      {"https://www.youtube.com:99999/@SomeName", "", "", false, kNotALink},
      {"", "", "", false, kPaste},
      {" \t\n\xE3\x80\x80", "", "", false, kPaste},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A non-empty error decides that the row must throw. The continue at the end of this branch
    // keeps such a row away from the parse below, which has no handler.
    if (!c.error.empty()) {
      try {
        parse_channel_link(c.input);
        // Records the failure without leaving the loop, so the remaining rows are still checked.
        ADD_FAILURE() << "no error";
      } catch (const CommandError& e) {
        EXPECT_EQ(e.message(), c.error == kNoChannel ? no_channel_message() : c.error);
        // A stored record accompanies the duplicate error of add_source; a parse error has none to
        // show.
        EXPECT_TRUE(e.existing.is_null());
      }
      continue;
    }
    ChannelLink link = parse_channel_link(c.input);
    EXPECT_EQ(link.path, c.path);
    // An absent id reads as "", which is what rows without a channel hold.
    EXPECT_EQ(link.channelId.value_or(""), c.channel);
    EXPECT_EQ(link.video, c.video);
  }
}

TEST(ParseChannelLink, NoChannelMessageNamesTheHandlePage) {
  // The example address follows the configured web base, so the expected text is built from the
  // same setting.
  EXPECT_EQ(no_channel_message(),
            "Couldn't find a channel in that YouTube link. Use the channel page, e.g. " + youtube_hosts().web_base +
                "/@name");
}

TEST(YoutubeHosts, ProductionDefaultsAndOverrides) {
  // A null answer for each name stands for variables that are not set, which must give the
  // built-in hosts.
  YoutubeHosts d = youtube_hosts_from([](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(d.web_base, "https://www.youtube.com");
  EXPECT_EQ(d.image_base, "https://i.ytimg.com");
  EXPECT_EQ(d.embed_base, "https://www.youtube-nocookie.com");
  EXPECT_EQ(d.main_domain, "youtube.com");
  EXPECT_EQ(d.music_domain, "music.youtube.com");
  EXPECT_EQ(d.short_domain, "youtu.be");
  // Both results are string literals, so the returned pointers stay valid after the lambda ends.
  // The empty answer for the other names checks that an empty value counts as unset.
  YoutubeHosts o = youtube_hosts_from([](const char* name) -> const char* {
    return std::string(name) == "QM_YOUTUBE_WEB_BASE" ? "http://127.0.0.1:9/" : "";
  });
  // The trailing slash is dropped, because paths such as "/@name" are appended directly to the
  // base.
  EXPECT_EQ(o.web_base, "http://127.0.0.1:9");
  EXPECT_EQ(o.main_domain, "youtube.com");
}

TEST(IdentifierChecks, UnicodeWordCharactersAndLengths) {
  // Limits are counted in characters, not bytes. Video ids run from 6 to 20: "abcde" fails and 20
  // letters pass. Six Arabic-Indic digits take 12 bytes yet are too short for a playlist id,
  // though 11 ASCII characters are enough. A channel id is "UC" in capitals plus 22 characters, so
  // 21 x and one accented letter fit. Some literals are split in two because a following b or c
  // would be read as part of the hex escape.
  struct Case {
    std::string text;
    // The three answers are independent: a channel id also passes as a playlist id, and an
    // 11-character video id does too.
    bool video, channel, playlist;
  } cases[] = {
      {"dQw4w9WgXcQ", true, false, true},
      {"abc-_9", true, false, false},
      {"abcde", false, false, false},
      {std::string(20, 'a'), true, false, true},
      {std::string(21, 'a'), false, false, true},
      {std::string(64, 'a'), false, false, true},
      {std::string(65, 'a'), false, false, false},
      {"abc def", false, false, false},
      {"abc.def", false, false, false},
      {"\xD9\xA3\xD9\xA3\xD9\xA3\xD9\xA3\xD9\xA3\xD9\xA3", true, false, false},  // Arabic-Indic digits
      {"e\xCC\x81" "bcdef", true, false, false},                               // combining mark
      {"ab\xE2\x80\xBF" "cdef", true, false, false},                            // connector punctuation
      {"\xE5\x90\x8D\xE5\x89\x8D\xE5\x90\x8D\xE5\x89\x8D\xE5\x90\x8D\xE5\x89\x8D", true, false, false},
      {kId, false, true, true},
      {"UC" + std::string(22, 'x'), false, true, true},
      {"UC" + std::string(21, 'x') + "\xC3\xA9", false, true, true},
      {"UC" + std::string(22, 'x') + "\n", false, false, false},
      {"UC" + std::string(23, 'x'), false, false, true},
      {"uc" + std::string(22, 'x'), false, false, true},
      {"abcdefg\n", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_video_id(c.text), c.video);
    EXPECT_EQ(is_channel_id(c.text), c.channel);
    EXPECT_EQ(is_playlist_id(c.text), c.playlist);
  }
}

}  // namespace
}  // namespace qm
