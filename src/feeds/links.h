// Channel links: what a pasted link points at (no network), finding the
// channel behind it, a channel's header, the identifier checks, and the
// fixed regular expressions of the channel feeds.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/app_state.h"
#include "core/records.h"

namespace qm {

struct ChannelLink {
  std::string path;                      // page path (and query) on the web host; "" with channelId
  std::optional<std::string> channelId;  // the link itself holds a valid channel id
  bool video = false;                    // the link names a video, whose page names its channel
};

struct ChannelHeader {
  std::string name, avatar, handle;  // "" when unknown
};

// Throws CommandError with the sentence for the user.
ChannelLink parse_channel_link(std::string_view text);
ChannelLink video_link(std::string_view video_id);
// Blocking: the linked page (without a channel id), the channel page, then a
// fresh read of the channel's Videos list (which fills the cache). Throws CommandError.
Source resolve_channel(AppState& app, const ChannelLink& link);
// Blocking; never fails: every field is "" when the page cannot be read.
ChannelHeader fetch_channel_header(const std::string& channel_id);
// "Couldn't find a channel in that YouTube link. Use the channel page, e.g. https://…/@name"
std::string no_channel_message();

// Identifier checks, with Unicode word characters, anchored at the very end.
bool is_video_id(std::string_view text);
bool is_channel_id(std::string_view text);
bool is_playlist_id(std::string_view text);

// The first capture group of the first pattern (in list order) that matches
// anywhere in text. Patterns are written with \w, \d and \s in their Unicode
// meaning (see unicode_pattern) and compiled at each call. A run [\w-]{n} or
// [\w-]{m,n} followed by a quotation mark or $ is matched as [\w-]+ and
// its length checked afterwards, which gives the same matches far faster.
std::optional<std::string> first_capture(std::string_view text, const std::vector<std::string>& patterns);

// Rewrites \w, \d, \s and \S (and [\s\S]) of a pattern into RE2 classes with
// their Unicode meaning: \w letters, marks, decimal digits and connector
// punctuation; \d decimal digits of any script; \s Unicode white space.
std::string unicode_pattern(std::string_view pattern);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The fixed patterns, compiled once on first use and shared by all threads.
// The identifier checks ^[\w-]{6,20}$, ^UC[\w-]{22}$ and ^[\w-]{10,64}$ are
// id_run plus a count of characters: a Unicode class repeated 20 to 64 times
// makes an automaton too big for RE2 to run quickly.
struct FeedPatterns {
  re2::RE2 id_run{unicode_pattern(R"(^[\w-]+$)")};
  re2::RE2 avatar_size{unicode_pattern(R"(=s\d+-)")};
  re2::RE2 initial_data{unicode_pattern(R"((?s)var ytInitialData = (\{.*?\});</script>)")};
  re2::RE2 count{unicode_pattern(R"((?i)([\d.,]+)\s*([KMB])?)")};
  re2::RE2 age_words{unicode_pattern(R"((?i)(\d+)\s*(second|minute|hour|day|week|month|year)s?\s+ago)")};
  re2::RE2 age_letters{unicode_pattern(R"((?i)(\d+)\s*(mo|min|s|m|h|d|w|y)\s+ago)")};
  re2::RE2 bare_count{unicode_pattern(R"((?i)^[\d.,]+\s*[KMB]?$)")};
  re2::RE2 decimal_ref{unicode_pattern(R"(&#(\d+);)")};
  re2::RE2 hex_ref{unicode_pattern(R"((?i)&#x([0-9a-f]+);)")};
  re2::RE2 atom_entry{unicode_pattern(R"(<entry>([\s\S]*?)</entry>)")};
};
const FeedPatterns& feed_patterns();

}  // namespace qm
