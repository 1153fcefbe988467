// When the web process adds the app's Referer to a request. The app's pages are
// served from a custom scheme, which sends no Referer with an iframe's request,
// and YouTube's player refuses an embed that arrives without one. Only the player
// frame's own document gets it: the page names that address just before it makes the
// frame, and every other request (the frame's own, nested frames, fetches) keeps its
// policy. Shared by the web-process extension and the tests; it needs nothing but the
// standard library.
#pragma once
#include <cstddef>
#include <deque>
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

// "scheme://authority/path" of an "/embed/" address (lower-cased origin, the path as it
// is; query and fragment dropped); empty for anything else.
std::string embed_key(std::string_view url);

// The embed documents one page asked for, each given the Referer once.
class EmbedReferers {
 public:
  // Of a page that names addresses and never makes their frames, the newest are kept.
  static constexpr std::size_t kKept = 4;

  // The page is about to make a player frame whose document comes from url.
  void expect(std::string_view url);

  // True when this request is one the page named and passes wants_app_referer; a
  // named request is forgotten once seen, also when it already carried a Referer (it
  // then keeps its own and gets none).
  bool take(std::string_view page_uri, std::string_view request_uri, bool has_referer,
            const std::vector<std::string>& player_bases);

  std::size_t waiting() const { return pending_.size(); }

 private:
  std::deque<std::string> pending_;
};

}  // namespace qm
