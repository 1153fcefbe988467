#include "feeds/tabs.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <chrono>
#include <limits>
#include <span>

#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/renderers.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"
#include "platform/json_read.h"

namespace qm {

SortTokens& sort_tokens() {
  static SortTokens t;
  return t;
}

std::string sort_token_key(std::string_view channel_id, std::string_view tab, std::string_view order) {
  std::string k;
  k.reserve(channel_id.size() + tab.size() + order.size() + 2);
  k.append(channel_id).append(":").append(tab).append(":").append(order);
  return k;
}

void SortTokens::put(std::string_view key, std::string_view token) {
  auto it = tokens.find(key);
  if (it == tokens.end()) {
    tokens.emplace(key, token);
  } else {
    it->second = token;
  }
}

std::optional<std::string> find_sort_token(const std::string& key) {
  auto& t = sort_tokens();
  std::lock_guard g(t.lock);
  auto it = t.tokens.find(key);
  if (it == t.tokens.end()) return std::nullopt;
  return std::string(it->second);
}

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}

namespace {

// std::string_view::find for a megabyte of markup: a first-character scan
// stops at every quotation mark, so sixteen places at a time are tested for
// two bytes of the needle together and only those are compared. The two are
// its first and last capital letters when it has two (quotation marks,
// braces and small letters fill the page), else its first and last bytes.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (from > hay.size()) return std::string_view::npos;
  const std::size_t n = needle.size();
  if (n == 0) return from;
  if (hay.size() - from < n) return std::string_view::npos;
  const char* base = hay.data();
  std::size_t i = from;
  const std::size_t stop = hay.size() - n;  // the last place the needle can start
#if defined(__SSE2__)
  if (n >= 2) {
    std::size_t p = 0, q = n - 1;
    auto capital = [&](std::size_t k) { return needle[k] >= 'A' && needle[k] <= 'Z'; };
    std::size_t first_cap = 0, last_cap = n - 1;
    while (first_cap < n && !capital(first_cap)) ++first_cap;
    while (last_cap > first_cap && !capital(last_cap)) --last_cap;
    if (first_cap < last_cap) {
      p = first_cap;
      q = last_cap;
    }
    const __m128i at_p = _mm_set1_epi8(needle[p]);
    const __m128i at_q = _mm_set1_epi8(needle[q]);
    for (; i + 15 <= stop; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + p));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + q));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, at_p), _mm_cmpeq_epi8(b, at_q))));
      while (mask) {
        std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(base + at, needle.data(), n) == 0) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  const void* at = ::memmem(base + i, hay.size() - i, needle.data(), n);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base) : std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> initial_data_text(std::string_view html) {
  // Same result as the shortest match of "var ytInitialData = (\{.*?\});</script>":
  // the leftmost start, then the nearest end after its opening brace.
  static constexpr std::string_view kStart = "var ytInitialData = {";
  static constexpr std::string_view kEnd = "};</script>";
  auto start = find_text(html, kStart);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t brace = start + kStart.size() - 1;
  auto end = find_text(html, kEnd, brace + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return html.substr(brace, end + 1 - brace);
}

json initial_data(std::string_view html) {
  auto text = initial_data_text(html);
  if (!text) return nullptr;
  json v = platform::read_json(*text);
  if (v.is_discarded()) return nullptr;
  return v;
}

namespace {

// Depth first with the depth counted, so a document deeper than any page (only
// hand-made values can be; read documents are bounded) stops instead of
// overflowing. Several keys are gathered in one walk: each key's list is the
// one a walk for that key alone would give.
// The stretch of every list gathered while inside the first match of one key,
// which is what a walk of that match alone would have gathered.
struct Inside {
  std::size_t key = 0;
  bool seen = false;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // per key: [begin, end)
  std::pair<std::size_t, std::size_t> in_order;             // the same stretch of the matches in order
};

// Every match of any key in the order the walk meets them, with its key's index:
// items of several forms in one list keep their places among each other.
template <class N>
using InOrder = std::vector<std::pair<std::size_t, N>>;

// Which subtrees a walk must enter: for a document read in place only those
// holding one of the keys somewhere (found by one pass over the tape); for
// other values every structured one.
template <class N>
struct WalkMarks {
  WalkMarks(N, const std::string_view*, std::size_t) {}
  bool may_hold(N v) const { return v.is_structured(); }
};
template <>
struct WalkMarks<PageNode> {
  WalkMarks(PageNode value, const std::string_view* keys, std::size_t count) : marks(value.marks(keys, count)) {}
  bool may_hold(PageNode v) const { return marks.may_hold(v); }
  PageNode::KeyMarks marks;
};

template <class N>
void collect_walk(N value, const std::string_view* keys, std::size_t count, std::vector<N>* out, std::size_t depth,
                  Inside* inside, const WalkMarks<N>& marks, InOrder<N>* in_order) {
  if (depth > kPageJsonMaxDepth) return;
  if (value.is_array()) {
    value.for_each([&](N e) {
      if (marks.may_hold(e)) collect_walk(e, keys, count, out, depth + 1, inside, marks, in_order);
    });
  } else if (value.is_object()) {
    auto matches = [&](std::string_view k) {
      for (std::size_t i = 0; i < count; ++i)
        if (k == keys[i]) return true;
      return false;
    };
    value.for_each_member_where([&](std::string_view k, N v) { return marks.may_hold(v) || matches(k); },
                                [&](std::string_view k, N v) {
                                  for (std::size_t i = 0; i < count; ++i) {
                                    if (k != keys[i]) continue;
                                    out[i].push_back(v);
                                    if (in_order) in_order->emplace_back(i, v);
                                  }
                                  bool enter = inside && !inside->seen && k == keys[inside->key];
                                  if (enter) {
                                    inside->seen = true;
                                    inside->spans.resize(count);
                                    for (std::size_t i = 0; i < count; ++i) inside->spans[i].first = out[i].size();
                                    if (in_order) inside->in_order.first = in_order->size();
                                  }
                                  if (marks.may_hold(v))
                                    collect_walk(v, keys, count, out, depth + 1, inside, marks, in_order);
                                  if (enter) {
                                    for (std::size_t i = 0; i < count; ++i) inside->spans[i].second = out[i].size();
                                    if (in_order) inside->in_order.second = in_order->size();
                                  }
                                });
  }
}

template <class N>
void collect_into(N value, const std::string_view* keys, std::size_t count, std::vector<N>* out, std::size_t depth,
                  Inside* inside = nullptr, InOrder<N>* in_order = nullptr) {
  if (!value.is_structured()) return;
  WalkMarks<N> marks(value, keys, count);
  collect_walk(value, keys, count, out, depth, inside, marks, in_order);
}

template <class N>
std::vector<std::vector<N>> collect_many(N value, std::initializer_list<std::string_view> keys) {
  std::vector<std::vector<N>> out(keys.size());
  collect_into(value, keys.begin(), keys.size(), out.data(), 0);
  return out;
}

}  // namespace

std::vector<std::vector<PageNode>> collect_keys(PageNode value, std::initializer_list<std::string_view> keys) {
  return collect_many(value, keys);
}

std::vector<std::vector<TreeNode>> collect_keys(TreeNode value, std::initializer_list<std::string_view> keys) {
  return collect_many(value, keys);
}

std::vector<PageNode> collect_key(PageNode value, std::string_view key) {
  std::vector<PageNode> out;
  collect_into(value, &key, 1, &out, 0);
  return out;
}

std::vector<TreeNode> collect_key(TreeNode value, std::string_view key) {
  std::vector<TreeNode> out;
  collect_into(value, &key, 1, &out, 0);
  return out;
}

void collect_key(const json& value, std::string_view key, std::vector<const json*>& out) {
  for (TreeNode n : collect_key(TreeNode(value), key)) out.push_back(n.value());
}

std::vector<const json*> collect_key(const json& value, std::string_view key) {
  std::vector<const json*> out;
  collect_key(value, key, out);
  return out;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

namespace {

// The text at a path of members below v, or nothing.
template <class N>
std::optional<std::string_view> text_path(N v, std::initializer_list<const char*> path) {
  for (const char* k : path) v = v.member(k);
  if (!v.is_string()) return std::nullopt;
  return v.text();
}

template <class N>
std::optional<std::string> continuation_from(std::span<const N> r, std::span<const N> v) {
  if (!r.empty()) {
    if (auto t = text_path(r.back(), {"continuationEndpoint", "continuationCommand", "token"})) return std::string(*t);
  }
  if (!v.empty()) {
    if (auto t = text_path(v.back(), {"continuationCommand", "innertubeCommand", "continuationCommand", "token"}))
      return std::string(*t);
  }
  return std::nullopt;
}

template <class N>
std::optional<std::string> continuation_of(N value) {
  auto found = collect_keys(value, {"continuationItemRenderer", "continuationItemViewModel"});
  return continuation_from<N>(found[0], found[1]);
}

// The items of a grid, a browse answer or a playlist: its video items of
// either form (lockups and playlist renderers, in page order), then its
// Shorts lockups, and its continuation.
template <class N>
ItemsPage items_from(std::span<const std::pair<std::size_t, N>> in_order, std::size_t lockup_key,
                     std::size_t playlist_key, std::span<const N> shorts, std::span<const N> renderers,
                     std::span<const N> view_models, const std::string& channel_id, std::int64_t now) {
  ItemsPage page;
  std::size_t i = 0;
  for (const auto& [key, item] : in_order) {
    if (key == lockup_key) {
      auto type = text_path(item, {"contentType"});
      if (!type || *type != "LOCKUP_CONTENT_TYPE_VIDEO") continue;
    } else if (key != playlist_key) {
      continue;
    }
    // Every video item takes its place in the dating, also one that is left out.
    auto v = key == lockup_key ? lockup_to_video(item, i, now, channel_id) : playlist_video_to_video(item, i, now, channel_id);
    if (v) page.videos.push_back(std::move(*v));
    ++i;
  }
  for (N item : shorts) {
    if (auto v = short_to_video(item, channel_id)) page.videos.push_back(std::move(*v));
  }
  page.continuation = continuation_from(renderers, view_models);
  return page;
}

template <class N>
ItemsPage items_page_of(N value, const std::string& channel_id, std::int64_t now) {
  const std::string_view keys[] = {"lockupViewModel", "shortsLockupViewModel", "continuationItemRenderer",
                                   "continuationItemViewModel", "playlistVideoRenderer"};
  std::vector<N> found[std::size(keys)];
  InOrder<N> in_order;
  collect_into(value, keys, std::size(keys), found, 0, nullptr, &in_order);
  return items_from<N>(in_order, 0, 4, found[1], found[2], found[3], channel_id, now);
}

}  // namespace

std::optional<std::string> continuation_token(const json& value) { return continuation_of(TreeNode(value)); }
std::optional<std::string> continuation_token(PageNode value) { return continuation_of(value); }
std::optional<std::string> continuation_token(TreeNode value) { return continuation_of(value); }

std::optional<std::int64_t> parse_age(std::string_view text) {
  const auto& p = feed_patterns();
  std::string digits, unit;
  re2::StringPiece in(text.data(), text.size());
  if (!re2::RE2::PartialMatch(in, p.age_words, &digits, &unit) &&
      !re2::RE2::PartialMatch(in, p.age_letters, &digits, &unit))
    return std::nullopt;
  // Digits of other scripts match the pattern but are no decimal number here: 0.
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) n = 0;
  // Only ASCII unit words are in the table; any other spelling counts as a year.
  std::string u = all_ascii(unit) ? lower_ascii(unit) : std::string();
  std::int64_t factor = 31557600;
  if (u == "s" || u == "second") factor = 1;
  else if (u == "m" || u == "min" || u == "minute") factor = 60;
  else if (u == "h" || u == "hour") factor = 3600;
  else if (u == "d" || u == "day") factor = 86400;
  else if (u == "w" || u == "week") factor = 604800;
  else if (u == "mo" || u == "month") factor = 2629800;
  std::int64_t age;
  if (__builtin_mul_overflow(n, factor, &age)) age = std::numeric_limits<std::int64_t>::max();
  return age;
}

std::uint64_t parse_count(std::string_view text) {
  const auto& p = feed_patterns();
  std::string number, suffix;
  re2::StringPiece in(text.data(), text.size());
  if (!re2::RE2::PartialMatch(in, p.count, &number, &suffix)) return 0;
  std::string plain;
  for (char c : number)
    if (c != ',') plain += c;
  // A decimal number: ASCII digits with at most one point ("1.", ".5" read; ".", "1.2.3" do not).
  double x = 0.0;
  std::size_t points = 0, digits = 0;
  bool ok = true;
  for (char c : plain) {
    if (c == '.') ++points;
    else if (c >= '0' && c <= '9') ++digits;
    else ok = false;
  }
  if (ok && points <= 1 && digits > 0) {
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), x);
    if (ptr != plain.data() + plain.size()) {
      // from_chars stops before a trailing point ("12."); the value read is the same.
      if (!(ptr + 1 == plain.data() + plain.size() && *ptr == '.')) x = 0.0;
    }
    if (ec == std::errc::result_out_of_range) x = std::numeric_limits<double>::infinity();
  }
  if (!suffix.empty()) {
    std::string s = suffix;
    if (s == "k") s = "K";
    else if (s == "m") s = "M";
    else if (s == "b") s = "B";
    if (s == "K") x *= 1000.0;
    else if (s == "M") x *= 1000000.0;
    else if (s == "B") x *= 1000000000.0;
  }
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

ItemsPage parse_items_page(const json& value, const std::string& channel_id, std::int64_t now) {
  return items_page_of(TreeNode(value), channel_id, now);
}
ItemsPage parse_items_page(PageNode value, const std::string& channel_id, std::int64_t now) {
  return items_page_of(value, channel_id, now);
}
ItemsPage parse_items_page(TreeNode value, const std::string& channel_id, std::int64_t now) {
  return items_page_of(value, channel_id, now);
}

ItemsPage parse_items_page(const json& value, const std::string& channel_id) {
  return parse_items_page(value, channel_id, unix_now());
}

std::optional<std::string> client_version_in(std::string_view page) {
  // The first match of "INNERTUBE_CLIENT_VERSION":"([^"]+)", found by plain
  // search: the page is a megabyte and the pattern needs no engine.
  static constexpr std::string_view kKey = "\"INNERTUBE_CLIENT_VERSION\":\"";
  for (std::size_t at = find_text(page, kKey); at != std::string_view::npos; at = find_text(page, kKey, at + 1)) {
    std::size_t begin = at + kKey.size();
    std::size_t end = page.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    if (end > begin) return std::string(page.substr(begin, end - begin));
  }
  return std::nullopt;
}

namespace {

template <class N>
ItemsPage read_tab_data(N data, const std::string& channel_id, const std::string& tab) {
  // One walk of the page for everything below; the grid's items are the
  // stretch gathered inside the first grid.
  const std::string_view keys[] = {"tabRenderer",     "listItemViewModel",     "chipViewModel",
                                   "richGridRenderer", "lockupViewModel",       "shortsLockupViewModel",
                                   "continuationItemRenderer", "continuationItemViewModel", "playlistVideoRenderer"};
  constexpr std::size_t kCount = std::size(keys);
  std::vector<N> found[kCount];
  InOrder<N> in_order;
  Inside grid;
  grid.key = 3;
  collect_into(data, keys, kCount, found, 0, &grid, &in_order);

  if (tab != "videos") {
    for (N t : found[0]) {
      if (!t.member("selected").boolean()) continue;
      if (auto url = text_path(t, {"endpoint", "commandMetadata", "webCommandMetadata", "url"})) {
        std::string want = "/" + tab;
        bool ends = url->size() >= want.size() && url->compare(url->size() - want.size(), want.size(), want) == 0;
        if (!ends) return ItemsPage{};  // YouTube fell back to another tab: the channel lacks this one
      }
      break;
    }
  }

  {
    const auto& list_items = found[1];
    const auto& chips = found[2];
    auto& st = sort_tokens();
    std::lock_guard g(st.lock);
    auto store = [&](N item, std::optional<std::string_view> label) {
      if (!label || !all_ascii(*label)) return;
      std::string order = lower_ascii(*label);
      if (order != "latest" && order != "popular" && order != "oldest") return;
      for (N c : collect_key(item, "continuationCommand")) {
        if (auto token = text_path(c, {"token"})) {
          st.put(sort_token_key(channel_id, tab, order), *token);
          return;
        }
      }
    };
    for (N item : list_items) store(item, text_path(item, {"title", "content"}));
    for (N item : chips) {
      auto display = text_path(item, {"displayType"});
      if (display && display->find("DROP_DOWN") != std::string_view::npos) continue;
      store(item, text_path(item, {"text"}));
    }
  }

  if (!grid.seen) {
    if (tab == "videos") throw command_error("This channel has no Videos tab.");
    return ItemsPage{};
  }
  auto inside = [&](std::size_t k) {
    return std::span<const N>(found[k].data() + grid.spans[k].first, grid.spans[k].second - grid.spans[k].first);
  };
  std::span<const std::pair<std::size_t, N>> grid_in_order(in_order.data() + grid.in_order.first,
                                                           grid.in_order.second - grid.in_order.first);
  ItemsPage items = items_from<N>(grid_in_order, 4, 8, inside(5), inside(6), inside(7), channel_id, unix_now());
  if (tab == "videos" && items.videos.empty()) throw command_error("No videos found on the channel's Videos tab.");
  return items;
}

// The client version (recorded first, so a page that fails below still tells
// which client it serves), then the page data read in place and walked; the
// parsed document is gone when this returns.
ItemsPage read_tab_page(AppState& app, std::string_view page, const std::string& channel_id, const std::string& tab) {
  if (auto version = client_version_in(page)) {
    std::lock_guard g(app.client_version_lock);
    app.client_version = *version;
  }
  PageJson doc;
  auto text = initial_data_text(page);
  // The text runs from "{" to "}", so whatever parses is an object.
  std::size_t after = text ? static_cast<std::size_t>(page.data() + page.size() - (text->data() + text->size())) : 0;
  if (!text || !doc.parse(*text, after)) throw command_error("Couldn't read the channel's " + tab + " tab.");
  return doc.visit([&](auto root) { return read_tab_data(root, channel_id, tab); });
}

}  // namespace

ItemsPage scrape_channel_tab(AppState& app, const std::string& channel_id, const std::string& tab) {
  YoutubeReadPlace place;
  std::string page = youtube_get(youtube_web_url("/channel/" + platform::url_encode(channel_id) + "/" +
                                                 platform::url_encode(tab)),
                                 place);
  ReturnedText returned(page);
  return read_tab_page(app, page, channel_id, tab);
}

ItemsPage read_channel_tab(AppState& app, std::string_view page, const std::string& channel_id, const std::string& tab) {
  return read_tab_page(app, page, channel_id, tab);
}

}  // namespace qm
