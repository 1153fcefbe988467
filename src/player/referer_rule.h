// When the web process adds the app's Referer to a request. The app's pages are
// served from a custom scheme, which sends no Referer with an iframe's request,
// and YouTube's player refuses an embed that arrives without one. Shared by the
// web-process extension and the tests; it needs nothing but the standard library.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr const char* kAppReferer = "https://com.quillmoor.app/";
inline constexpr const char* kAppPagePrefix = "quillmoor://app/";

// "scheme://authority" of an address, lower-cased; empty when it has none.
std::string origin_of(std::string_view url);

// True only when the page showing is one of the app's own (page_uri on the app's
// origin), the request is for an "/embed/" address on one of the player bases
// (scheme and authority compared exactly), and the request carries no Referer yet.
bool wants_app_referer(std::string_view page_uri, std::string_view request_uri, bool has_referer,
                       const std::vector<std::string>& player_bases);

}  // namespace qm
