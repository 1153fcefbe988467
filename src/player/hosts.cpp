/*
 * Derives from the configured YouTube bases the host names and script text that the player pages
 * and the controller script work with.
 */
#include "player/hosts.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace qm {

std::string host_of_base(const std::string& base) {
  auto p = base.find("://");
  std::string rest = p == std::string::npos ? base : base.substr(p + 3);
  // The path, query and fragment go first, so that an "@" or ":" inside them is not read as part
  // of the host. "u@Host:8443/x" becomes "u@Host:8443", then "Host:8443", "Host" and "host".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    // A bracketed IPv6 address has colons of its own, so it is kept up to "]" with its brackets;
    // with no "]" the result is empty.
    rest = rest.substr(0, rest.find(']') + 1);
  } else if (auto colon = rest.find(':'); colon != std::string::npos) {
    rest = rest.substr(0, colon);
  }
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
  return rest;
}

std::vector<std::string> frame_script_domains(const YoutubeHosts& hosts) {
  std::vector<std::string> out;
  auto add = [&](std::string d) {
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
    // Empty names and repeats are dropped and the order of adding is kept, so two equal hosts give
    // one entry.
    if (!d.empty() && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(std::move(d));
  };
  add(hosts.main_domain);
  std::string embed = host_of_base(hosts.embed_base);
  if (embed.rfind("www.", 0) == 0) embed = embed.substr(4);
  add(embed);
  return out;
}

std::vector<std::string> player_bases(const YoutubeHosts& hosts) { return {hosts.web_base, hosts.embed_base}; }

std::string player_hosts_script(const YoutubeHosts& hosts) {
  // The ordered type keeps the keys in the order written here.
  nlohmann::ordered_json j = {{"web", hosts.web_base}, {"embed", hosts.embed_base}, {"image", hosts.image_base}};
  // dump() escapes quotes and control characters; "</" cannot end a script here (no HTML around it).
  return "globalThis.__QM_HOSTS__ = Object.freeze(" + j.dump() + ");";
}

}  // namespace qm
