#include "player/referer_rule.h"

#include <algorithm>
#include <cctype>

namespace qm {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // userinfo would let "https://www.youtube.com@evil/" pass an authority test
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return lower(url.substr(0, colon + 3 + authority.size()));
}

bool wants_app_referer(std::string_view page_uri, std::string_view request_uri, bool has_referer,
                       const std::vector<std::string>& player_bases) {
  if (has_referer) return false;
  if (page_uri.substr(0, std::string_view(kAppPagePrefix).size()) != kAppPagePrefix) return false;
  std::string origin = origin_of(request_uri);
  if (origin.empty()) return false;
  auto path = request_uri.substr(origin.size());
  if (path.substr(0, 7) != "/embed/" || path.size() == 7) return false;
  for (const auto& base : player_bases) {
    if (!base.empty() && origin == origin_of(base)) return true;
  }
  return false;
}

}  // namespace qm
