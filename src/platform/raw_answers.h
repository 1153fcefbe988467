// Raw bytes from native to page: the bridge hands out a URL on the app scheme
// under a random per-run token, and the scheme handler answers it. The scheme
// takes no bodies and grants no other origin, so a frame that never got the
// token through the bridge has nothing to ask for.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

struct RawAnswer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;             // used when file is empty
  std::filesystem::path file;   // streamed when set
};
using RawHandler = std::function<RawAnswer(const std::map<std::string, std::string>& query)>;

// Registers a route by name; before the loop runs.
void add_raw_route(std::string name, RawHandler handler);
// 32 random bytes as hex, made once per run.
const std::string& raw_token();
// quillmoor://app/raw/<token>/<name>?k=v&...
std::string raw_url(std::string_view name, const std::vector<std::pair<std::string, std::string>>& query);
// For an app-scheme path and raw query: nothing when the path is not under
// /raw/; a 404 for a wrong token or an unknown route; else the route's answer.
std::optional<RawAnswer> answer_raw(std::string_view path, std::string_view query);

}  // namespace qm::platform
