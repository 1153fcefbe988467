#include <algorithm>
#include <cctype>
#include <map>
#include <variant>

#include "adblock/adblock.h"
#include "platform/files.h"
#include "platform/json_read.h"

namespace qm::adblock {

using nlohmann::json;

namespace {

// Why a declarative rule has no WebKit form.
struct Skip {
  std::string reason;
};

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

// RE2's built-in classes (the rules' regex syntax) over the ASCII a URL is made of,
// as WebKit's character classes: WebKit has no built-in classes.
const char* class_body(char c) {
  switch (c) {
    case 'd': return "0-9";
    case 'w': return "A-Za-z0-9_";
    case 's': return "\\t\\n\\f\\r ";
    default: return nullptr;
  }
}

// A rule's regexFilter in WebKit's subset, or the reason it cannot be said there.
std::variant<std::string, Skip> webkit_regex(const std::string& r) {
  std::string out;
  bool in_class = false;
  std::size_t class_start = 0;  // index in r just past '[' (and '^')
  int required = 0, depth = 0;  // atoms outside groups that must match a character
  auto atom_done = [&](std::size_t next) {
    if (depth > 0) return;
    char q = next < r.size() ? r[next] : '\0';
    if (q != '?' && q != '*') ++required;
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c < 0x20 || c >= 0x7f) return Skip{"regex outside printable ASCII"};
    if (in_class) {
      if (c == '[' && i + 1 < r.size() && r[i + 1] == ':') return Skip{"regex POSIX class"};
      // RE2 reads a "]" first in a class as itself, JavaScript's engine as the class's end.
      if (c == ']' && i == class_start) return Skip{"regex bracket first in a class"};
      if (c == ']') {
        in_class = false;
        out += ']';
        atom_done(i + 1);
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= r.size()) return Skip{"regex ending in a backslash"};
        char n = r[++i];
        if (const char* body = class_body(n)) {
          // A hyphen after a class would make a range of its last character.
          if (i + 2 < r.size() && r[i + 1] == '-' && r[i + 2] != ']') return Skip{"regex range after a class"};
          out += body;
          continue;
        }
        if (class_body(static_cast<char>(std::tolower(static_cast<unsigned char>(n)))))
          return Skip{"regex negated class inside a class"};
        if (std::isalnum(static_cast<unsigned char>(n)) && std::string("tnfrv").find(n) == std::string::npos)
          return Skip{"regex escape WebKit lacks"};
        out += '\\';
        out += n;
        continue;
      }
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '|': return Skip{"regex alternation"};
      case '{': {
        // A counted repetition has no form in WebKit; a lone brace is a character.
        std::size_t j = i + 1;
        while (j < r.size() && (std::isdigit(static_cast<unsigned char>(r[j])) || r[j] == ',')) ++j;
        if (j > i + 1 && j < r.size() && r[j] == '}') return Skip{"regex counted repetition"};
        out += "\\{";
        atom_done(i + 1);
        continue;
      }
      case '}':
        out += "\\}";
        atom_done(i + 1);
        continue;
      case '^':
        if (i != 0) return Skip{"regex anchor inside"};
        out += '^';
        continue;
      case '$':
        if (i + 1 != r.size()) return Skip{"regex anchor inside"};
        out += '$';
        continue;
      case '[':
        in_class = true;
        out += '[';
        if (i + 1 < r.size() && r[i + 1] == '^') {
          out += '^';
          ++i;
        }
        class_start = i + 1;
        continue;
      case '(':
        if (i + 1 < r.size() && r[i + 1] == '?') {
          if (i + 2 < r.size() && r[i + 2] == ':') {
            out += "(?:";
            i += 2;
            ++depth;
            continue;
          }
          return Skip{"regex lookaround or flags"};
        }
        out += '(';
        ++depth;
        continue;
      case ')':
        if (depth == 0) return Skip{"regex unbalanced group"};
        out += ')';
        --depth;
        atom_done(i + 1);
        continue;
      case '\\': {
        if (i + 1 >= r.size()) return Skip{"regex ending in a backslash"};
        char n = r[++i];
        if (const char* body = class_body(n)) {
          out += std::string("[") + body + "]";
        } else if (const char* neg = class_body(static_cast<char>(std::tolower(static_cast<unsigned char>(n))))) {
          out += std::string("[^") + neg + "]";
        } else if (n == 'b' || n == 'B') {
          return Skip{"regex word boundary"};
        } else if (std::isdigit(static_cast<unsigned char>(n))) {
          return Skip{"regex back reference"};
        } else if (std::isalpha(static_cast<unsigned char>(n)) && std::string("tnfrv").find(n) == std::string::npos) {
          // \x, \p, \Q, \A, \z, \C and the like.
          return Skip{"regex escape WebKit lacks"};
        } else {
          out += '\\';
          out += n;
        }
        atom_done(i + 1);
        continue;
      }
      default:
        out += static_cast<char>(c);
        if (c != '*' && c != '+' && c != '?') atom_done(i + 1);
    }
  }
  if (in_class || depth != 0) return Skip{"regex unbalanced"};
  // WebKit refuses a pattern that matches everything, and with it the whole list.
  if (required == 0) return Skip{"regex matching everything"};
  return out;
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

// Host of a urlFilter anchored at a domain ("||ads.example^", "||ads.example/x"): the
// request's host is that domain or one below it. Nothing when the filter says less.
std::optional<std::string> anchored_host(const std::string& f) {
  if (f.rfind("||", 0) != 0) return std::nullopt;
  std::size_t end = f.find_first_of("^/:|*", 2);
  std::string host = f.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  if (!plain_domain(host) || end == std::string::npos || f[end] == '*') return std::nullopt;
  return host;
}

// The YouTube site a host lies on (the host itself or a parent of it), or "".
std::string youtube_site_of(const std::string& host, const ConvertContext& ctx) {
  for (const auto& site : ctx.youtube_sites)
    if (host == site || (host.size() > site.size() && host.compare(host.size() - site.size(), site.size(), site) == 0 &&
                         host[host.size() - site.size() - 1] == '.'))
      return site;
  return "";
}

// A host above a YouTube site ("com") covers YouTube's own requests and others alike.
bool above_youtube(const std::string& host, const ConvertContext& ctx) {
  for (const auto& site : ctx.youtube_sites)
    if (site.size() > host.size() && site.compare(site.size() - host.size(), host.size(), host) == 0 &&
        site[site.size() - host.size() - 1] == '.')
      return true;
  return false;
}

using FrameCond = std::optional<std::pair<std::string, std::vector<std::string>>>;

// One WebKit trigger's conditions besides its URL: the frame's and the load type.
struct Where {
  FrameCond frame;
  std::optional<std::string> load_type;
};

// The WebKit rules of one declarative rule, or why it is left out.
std::variant<std::vector<json>, Skip> convert_one(const json& r, const ConvertContext& ctx) {
  if (!r.is_object() || !r.contains("action") || !r["action"].is_object()) return Skip{"malformed"};
  const json& action = r["action"];
  std::string type = action.contains("type") && action["type"].is_string() ? action["type"].get<std::string>() : "";
  std::string wk;
  if (type == "block") wk = "block";
  else if (type == "upgradeScheme") wk = "make-https";
  else if (type == "allow" || type == "allowAllRequests") wk = "ignore-previous-rules";
  // redirect and modifyHeaders need the package's own scripts.
  else return Skip{"action " + (type.empty() ? std::string("missing") : type)};
  const bool allow = wk == "ignore-previous-rules";
  json cond = r.contains("condition") ? r["condition"] : json::object();
  if (!cond.is_object()) return Skip{"malformed"};
  for (const char* k : {"requestMethods", "excludedRequestMethods", "tabIds", "excludedTabIds", "responseHeaders",
                        "excludedResponseHeaders", "excludedRequestDomains", "excludedDomains", "domains"})
    if (cond.contains(k)) return Skip{std::string("condition ") + k};
  bool has_init = cond.contains("initiatorDomains"), has_ex_init = cond.contains("excludedInitiatorDomains");
  if (has_init && has_ex_init) return Skip{"two frame conditions"};
  bool case_sensitive = cond.contains("isUrlFilterCaseSensitive") && cond["isUrlFilterCaseSensitive"] == true;

  std::vector<std::string> urls;
  std::optional<std::vector<std::string>> req_domains;
  std::optional<std::string> filter_host;
  if (cond.contains("requestDomains")) {
    req_domains = domain_list(cond["requestDomains"]);
    if (!req_domains) return Skip{"unusable domain list"};
    if (cond.contains("urlFilter") || cond.contains("regexFilter")) return Skip{"request domains with a URL filter"};
  }
  if (cond.contains("urlFilter")) {
    if (!cond["urlFilter"].is_string() || cond.contains("regexFilter")) return Skip{"malformed"};
    const std::string f = cond["urlFilter"].get<std::string>();
    if (!ascii_only(f)) return Skip{"URL filter outside printable ASCII"};
    auto p = url_filter_patterns(f);
    if (!p) return Skip{"bar inside a URL filter"};
    urls = *p;
    filter_host = anchored_host(f);
  } else if (cond.contains("regexFilter")) {
    if (!cond["regexFilter"].is_string()) return Skip{"malformed"};
    auto re = webkit_regex(cond["regexFilter"].get<std::string>());
    if (auto* skip = std::get_if<Skip>(&re)) return *skip;
    urls = {std::get<std::string>(re)};
  } else if (!req_domains) {
    urls = {".*"};
  }

  // The requesting frame's conditions; WebKit's if-domain looks at the top document instead.
  FrameCond frame_cond;
  if (has_init || has_ex_init) {
    auto list = domain_list(cond[has_init ? "initiatorDomains" : "excludedInitiatorDomains"]);
    if (!list) return Skip{"unusable domain list"};
    std::vector<std::string> pats;
    for (const auto& d : *list) pats.push_back(frame_pattern(d));
    frame_cond = std::make_pair(std::string(has_init ? "if-frame-url" : "unless-frame-url"), pats);
  }

  // First or third party to the frame that makes the request. In the app's windows that
  // frame is YouTube's player (its page the app's own), so the request's host says which:
  // a host on the frame's site is first-party, any other third-party. WebKit's load-type
  // compares with the top document, third-party for every request of YouTube's frame.
  std::string domain_type = cond.contains("domainType") && cond["domainType"].is_string()
                                ? cond["domainType"].get<std::string>()
                                : (cond.contains("domainType") ? std::string("?") : std::string());
  if (!domain_type.empty() && domain_type != "firstParty" && domain_type != "thirdParty")
    return Skip{"malformed"};
  // Per request host (one entry for rules whose host is not known): where the rule applies.
  std::vector<std::pair<std::optional<std::string>, Where>> hosts;
  auto youtube_frames = [&] {
    std::vector<std::string> pats;
    for (const auto& site : ctx.youtube_sites) pats.push_back(frame_pattern(site));
    return pats;
  };
  std::vector<std::optional<std::string>> known;
  if (req_domains) known.assign(req_domains->begin(), req_domains->end());
  else known.push_back(filter_host);
  if (domain_type.empty()) {
    for (const auto& h : known) hosts.push_back({h, Where{frame_cond, std::nullopt}});
  } else if (allow) {
    // An allow rule must never reach fewer requests than it says (that would block more):
    // third-party with a host off YouTube's sites is third-party to every top document of
    // the app's windows; otherwise the condition is dropped, which only allows more.
    for (const auto& h : known) {
      Where w{frame_cond, std::nullopt};
      if (domain_type == "thirdParty" && h && youtube_site_of(*h, ctx).empty() && !above_youtube(*h, ctx))
        w.load_type = "third-party";
      hosts.push_back({h, w});
    }
  } else {
    if (frame_cond) return Skip{"party with a frame condition"};
    bool any_unknown = false;
    for (const auto& h : known) {
      if (!h || above_youtube(*h, ctx)) {
        any_unknown = true;
        continue;
      }
      const std::string site = youtube_site_of(*h, ctx);
      if (domain_type == "thirdParty" && site.empty())
        hosts.push_back({h, Where{std::make_pair(std::string("if-frame-url"), youtube_frames()), "third-party"}});
      else if (domain_type == "firstParty" && !site.empty())
        hosts.push_back(
            {h, Where{std::make_pair(std::string("if-frame-url"), std::vector{frame_pattern(site)}), std::nullopt}});
      // Else the rule never applies to a request of YouTube's frame.
    }
    if (any_unknown) return Skip{"party without a known request host"};
    if (hosts.empty()) return Skip{"party never met in YouTube's frame"};
  }

  std::optional<std::vector<std::string>> types;
  if (type != "allowAllRequests") {
    types = resource_types(cond);
    if (!types) return Skip{"resource types"};
  }

  std::vector<json> out;
  auto make = [&](const std::string& url, const Where& where) {
    json trigger = json::object();
    if (type == "allowAllRequests") {
      trigger["url-filter"] = ".*";
      trigger["if-frame-url"] = json::array({url});
    } else {
      trigger["url-filter"] = url;
      if (types) trigger["resource-type"] = *types;
      if (where.frame) trigger[where.frame->first] = where.frame->second;
    }
    if (where.load_type) trigger["load-type"] = json::array({*where.load_type});
    if (case_sensitive) trigger["url-filter-is-case-sensitive"] = true;
    out.push_back(json{{"trigger", trigger}, {"action", json{{"type", wk}}}});
  };
  for (const auto& [host, where] : hosts) {
    if (req_domains) {
      auto pats = url_filter_patterns("||" + *host + "^");
      if (!pats) return Skip{"unusable domain list"};
      for (const auto& p : *pats) make(p, where);
    } else {
      for (const auto& u : urls) make(u, where);
    }
  }
  return out;
}

}  // namespace

std::string Converted::summary() const {
  std::string s = std::to_string(kept) + " kept as " + std::to_string(rules) + " WebKit rules in " +
                  std::to_string(lists.size()) + (lists.size() == 1 ? " list" : " lists") + ", " +
                  std::to_string(skipped) + " skipped";
  if (!skipped_by.empty()) {
    s += ":";
    bool first = true;
    for (const auto& [reason, n] : skipped_by) {
      s += (first ? " " : "; ") + reason + " " + std::to_string(n);
      first = false;
    }
  }
  return s;
}

Converted convert_rules(const std::vector<json>& rule_sets, std::size_t chunk, const ConvertContext& ctx) {
  Converted c;
  std::vector<Pending> all;
  std::size_t order = 0;
  for (const auto& set : rule_sets) {
    if (!set.is_array()) continue;
    for (const auto& r : set) {
      auto made = convert_one(r, ctx);
      if (auto* skip = std::get_if<Skip>(&made)) {
        ++c.skipped;
        ++c.skipped_by[skip->reason];
        continue;
      }
      auto& rules = std::get<std::vector<json>>(made);
      ++c.kept;
      std::int64_t prio = 1;
      if (r.contains("priority") && r["priority"].is_number_integer()) prio = r["priority"].get<std::int64_t>();
      int kind = rules.front()["action"]["type"] == "ignore-previous-rules" ? 1 : 0;
      for (auto& m : rules) all.push_back({prio, kind, order++, std::move(m)});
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
  json manifest = platform::read_json(*text);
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
    json rules = platform::read_json(*body);
    if (!rules.is_array()) return bad;
    sets.push_back(std::move(rules));
  }
  return sets;
}

}  // namespace qm::adblock
