/*
 * Decides by comparing address text which request gets the app's Referer. origin_of cuts out the
 * lower-cased scheme and authority, and both the rule and embed_key build on it. EmbedReferers
 * queues the keys of named documents: expect has to run before the request, and take then uses up
 * one matching key.
 */
#include "player/referer_rule.h"

#include <algorithm>
#include <cctype>

namespace qm {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because std::tolower is undefined for negative values.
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
  // Lower-casing keeps the length, so the origin's size also marks where the path starts in the
  // original text.
  auto path = request_uri.substr(origin.size());
  if (path.substr(0, 7) != "/embed/" || path.size() == 7) return false;
  for (const auto& base : player_bases) {
    // A port belongs to the authority: a base with ":443" doesn't match a request without it.
    if (!base.empty() && origin == origin_of(base)) return true;
  }
  return false;
}

std::string embed_key(std::string_view url) {
  std::string origin = origin_of(url);
  if (origin.empty()) return {};
  auto rest = url.substr(origin.size());
  auto path = rest.substr(0, rest.find_first_of("?#"));
  if (path.substr(0, 7) != "/embed/" || path.size() == 7) return {};
  return origin + std::string(path);
}

void EmbedReferers::expect(std::string_view url) {
  std::string key = embed_key(url);
  if (key.empty()) return;
  // Duplicates are kept, so an address named twice can serve two requests.
  pending_.push_back(std::move(key));
  while (pending_.size() > kKept) pending_.pop_front();
}

bool EmbedReferers::take(std::string_view page_uri, std::string_view request_uri, bool has_referer,
                         const std::vector<std::string>& player_bases) {
  if (pending_.empty()) return false;
  // Passes false for has_referer so that a request with its own Referer still gets as far as using
  // up its entry.
  if (!wants_app_referer(page_uri, request_uri, false, player_bases)) return false;
  std::string key = embed_key(request_uri);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (*it != key) continue;
    pending_.erase(it);
    return !has_referer;
  }
  return false;
}

}  // namespace qm
