/*
 * Runs a script inside a hidden YouTube window and brings its result back as JSON. run_page_script
 * makes a fresh token, builds the script around the sentinel address for it and opens the window;
 * the script puts its result in the query of that address and navigates there. The navigation
 * handler checks the address with match_sentinel, takes the text out with answer_of and fulfils a
 * promise, on which the calling thread waits until the timeout. The window is destroyed before the
 * answer is parsed, whether or not one came.
 */
#include "account/page_script.h"


#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "account/session.h"
#include "platform/app.h"
#include "platform/json_read.h"

namespace qm::account {
namespace {

// run_page_script holds this for its whole run, the wait included, so a second caller queues until
// the first has its answer or times out.
std::mutex& script_lock() {
  static std::mutex m;
  return m;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %2B to 2 * 16 + 11 = 43, a plus sign, and a bare + to a space. An escape that is cut
// short or has a non-hex digit is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Shared between the waiting call and the navigation handler, so it stays alive for whichever of
// them ends last. The handler swaps the sender out under the lock: a second navigation to the
// sentinel finds it empty, where setting the same promise twice would throw.
struct Slot {
  std::mutex m;
  std::optional<std::promise<std::string>> sender;
};

}  // namespace

std::string sentinel_address(std::string_view token) {
  return std::string("https://") + kSentinelHost + "/" + std::string(token);
}

// For ?a=1&d=%7B%7D#x the fragment is cut off, the pair a=1 is skipped and the answer is {}. A d
// without an equals sign counts as found and gives an empty answer.
std::string answer_of(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (percent_decode(key) == "d") return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

SentinelMatch match_sentinel(std::string_view url, std::string_view token) {
  if (host_of(url) != kSentinelHost) return SentinelMatch::other;
  std::string want = sentinel_address(token);
  // An empty token would make the wanted address a prefix of every sentinel address, so it never
  // matches. The check on the rest does the same for longer tokens: with token ab, a path of /abc
  // is foreign, while /ab?d=1 is the answer.
  if (token.empty() || url.substr(0, want.size()) != want) return SentinelMatch::foreign;
  std::string_view rest = url.substr(want.size());
  if (!rest.empty() && rest.front() != '?' && rest.front() != '#') return SentinelMatch::foreign;
  return SentinelMatch::answer;
}

// Invalid UTF-8 is replaced rather than thrown on, so making a script does not fail over a bad
// byte in its input.
std::string js_value(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

std::optional<json> run_page_script(const std::string& label,
                                    const std::function<std::string(const std::string& sentinel)>& script,
                                    int seconds) {
  std::lock_guard run(script_lock());
  std::string token = random_token();
  if (token.empty()) return std::nullopt;
  auto slot = std::make_shared<Slot>();
  std::future<std::string> answer = slot->sender.emplace().get_future();
  platform::WindowOptions o;
  o.label = label;
  o.page = web_origin() + "/";
  o.title = "YouTube";
  o.visible = false;
  o.skip_taskbar = true;
  o.focus = false;
  o.init_scripts.push_back({script(sentinel_address(token)), false});
  // Returning true cancels the navigation and false lets it go ahead, so ordinary page loads pass
  // untouched.
  o.on_navigate = [slot, token](const std::string& uri) {
    switch (match_sentinel(uri, token)) {
      case SentinelMatch::other:
        return false;
      case SentinelMatch::foreign:
        return true;  // never loaded, never an answer
      case SentinelMatch::answer:
        break;
    }
    std::optional<std::promise<std::string>> sender;
    {
      std::lock_guard g(slot->m);
      sender.swap(slot->sender);
    }
    if (sender) sender->set_value(answer_of(uri));
    return true;
  };
  platform::Window* built = nullptr;
  platform::run_on_main_sync([&] {
    if (platform::Window* old = platform::find_window(label)) platform::destroy(old);
    built = platform::create_window(o);
  });
  if (!built) return std::nullopt;
  bool got = answer.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  platform::run_on_main_sync([&] {
    // Looked up again by label, as the window may be gone after the wait; comparing with built
    // leaves a different window under the same label alone.
    if (platform::Window* w = platform::find_window(label); w && w == built) platform::destroy(w);
  });
  if (!got) return std::nullopt;
  // A script that sends null yields a JSON null here, which is a value; nullopt is kept for a run
  // that gave no usable answer.
  json v = platform::read_json(answer.get());
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string shared_prefix(const std::string& sentinel) {
  std::string s = "const SENTINEL = " + js_value(sentinel) + ";\nconst WEB_ORIGIN = " + js_value(web_origin()) +
                  ";\nconst WEB_AUTHORITY = " + js_value(web_origin().substr(web_origin().find("://") + 3)) + ";\n";
  // The guard stops the script in subframes and on other origins. A task is handed to start, which
  // waits for the page's load event and 400 ms more, runs it once and sends its result, or what
  // onError makes of a throw. send turns undefined into null, because JSON.stringify would
  // otherwise give no JSON text. find stops at the first hit, while findAll also searches inside
  // the hits.
  s += R"JS(
if (location.protocol + '//' + location.host !== WEB_ORIGIN || window.top !== window) return;
const own = (v, k) => Object.prototype.hasOwnProperty.call(v, k);
function send(o) {
  location.href = SENTINEL + '?d=' + encodeURIComponent(JSON.stringify(o === undefined ? null : o));
}
function find(v, key) {
  if (!v || typeof v !== 'object') return undefined;
  if (own(v, key)) return v[key];
  for (const k of Object.keys(v)) {
    const r = find(v[k], key);
    if (r) return r;
  }
  return undefined;
}
function findAll(v, key, out) {
  out = out || [];
  if (!v || typeof v !== 'object') return out;
  if (own(v, key)) out.push(v[key]);
  for (const k of Object.keys(v)) findAll(v[k], key, out);
  return out;
}
function text(t) {
  if (!t || typeof t !== 'object') return '';
  if (typeof t.simpleText === 'string') return t.simpleText;
  if (Array.isArray(t.runs)) return t.runs.map(r => (r && typeof r.text === 'string' ? r.text : '')).join('');
  return '';
}
async function sha1(s) {
  const d = await crypto.subtle.digest('SHA-1', new TextEncoder().encode(s));
  return Array.from(new Uint8Array(d)).map(b => b.toString(16).padStart(2, '0')).join('');
}
function cfg(k) {
  const c = window.ytcfg;
  if (!c) return undefined;
  if (typeof c.get === 'function') return c.get(k);
  return c.data_ ? c.data_[k] : undefined;
}
function cookie(n) {
  for (const e of String(document.cookie || '').split('; ')) if (e.startsWith(n + '=')) return e.slice(n.length + 1);
  return undefined;
}
async function headers() {
  const ds = String(cfg('DATASYNC_ID') || '').split('||');
  const user = ds.length > 1 && ds[1] ? ds[1] : (ds[0] || null);
  const time = Math.floor(Date.now() / 1000);
  const origin = location.origin;
  const hash = async (scheme, v) => {
    const msg = (user ? user + ' ' : '') + time + ' ' + v + ' ' + origin;
    return scheme + ' ' + time + '_' + (await sha1(msg)) + (user ? '_u' : '');
  };
  const base = cookie('SAPISID') || cookie('__Secure-3PAPISID');
  const parts = [];
  if (base) parts.push(await hash('SAPISIDHASH', base));
  if (cookie('__Secure-1PAPISID')) parts.push(await hash('SAPISID1PHASH', cookie('__Secure-1PAPISID')));
  if (cookie('__Secure-3PAPISID')) parts.push(await hash('SAPISID3PHASH', cookie('__Secure-3PAPISID')));
  const h = {
    'Content-Type': 'application/json',
    'X-Origin': origin,
    'X-Goog-AuthUser': String(cfg('SESSION_INDEX') ?? 0),
    'X-Youtube-Client-Name': '1',
    'X-Youtube-Client-Version': String(cfg('INNERTUBE_CLIENT_VERSION') || ''),
  };
  if (parts.length) h.Authorization = parts.join(' ');
  const page = cfg('DELEGATED_SESSION_ID');
  if (page) h['X-Goog-PageId'] = String(page);
  return h;
}
// strict: null unless the answer is a success in JSON (for calls that change something).
async function api(endpoint, body, strict) {
  const r = await fetch('/youtubei/v1/' + endpoint + '?prettyPrint=false', {
    method: 'POST', credentials: 'include', headers: await headers(),
    body: JSON.stringify(Object.assign({ context: cfg('INNERTUBE_CONTEXT') }, body || {})),
  });
  const t = await r.text();
  let v;
  try { v = JSON.parse(t); } catch (e) { v = undefined; }
  if (strict) return r.ok && v && typeof v === 'object' ? v : null;
  return v && typeof v === 'object' ? v : {};
}
function start(task, onError) {
  let begun = false;
  const go = () => {
    if (begun) return;
    begun = true;
    setTimeout(async () => {
      let r;
      try { r = await task(); } catch (e) { r = onError(e); }
      send(r);
    }, 400);
  };
  if (document.readyState === 'complete') go();
  else window.addEventListener('load', go, { once: true });
}
)JS";
  return s;
}

}  // namespace qm::account
