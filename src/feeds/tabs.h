// Channel tab pages (Videos, Shorts, live streams): the page data embedded in
// them, the sort-chip tokens they offer, their grid of items, and the small
// readers of YouTube JSON that the other readers share.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/page_json.h"
#include "core/records.h"
#include "platform/kept_memory.h"

namespace qm {

// One page of items: videos in page order and the token of the next page.
struct ItemsPage {
  std::vector<Video> videos;
  std::optional<std::string> continuation;
};

// The process-wide map "channelId:tab:order" -> continuation token of that sort chip.
struct SortTokens {
  std::mutex lock;  // never held together with another lock
  // Stored by reading threads and kept for the process's life: apart from the
  // reads' own memory (platform::kept_memory). Looked up by any text.
  std::pmr::map<std::pmr::string, std::pmr::string, platform::TextLess> tokens{platform::kept_memory()};
  // Stores or replaces one token.
  void put(std::string_view key, std::string_view token);
};
SortTokens& sort_tokens();
std::string sort_token_key(std::string_view channel_id, std::string_view tab, std::string_view order);
// One locked lookup.
std::optional<std::string> find_sort_token(const std::string& key);

// Whole Unix seconds now (0 before 1970).
std::int64_t unix_now();
// Saturating a - b, so absurd ages never wrap around.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

// The text of the page's `ytInitialData` object: the first "var ytInitialData = {"
// up to the first "};</script>" after it (the closing brace included); nothing when absent.
std::optional<std::string_view> initial_data_text(std::string_view html);
// That text parsed; null when the page has none or it is not valid JSON.
json initial_data(std::string_view html);

// f run on the page's ytInitialData read in place (PageNode, or TreeNode for the
// rare page only nlohmann reads), or on an empty TreeNode when the page has none
// or it cannot be read. The document is gone when this returns.
template <class F>
decltype(auto) with_initial_data(std::string_view html, F&& f) {
  auto text = initial_data_text(html);
  PageJson doc;
  if (!text || !doc.parse(*text, static_cast<std::size_t>(html.data() + html.size() - (text->data() + text->size()))))
    return f(TreeNode());
  return doc.visit(f);
}

// Appends every value stored under key anywhere inside value, depth first,
// object members in ascending key order, a match before the matches inside it.
// The pointers refer into value.
void collect_key(const json& value, std::string_view key, std::vector<const json*>& out);
std::vector<const json*> collect_key(const json& value, std::string_view key);
std::vector<PageNode> collect_key(PageNode value, std::string_view key);
std::vector<TreeNode> collect_key(TreeNode value, std::string_view key);
// collect_key for several keys in one walk: one list per key, in the order of keys.
std::vector<std::vector<PageNode>> collect_keys(PageNode value, std::initializer_list<std::string_view> keys);
std::vector<std::vector<TreeNode>> collect_keys(TreeNode value, std::initializer_list<std::string_view> keys);

// The token of the page's last continuationItemRenderer, else of its last continuationItemViewModel.
std::optional<std::string> continuation_token(const json& value);
std::optional<std::string> continuation_token(PageNode value);
std::optional<std::string> continuation_token(TreeNode value);

// "3 days ago" -> 259200 seconds; nothing when the text states no age. Saturates.
std::optional<std::int64_t> parse_age(std::string_view text);
// "1.2M views" -> 1200000; 0 when the text states no count. Clamped to the 64-bit range.
std::uint64_t parse_count(std::string_view text);

// The videos (video lockups, then Shorts lockups) and continuation of a grid,
// a browse answer or a playlist page. now: Unix seconds every item is dated from.
ItemsPage parse_items_page(const json& value, const std::string& channel_id, std::int64_t now);
ItemsPage parse_items_page(const json& value, const std::string& channel_id);
ItemsPage parse_items_page(PageNode value, const std::string& channel_id, std::int64_t now);
ItemsPage parse_items_page(TreeNode value, const std::string& channel_id, std::int64_t now);

// The first "INNERTUBE_CLIENT_VERSION":"…" value of a page (a non-empty run up to the next quote).
std::optional<std::string> client_version_in(std::string_view page);

// Blocking: GET /channel/{id}/{tab} and read it. Throws CommandError.
ItemsPage scrape_channel_tab(AppState& app, const std::string& channel_id, const std::string& tab);
// The reading part of scrape_channel_tab, on a page already fetched.
ItemsPage read_channel_tab(AppState& app, std::string_view page, const std::string& channel_id, const std::string& tab);

}  // namespace qm
