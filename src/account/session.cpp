/*
 * Reads the web view's YouTube cookies and uses them to send signed requests to YouTube's internal
 * API. webview_cookies reduces the store to one cookie per name; innertube_post_signed then
 * fetches the home page for the user and page ids, hashes the login cookies with the time, origin
 * and user id, and posts the body with the resulting headers. The ids are cached in one
 * process-wide slot behind page_values_lock and tied to the SAPISID value they were read with.
 * Without a cookie to sign with, the same request goes out with plain headers and no cookies.
 */
#include "account/session.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <chrono>
#include <mutex>

#include "feeds/youtube_web.h"
#include "platform/cookies.h"
#include "platform/http.h"

namespace qm::account {
namespace {

std::mutex page_values_lock;
// Callers hold page_values_lock for as long as they use the reference.
std::optional<PageValues>& page_values_slot() {
  static std::optional<PageValues> slot;
  return slot;
}

bool has_control(std::string_view s) {
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values and reported
  // as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Printable ASCII without spaces: anything else in a header value could bend the request.
bool header_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// Gives nothing for a clock set before 1970; signed_headers then leaves the request unsigned.
std::optional<std::uint64_t> unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

}  // namespace

std::string web_origin() { return youtube_hosts().web_base; }

std::string host_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    rest = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string h(rest);
  for (auto& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return h;
}

std::string web_host() { return host_of(web_origin()); }

std::string site_domain() {
  std::string h = web_host();
  auto dot = h.find('.');
  return dot == std::string::npos ? h : h.substr(dot + 1);
}

// Ranks from 0 to 3: being unpartitioned weighs 2 and sitting on the site domain 1, so an
// unpartitioned cookie from elsewhere (2) still beats a partitioned one on the site domain (1).
// Leading dots do not count in the comparison.
int cookie_rank(const SessionCookie& c, std::string_view site) {
  int rank = c.partitioned.value_or(false) ? 0 : 2;
  if (c.domain) {
    std::string_view d = *c.domain;
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    if (d == site) rank += 1;
  }
  return rank;
}

Cookies dedupe_cookies(const std::vector<SessionCookie>& in, std::string_view site) {
  Cookies out;
  for (const auto& c : in) {
    bool placed = false;
    for (auto& kept : out) {
      if (kept.name != c.name) continue;
      placed = true;
      if (cookie_rank(c, site) > cookie_rank(kept, site)) kept = c;
      break;
    }
    if (!placed) out.push_back(c);
  }
  return out;
}

Cookies webview_cookies() {
  auto stored = platform::read_cookies("main", web_origin() + "/");
  // A store that cannot be read looks the same to callers as one without cookies, that is, not
  // signed in.
  if (!stored) return {};
  std::vector<SessionCookie> list;
  list.reserve(stored->size());
  for (auto& s : *stored) {
    SessionCookie c;
    c.name = std::move(s.name);
    c.value = std::move(s.value);
    c.domain = std::move(s.domain);
    c.path = std::move(s.path);
    c.expires = s.expires;
    c.secure = s.secure;
    c.http_only = s.http_only;
    c.same_site = std::move(s.same_site);
    // The store has no partitioned mark: the domain term alone decides.
    list.push_back(std::move(c));
  }
  return dedupe_cookies(list, site_domain());
}

// LOGIN_INFO alone counts as a login here but cannot sign a request: signed_headers also needs one
// of the two SAPISID cookies.
bool has_login_cookie(const Cookies& cookies) {
  for (const auto& c : cookies)
    if (c.name == "SAPISID" || c.name == "__Secure-3PAPISID" || c.name == "LOGIN_INFO") return true;
  return false;
}

// Guards both places where cookies become text: a line break could split the Cookie header, and a
// tab or line break would upset the cookies file.
bool is_clean_cookie(const SessionCookie& c) {
  return !has_control(c.name) && !has_control(c.value) && !(c.domain && has_control(*c.domain)) &&
         !(c.path && has_control(*c.path));
}

std::string cookie_header(const Cookies& cookies) {
  std::string out;
  for (const auto& c : cookies) {
    if (!is_clean_cookie(c)) continue;
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    out += c.value;
  }
  return out;
}

const SessionCookie* find_cookie(const Cookies& cookies, std::string_view name) {
  for (const auto& c : cookies)
    if (c.name == name) return &c;
  return nullptr;
}

std::string sha1_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Hashes "user time value origin", or the same without the user, and returns for example
// "SAPISIDHASH 1700000000_", 40 hex digits and "_u". The time in clear has to be the hashed one,
// and the suffix tells that a user id was part of the message.
std::string sapisid_hash(std::string_view scheme, std::string_view value, std::uint64_t time, std::string_view origin,
                         const std::optional<std::string>& user) {
  std::string t = std::to_string(time);
  std::string message;
  if (user) message += *user + " ";
  message += t;
  message += ' ';
  message += value;
  message += ' ';
  message += origin;
  std::string out(scheme);
  out += ' ';
  out += t;
  out += '_';
  out += sha1_hex(message);
  if (user) out += "_u";
  return out;
}

// For a DATASYNC_ID of 111||222 the page id is 111 and the user 222; 111||, ||222 and a plain 111
// give a user only. A half with spaces, control or non-ASCII bytes is dropped, since both values
// can end up in the signing or in a header. A page with neither LOGGED_IN mark leaves that field
// at its default.
PageValues parse_page_values(std::string_view page) {
  PageValues v;
  static const RE2 datasync(R"re("DATASYNC_ID":"([^"]*)")re");
  std::string id;
  if (RE2::PartialMatch(page, datasync, &id) && !id.empty()) {
    auto sep = id.find("||");
    auto usable = [](const std::string& s) -> std::optional<std::string> {
      return header_token(s) ? std::optional<std::string>(s) : std::nullopt;
    };
    if (sep == std::string::npos) {
      v.user = usable(id);
    } else {
      std::string left = id.substr(0, sep), right = id.substr(sep + 2);
      if (!left.empty() && !right.empty()) {
        v.pageId = usable(left);
        v.user = usable(right);
      } else if (right.empty()) {
        if (!left.empty()) v.user = usable(left);
      } else {
        v.user = usable(right);
      }
    }
  }
  if (page.find("\"LOGGED_IN\":true") != std::string_view::npos) v.loggedIn = LoggedIn::yes;
  else if (page.find("\"LOGGED_IN\":false") != std::string_view::npos) v.loggedIn = LoggedIn::no;
  return v;
}

std::optional<PageValues> cached_page_values() {
  std::lock_guard g(page_values_lock);
  return page_values_slot();
}

void clear_page_values() {
  std::lock_guard g(page_values_lock);
  page_values_slot().reset();
}

namespace {

// The lock is not held during the request, so a slow page does not block cached_page_values or
// clear_page_values; two calls at once may both fetch, and the later store stands.
PageValues look_up_page_values(const Cookies& cookies) {
  const SessionCookie* sapisid = find_cookie(cookies, "SAPISID");
  std::string key = sapisid ? sapisid->value : "";
  {
    std::lock_guard g(page_values_lock);
    if (auto& e = page_values_slot(); e && e->key == key) return *e;
  }
  platform::HttpRequest req;
  req.url = web_origin() + "/";
  req.headers = {{"User-Agent", kYoutubeUserAgent}, {"Cookie", cookie_header(cookies)}};
  req.redirect_origin = web_origin();
  platform::HttpResponse r = youtube_agent().perform(req);
  std::string text;
  if (r.outcome == platform::HttpResponse::Outcome::ok && r.status >= 200 && r.status < 300) text = std::move(r.body);
  PageValues v = parse_page_values(text);
  v.key = key;
  // Only a page that arrived is cached. After a failure the caller gets values without ids, and
  // the next call tries again.
  if (!text.empty()) {
    std::lock_guard g(page_values_lock);
    page_values_slot() = v;
  }
  return v;
}

}  // namespace

Headers signed_headers(const Cookies& cookies, const std::string& client_version, std::optional<std::uint64_t> now,
                       const std::optional<PageValues>& values) {
  std::string origin = web_origin();
  Headers h = {{"User-Agent", kYoutubeUserAgent},  {"Content-Type", "application/json"},
               {"X-Origin", origin},               {"Origin", origin},
               {"X-Youtube-Client-Name", "1"},     {"X-Youtube-Client-Version", client_version}};
  if (!has_login_cookie(cookies) || !now) return h;
  const SessionCookie* sapisid = find_cookie(cookies, "SAPISID");
  const SessionCookie* p1 = find_cookie(cookies, "__Secure-1PAPISID");
  const SessionCookie* p3 = find_cookie(cookies, "__Secure-3PAPISID");
  // __Secure-3PAPISID stands in when SAPISID is missing; it is then hashed twice, under
  // SAPISIDHASH here and under its own scheme below.
  const SessionCookie* base = sapisid ? sapisid : p3;
  // Cookie and Authorization are added together or not at all, so cookies never go out in an
  // unsigned request.
  if (!base) return h;
  std::optional<std::string> user = values ? values->user : std::nullopt;
  std::string auth = sapisid_hash("SAPISIDHASH", base->value, *now, origin, user);
  if (p1) auth += " " + sapisid_hash("SAPISID1PHASH", p1->value, *now, origin, user);
  if (p3) auth += " " + sapisid_hash("SAPISID3PHASH", p3->value, *now, origin, user);
  h.emplace_back("Cookie", cookie_header(cookies));
  h.emplace_back("Authorization", auth);
  h.emplace_back("X-Goog-AuthUser", "0");
  h.emplace_back("X-Youtube-Bootstrap-Logged-In", "true");
  if (values && values->pageId) h.emplace_back("X-Goog-PageId", *values->pageId);
  return h;
}

SignedAnswer innertube_post_signed(AppState& app, const Cookies& cookies, const std::string& endpoint, json body) {
  std::string version;
  {
    // The version is copied out so that the lock is free again before any network call.
    std::lock_guard g(app.client_version_lock);
    version = app.client_version;
  }
  if (!body.is_object()) body = json::object();
  // Overwrites a context the caller may have put in the body, which keeps the client version there
  // equal to the one in the headers.
  body["context"] = {{"client", {{"clientName", "WEB"}, {"clientVersion", version}, {"hl", "en"}, {"gl", "US"}}}};
  std::optional<std::uint64_t> now;
  std::optional<PageValues> values;
  const bool signs = has_login_cookie(cookies) &&
                     (find_cookie(cookies, "SAPISID") || find_cookie(cookies, "__Secure-3PAPISID"));
  // The home page is fetched only when a signature is possible. The time is taken after it, so a
  // slow fetch does not age the signature.
  if (signs) {
    values = look_up_page_values(cookies);
    now = unix_now();
  }
  platform::HttpRequest req;
  req.method = "POST";
  req.url = web_origin() + "/youtubei/v1/" + endpoint + "?prettyPrint=false";
  req.headers = signed_headers(cookies, version, now, values);
  req.body = body.dump();
  // Ties redirects to the web origin whenever the session's cookies are on the request.
  for (auto& [name, value] : req.headers)
    if (name == "Cookie") req.redirect_origin = web_origin();
  platform::HttpResponse r = youtube_agent().perform(req);
  SignedAnswer a;
  using Outcome = platform::HttpResponse::Outcome;
  // The order decides the error text: a transport failure comes first, then a status outside 200
  // to 299, such as "HTTP 403", and last a 2xx answer that still did not end well. The body is set
  // only when all three checks pass.
  if (r.outcome == Outcome::transport) {
    a.error = r.error;
  } else if (r.status < 200 || r.status >= 300) {
    a.error = "HTTP " + std::to_string(r.status);
  } else if (r.outcome != Outcome::ok) {
    a.error = r.error;
  } else {
    a.body = platform::utf8_lossy(r.body);
  }
  return a;
}

std::optional<std::string> innertube_post_signed_body(AppState& app, const Cookies& cookies,
                                                      const std::string& endpoint, json body) {
  return innertube_post_signed(app, cookies, endpoint, std::move(body)).body;
}

}  // namespace qm::account
