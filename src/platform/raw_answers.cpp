/*
 * Makes and answers URLs that carry a token. raw_url writes the token and the encoded query;
 * answer_raw takes the path apart, checks the token, finds the handler by name and calls it with
 * the decoded query. The route table they depend on has no lock, so routes must be added before
 * requests come.
 */
#include "platform/raw_answers.h"

#include <openssl/crypto.h>

#include <mutex>

#include "platform/app.h"
#include "platform/http.h"
#include "platform/random.h"

namespace qm::platform {
namespace {

std::map<std::string, RawHandler, std::less<>>& routes() {
  // Not deleted, so handlers stay usable while statics are destroyed at exit.
  static auto* r = new std::map<std::string, RawHandler, std::less<>>();
  return *r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%41" gives 4*16+1 = 65, "A"; a cut or malformed escape such as "%4" stays as it is.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

RawAnswer not_found() {
  RawAnswer a;
  a.status = 404;
  a.content_type = "text/plain; charset=utf-8";
  a.body = "not found";
  return a;
}

}  // namespace

void add_raw_route(std::string name, RawHandler handler) { routes()[std::move(name)] = std::move(handler); }

const std::string& raw_token() {
  static const std::string token = [] {
    std::string t = random_hex(32);
    // An empty token would match the path "/raw//name", so the program stops instead.
    if (t.empty()) std::abort();
    return t;
  }();
  return token;
}

std::string raw_url(std::string_view name, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string u = std::string(kAppOrigin) + "/raw/" + raw_token() + "/" + std::string(name);
  char sep = '?';
  for (const auto& [k, v] : query) {
    u += sep;
    u += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  return u;
}

std::optional<RawAnswer> answer_raw(std::string_view path, std::string_view query) {
  constexpr std::string_view kPrefix = "/raw/";
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return not_found();
  std::string_view token = rest.substr(0, slash), name = rest.substr(slash + 1);
  const std::string& mine = raw_token();
  // Lengths first, as the compare reads mine.size() bytes of both. Its time does not depend on
  // where they differ.
  if (token.size() != mine.size() || CRYPTO_memcmp(token.data(), mine.data(), mine.size()) != 0) return not_found();
  auto it = routes().find(name);
  if (it == routes().end()) return not_found();
  std::map<std::string, std::string> q;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    // Split before decoding, so "a=1%262" keeps its "&" and gives "1&2". A repeated key keeps its
    // last value; a part without "=" is dropped.
    if (eq != std::string_view::npos) q[url_decode(part.substr(0, eq))] = url_decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return it->second(q);
}

}  // namespace qm::platform
