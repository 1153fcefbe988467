#include <algorithm>
#include <map>

#include "adblock/adblock.h"
#include "platform/files.h"

namespace qm::adblock {

using nlohmann::json;

namespace {

constexpr const char* kHostStart = "^[^:]+://+([^:/]+\\.)?";
constexpr const char* kSeparator = "[^a-zA-Z0-9_.%-]";

bool ascii_only(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

bool plain_domain(const std::string& d) {
  if (d.empty()) return false;
  return std::all_of(d.begin(), d.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

std::string escape_domain(const std::string& d) {
  std::string out;
  for (char c : d) {
    if (c == '.') out += "\\.";
    else out += c;
  }
  return out;
}

// One urlFilter as WebKit patterns: two when it ends in "^" (a separator, or the end).
std::optional<std::vector<std::string>> url_filter_patterns(std::string f) {
  if (!ascii_only(f)) return std::nullopt;
  std::string head;
  if (f.rfind("||", 0) == 0) {
    head = kHostStart;
    f.erase(0, 2);
  } else if (f.rfind("|", 0) == 0) {
    head = "^";
    f.erase(0, 1);
  }
  bool end_anchor = false, end_separator = false;
  if (!f.empty() && f.back() == '|') {
    end_anchor = true;
    f.pop_back();
  } else if (!f.empty() && f.back() == '^') {
    end_separator = true;
    f.pop_back();
  }
  std::string body;
  for (char c : f) {
    switch (c) {
      case '*': body += ".*"; break;
      case '^': body += kSeparator; break;
      // A bar inside the pattern has no form in WebKit's subset.
      case '|': return std::nullopt;
      case '.': case '+': case '?': case '(': case ')': case '[': case ']': case '{': case '}':
      case '\\': case '$':
        body += '\\';
        body += c;
        break;
      default: body += c;
    }
  }
  std::string p = head + body;
  if (end_anchor) return std::vector<std::string>{p + "$"};
  if (end_separator) return std::vector<std::string>{p + kSeparator, p + "$"};
  if (p.empty()) p = ".*";
  return std::vector<std::string>{p};
}

bool webkit_regex(const std::string& r) {
  if (!ascii_only(r)) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    char c = r[i];
    if (c == '|' || c == '{' || c == '}') return false;
    if (c == '\\' && i + 1 < r.size()) {
      char n = r[i + 1];
      if (std::string("dDwWsSbB0123456789").find(n) != std::string::npos) return false;
      ++i;
    }
    if (c == '(' && i + 1 < r.size() && r[i + 1] == '?') return false;
  }
  return true;
}

const std::map<std::string, std::vector<std::string>>& type_map() {
  // WebKit cannot tell a top document from a frame; both are "document".
  static const std::map<std::string, std::vector<std::string>> m = {
      {"sub_frame", {"document"}}, {"stylesheet", {"style-sheet"}}, {"script", {"script"}},
      {"image", {"image", "svg-document"}}, {"font", {"font"}}, {"object", {"other"}},
      {"xmlhttprequest", {"fetch"}}, {"ping", {"ping"}}, {"csp_report", {"ping"}},
      {"media", {"media"}}, {"websocket", {"websocket"}}, {"other", {"other"}},
  };
  return m;
}

std::vector<std::string> all_but_top() {
  std::vector<std::string> out;
  for (const auto& [k, v] : type_map())
    for (const auto& t : v)
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  std::sort(out.begin(), out.end());
  return out;
}

// The WebKit resource types of a condition, or none when they cannot be said exactly.
std::optional<std::vector<std::string>> resource_types(const json& cond) {
  auto collect = [](const json& list, std::vector<std::string>& out) -> bool {
    for (const auto& t : list) {
      if (!t.is_string()) return false;
      std::string name = t.get<std::string>();
      if (name == "main_frame") continue;  // handled by the caller
      auto it = type_map().find(name);
      if (it == type_map().end()) continue;  // webtransport, webbundle: never seen here
      for (const auto& w : it->second)
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
    return true;
  };
  std::vector<std::string> out;
  if (cond.contains("resourceTypes")) {
    const json& rt = cond["resourceTypes"];
    if (!rt.is_array()) return std::nullopt;
    bool main = std::find(rt.begin(), rt.end(), json("main_frame")) != rt.end();
    bool sub = std::find(rt.begin(), rt.end(), json("sub_frame")) != rt.end();
    // A top-document rule alone would reach every frame too.
    if (main && !sub) return std::nullopt;
    if (!collect(rt, out)) return std::nullopt;
  } else {
    out = all_but_top();
    if (cond.contains("excludedResourceTypes")) {
      std::vector<std::string> ex;
      const json& et = cond["excludedResourceTypes"];
      if (!et.is_array() || !collect(et, ex)) return std::nullopt;
      bool sub = std::find(et.begin(), et.end(), json("sub_frame")) != et.end();
      (void)sub;
      out.erase(std::remove_if(out.begin(), out.end(),
                               [&](const std::string& t) { return std::find(ex.begin(), ex.end(), t) != ex.end(); }),
                out.end());
    }
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> domain_list(const json& v) {
  if (!v.is_array() || v.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& d : v) {
    if (!d.is_string() || !plain_domain(d.get<std::string>())) return std::nullopt;
    out.push_back(d.get<std::string>());
  }
  return out;
}

std::string frame_pattern(const std::string& domain) { return std::string(kHostStart) + escape_domain(domain) + "[:/]"; }

struct Pending {
  std::int64_t priority;
  int kind;  // 0 block-like, 1 allow
  std::size_t order;
  json rule;
};

// The WebKit rules of one declarative rule; empty when it is skipped.
std::vector<json> convert_one(const json& r) {
  if (!r.is_object() || !r.contains("action") || !r["action"].is_object()) return {};
  const json& action = r["action"];
  std::string type = action.value("type", "");
  std::string wk;
  if (type == "block") wk = "block";
  else if (type == "upgradeScheme") wk = "make-https";
  else if (type == "allow" || type == "allowAllRequests") wk = "ignore-previous-rules";
  else return {};  // redirect and modifyHeaders need the package's own scripts
  json cond = r.value("condition", json::object());
  if (!cond.is_object()) return {};
  for (const char* k : {"requestMethods", "excludedRequestMethods", "tabIds", "excludedTabIds", "responseHeaders",
                        "excludedResponseHeaders", "excludedRequestDomains", "excludedDomains", "domains"})
    if (cond.contains(k)) return {};
  bool has_init = cond.contains("initiatorDomains"), has_ex_init = cond.contains("excludedInitiatorDomains");
  if (has_init && has_ex_init) return {};
  bool case_sensitive = cond.value("isUrlFilterCaseSensitive", false);

  std::vector<std::string> urls;
  std::optional<std::vector<std::string>> req_domains;
  if (cond.contains("requestDomains")) {
    req_domains = domain_list(cond["requestDomains"]);
    if (!req_domains || cond.contains("urlFilter") || cond.contains("regexFilter")) return {};
  }
  if (cond.contains("urlFilter")) {
    if (!cond["urlFilter"].is_string() || cond.contains("regexFilter")) return {};
    auto p = url_filter_patterns(cond["urlFilter"].get<std::string>());
    if (!p) return {};
    urls = *p;
  } else if (cond.contains("regexFilter")) {
    if (!cond["regexFilter"].is_string()) return {};
    std::string re = cond["regexFilter"].get<std::string>();
    if (!webkit_regex(re)) return {};
    urls = {re};
  } else if (!req_domains) {
    urls = {".*"};
  }

  // The requesting frame's conditions; WebKit's if-domain looks at the top document instead.
  std::optional<std::pair<std::string, std::vector<std::string>>> frame_cond;
  if (has_init || has_ex_init) {
    auto list = domain_list(cond[has_init ? "initiatorDomains" : "excludedInitiatorDomains"]);
    if (!list) return {};
    std::vector<std::string> pats;
    for (const auto& d : *list) pats.push_back(frame_pattern(d));
    frame_cond = std::make_pair(std::string(has_init ? "if-frame-url" : "unless-frame-url"), pats);
  }
  std::string domain_type = cond.value("domainType", "");
  if (!domain_type.empty() && (domain_type != "firstParty" && domain_type != "thirdParty")) return {};
  if (!domain_type.empty() && (!req_domains || frame_cond)) return {};

  std::optional<std::vector<std::string>> types;
  if (type != "allowAllRequests") {
    types = resource_types(cond);
    if (!types) return {};
  }

  std::vector<json> out;
  auto make = [&](const std::string& url, const std::optional<std::pair<std::string, std::vector<std::string>>>& fc) {
    json trigger = json::object();
    if (type == "allowAllRequests") {
      trigger["url-filter"] = ".*";
      trigger["if-frame-url"] = json::array({url});
    } else {
      trigger["url-filter"] = url;
      if (types) trigger["resource-type"] = *types;
      if (fc) trigger[fc->first] = fc->second;
    }
    if (case_sensitive) trigger["url-filter-is-case-sensitive"] = true;
    out.push_back(json{{"trigger", trigger}, {"action", json{{"type", wk}}}});
  };
  if (req_domains) {
    for (const auto& d : *req_domains) {
      auto pats = url_filter_patterns("||" + d + "^");
      if (!pats) return {};
      std::optional<std::pair<std::string, std::vector<std::string>>> fc = frame_cond;
      if (domain_type == "firstParty") fc = std::make_pair(std::string("if-frame-url"), std::vector{frame_pattern(d)});
      if (domain_type == "thirdParty")
        fc = std::make_pair(std::string("unless-frame-url"), std::vector{frame_pattern(d)});
      for (const auto& p : *pats) make(p, fc);
    }
  } else {
    for (const auto& u : urls) make(u, frame_cond);
  }
  return out;
}

}  // namespace

Converted convert_rules(const std::vector<json>& rule_sets, std::size_t chunk) {
  Converted c;
  std::vector<Pending> all;
  std::size_t order = 0;
  for (const auto& set : rule_sets) {
    if (!set.is_array()) continue;
    for (const auto& r : set) {
      auto made = convert_one(r);
      if (made.empty()) {
        ++c.skipped;
        continue;
      }
      std::int64_t prio = 1;
      if (r.contains("priority") && r["priority"].is_number_integer()) prio = r["priority"].get<std::int64_t>();
      int kind = made.front()["action"]["type"] == "ignore-previous-rules" ? 1 : 0;
      for (auto& m : made) all.push_back({prio, kind, order++, std::move(m)});
    }
  }
  // Later WebKit rules win: priorities rising, and at one priority allows after blocks.
  std::stable_sort(all.begin(), all.end(), [](const Pending& a, const Pending& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.kind < b.kind;
  });
  std::size_t allows = std::count_if(all.begin(), all.end(), [](const Pending& p) { return p.kind == 1; });
  std::size_t blocks = all.size() - allows;
  c.rules = all.size();
  if (all.empty()) return c;
  // Every list carries every allow rule: WebKit lets one only override its own list.
  std::size_t room = chunk > allows ? chunk - allows : 0;
  if (room == 0 && blocks > 0) room = 1;
  std::size_t lists = blocks == 0 ? 1 : (blocks + room - 1) / room;
  for (std::size_t i = 0; i < lists; ++i) {
    std::size_t from = i * room, to = std::min(blocks, from + room), seen = 0;
    json list = json::array();
    for (const auto& p : all) {
      if (p.kind == 1) {
        list.push_back(p.rule);
      } else {
        if (seen >= from && seen < to) list.push_back(p.rule);
        ++seen;
      }
    }
    c.lists.push_back(std::move(list));
  }
  return c;
}

Outcome<std::vector<json>> read_enabled_rule_sets(const fs::path& folder) {
  const Failure bad("uBlock Origin Lite's download wasn't as expected.");
  auto text = platform::read_file(folder / "manifest.json");
  if (!text) return bad;
  json manifest = json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return bad;
  std::vector<json> sets;
  const json* dnr = manifest.contains("declarative_net_request") ? &manifest["declarative_net_request"] : nullptr;
  if (!dnr || !dnr->is_object() || !dnr->contains("rule_resources") || !(*dnr)["rule_resources"].is_array()) return sets;
  for (const auto& res : (*dnr)["rule_resources"]) {
    if (!res.is_object() || res.value("enabled", false) != true || !res.contains("path") || !res["path"].is_string())
      continue;
    fs::path rel = res["path"].get<std::string>();
    if (rel.is_absolute()) return bad;
    for (const auto& part : rel)
      if (part == "..") return bad;
    fs::path file = folder / rel.relative_path();
    std::error_code ec;
    auto st = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(st)) return bad;
    if (fs::file_size(file, ec) > 64ull * 1024 * 1024 || ec) return bad;
    auto body = platform::read_file(file);
    if (!body) return bad;
    json rules = json::parse(*body, nullptr, false);
    if (!rules.is_array()) return bad;
    sets.push_back(std::move(rules));
  }
  return sets;
}

}  // namespace qm::adblock
