// The YouTube session: the shared web profile's cookies for YouTube, the
// signed-in test, the Cookie header, the authorization value of a signed
// request, the signed POST to YouTube's web client interface and the cache of
// the home page's values it needs. Cookie values go nowhere but to YouTube
// and into the downloader's cookies file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "platform/invocation.h"

namespace qm::account {

struct SessionCookie {
  std::string name, value;
  std::optional<std::string> domain, path;
  std::optional<std::int64_t> expires;  // Unix seconds; none: a session cookie
  std::optional<bool> secure, http_only;
  std::optional<std::string> same_site;  // "strict", "lax", "none"
  std::optional<bool> partitioned;
};
using Cookies = std::vector<SessionCookie>;

// YouTube's web origin ("https://www.youtube.com", no slash), its web host
// without port ("www.youtube.com") and the site domain (the web host without
// its first label: "youtube.com").
std::string web_origin();
std::string web_host();
std::string site_domain();
// The host of an address, lower-cased, without port or user part ("" when none).
std::string host_of(std::string_view url);

// The cookies of the web view `main` for the web origin, one per name.
// Waits for the main thread (at most 10 s); empty on any failure and on the main thread.
Cookies webview_cookies();
// One cookie per name, in first-seen places; a later one of a name replaces
// the kept one only with a strictly higher rank.
Cookies dedupe_cookies(const std::vector<SessionCookie>& in, std::string_view site);
int cookie_rank(const SessionCookie& c, std::string_view site);

bool has_login_cookie(const Cookies& cookies);
// A cookie whose name, value, domain or path holds a control byte never
// leaves the store: not into a header, not into a file.
bool is_clean_cookie(const SessionCookie& c);
// "name=value; name=value", clean cookies only, in list order.
std::string cookie_header(const Cookies& cookies);
// First cookie of that exact name.
const SessionCookie* find_cookie(const Cookies& cookies, std::string_view name);

// "{scheme} {time}_{sha1 hex}" (+ "_u" with a user); the message is
// "[user ]time value origin".
std::string sapisid_hash(std::string_view scheme, std::string_view value, std::uint64_t time, std::string_view origin,
                         const std::optional<std::string>& user);
// Lower-case hex SHA-1 of the bytes.
std::string sha1_hex(std::string_view bytes);

// The home page's values, kept for one SAPISID value.
enum class LoggedIn { yes, no, unknown };
struct PageValues {
  std::string key;  // the SAPISID value they were read with ("" when none)
  std::optional<std::string> pageId;
  std::optional<std::string> user;
  LoggedIn loggedIn = LoggedIn::unknown;
};
// Reads DATASYNC_ID and LOGGED_IN from the home page's text (key left empty).
PageValues parse_page_values(std::string_view page);
// The cache's entry as it stands (none while empty).
std::optional<PageValues> cached_page_values();
void clear_page_values();  // for tests

// The headers of a signed POST, in order, for the given cookies, time and page
// values (those last are read only when the session has a base value).
using Headers = std::vector<std::pair<std::string, std::string>>;
Headers signed_headers(const Cookies& cookies, const std::string& client_version, std::optional<std::uint64_t> now,
                       const std::optional<PageValues>& values);

struct SignedAnswer {
  std::optional<std::string> body;  // the reply's text on success
  std::string error;                // one line otherwise
};
// POST of body (its `context` replaced by the web client's) to
// {origin}/youtubei/v1/{endpoint}?prettyPrint=false, signed when the session can be.
SignedAnswer innertube_post_signed(AppState& app, const Cookies& cookies, const std::string& endpoint, json body);
// The same without the error text.
std::optional<std::string> innertube_post_signed_body(AppState& app, const Cookies& cookies,
                                                      const std::string& endpoint, json body);

}  // namespace qm::account
