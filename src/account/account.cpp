/*
 * Finds out which YouTube account the web view is signed in to and logs how each attempt went.
 * Without a login cookie youtube_account returns an empty account at once. Otherwise
 * read_account_direct asks the account menu itself, and if that yields no name or no email,
 * read_account_in_page runs a script in the page and merge_accounts fills the gaps. Both attempts
 * write to one log file under log_lock: the direct one trims the file and adds its line, then the
 * page one appends below it. Answers are searched by key at any depth, so the readers don't depend
 * on the exact nesting.
 */
#include "account/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "account/page_script.h"
#include "feeds/tabs.h"
#include "platform/files.h"
#include "platform/json_read.h"

namespace qm::account {

ojson account_json(const Account& a) {
  ojson v = ojson::object();
  v["signedIn"] = a.signedIn;
  v["name"] = a.name;
  v["handle"] = a.handle;
  v["photo"] = a.photo;
  v["email"] = a.email;
  v["byline"] = a.byline;
  v["premium"] = a.premium;
  return v;
}

// Joins the pieces with nothing between them: [{"text":"Jo"},{"text":"hn"}] gives "John". Entries
// without a text string are skipped.
void append_runs_text(const json& runs, std::string& out) {
  if (!runs.is_array()) return;
  for (const auto& r : runs)
    if (r.is_object()) {
      auto t = r.find("text");
      if (t != r.end() && t->is_string()) out += t->get_ref<const std::string&>();
    }
}

// A simpleText string wins even when it is empty; runs are read only when there is none. Any other
// shape gives an empty text.
std::string json_text(const json& v) {
  if (!v.is_object()) return "";
  auto s = v.find("simpleText");
  if (s != v.end() && s->is_string()) return *s;
  std::string out;
  auto r = v.find("runs");
  if (r != v.end() && r->is_array()) append_runs_text(*r, out);
  return out;
}

// Searches depth first and tests an object's own keys before its children. It returns the object
// that holds the key, not the key's value. The pointer leads into v, so v must outlive it
// unchanged; null means the key is nowhere.
const json* find_object_with_key(const json& v, std::string_view key) {
  if (v.is_object()) {
    if (v.contains(key)) return &v;
    for (const auto& [k, child] : v.items())
      if (const json* f = find_object_with_key(child, key)) return f;
  } else if (v.is_array()) {
    for (const auto& child : v)
      if (const json* f = find_object_with_key(child, key)) return f;
  }
  return nullptr;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// Space is refused too, along with control and non-ASCII bytes, so a key that reaches the log is
// one unbroken word.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}
}  // namespace

// Gathers key names alone, no values, so the log can show the shape of an answer without the
// account's details. The set removes duplicates and keeps the names sorted.
void collect_renderer_keys(const json& v, std::set<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      if (((k.size() >= 8 && ends_with(k, "Renderer")) || ends_with(k, "ViewModel")) && visible_ascii(k)) out.insert(k);
      collect_renderer_keys(child, out);
    }
  } else if (v.is_array()) {
    for (const auto& child : v) collect_renderer_keys(child, out);
  }
}

// Counts UTF-8 characters rather than bytes, so a cut doesn't split a letter: the first two
// characters of "héllo" are the three bytes of "hé".
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. A stray byte counts as one character, so the loop always moves on.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  // A sequence cut off at the end of the text can push i past the size; min brings it back.
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::optional<Account> account_from_menu(const json& answer) {
  const json* header = nullptr;
  auto found = collect_key(answer, "activeAccountHeaderRenderer");
  // The known header is preferred; failing that, any object with an accountName will do.
  if (!found.empty()) header = found.front();
  else header = find_object_with_key(answer, "accountName");
  if (!header) return std::nullopt;
  Account a;
  a.name = header->is_object() && header->contains("accountName") ? json_text((*header)["accountName"]) : "";
  // Without a name the answer counts as unread, which sends youtube_account on to the page.
  if (a.name.empty()) return std::nullopt;
  a.signedIn = true;
  if (const json* holder = find_object_with_key(*header, "thumbnails")) {
    const json& th = (*holder)["thumbnails"];
    // The last picture of the list is used. Each level is checked first, and a list of another
    // shape leaves photo empty.
    if (th.is_array() && !th.empty() && th.back().is_object() && th.back().contains("url") &&
        th.back()["url"].is_string())
      a.photo = th.back()["url"];
  }
  if (header->is_object()) {
    if (header->contains("channelHandle")) a.handle = json_text((*header)["channelHandle"]);
    if (header->contains("email")) a.email = json_text((*header)["email"]);
  }
  // byline and premium are not set here; only the page's answer supplies them.
  return a;
}

// Puts the page's answer into a few fixed words for the log, so the name and email themselves are
// not written. An answer of the wrong shape reads as "signed out".
std::string page_log_word(const std::optional<json>& answer) {
  if (!answer) return "no answer";
  const json& a = *answer;
  // contains has to come before a[k]: reading an absent key from a const json object is undefined.
  auto is_true = [&](const char* k) { return a.is_object() && a.contains(k) && a[k].is_boolean() && a[k].get<bool>(); };
  auto text_of = [&](const char* k) -> std::string {
    return a.is_object() && a.contains(k) && a[k].is_string() ? a[k].get<std::string>() : "";
  };
  if (!is_true("signedIn")) return "signed out";
  if (text_of("name").empty()) return "no name";
  return text_of("email").empty() ? "found, no email" : "found, with email";
}

// Has three outcomes: nothing when the script gave no answer, a signed-out account when signedIn
// isn't true, else the account with whatever fields were readable.
std::optional<Account> account_from_page(const std::optional<json>& answer) {
  if (!answer) return std::nullopt;
  const json& a = *answer;
  Account out;
  if (!(a.is_object() && a.contains("signedIn") && a["signedIn"].is_boolean() && a["signedIn"].get<bool>())) return out;
  out.signedIn = true;
  auto text_of = [&](const char* k) -> std::string {
    // Values come from the page, so each is checked for its type and cut to 200 characters.
    return a.contains(k) && a[k].is_string() ? first_chars(a[k].get_ref<const std::string&>(), 200) : "";
  };
  out.name = text_of("name");
  out.handle = text_of("handle");
  out.email = text_of("email");
  out.byline = text_of("byline");
  out.photo = text_of("photo");
  // rfind from position 0 tests the beginning alone, so a photo under any scheme but https is
  // dropped.
  if (out.photo.rfind("https://", 0) != 0) out.photo.clear();
  out.premium = a.contains("premium") && a["premium"].is_boolean() && a["premium"].get<bool>();
  return out;
}

std::string direct_log_line(std::uint64_t now, const Cookies& cookies, const std::optional<PageValues>& values,
                            const std::string& answer_field, const std::optional<Account>& account,
                            const json& answer) {
  // Only the number of cookies and the names of four known ones are logged, not their values.
  std::string line = std::to_string(now) + " cookies=" + std::to_string(cookies.size()) + " [";
  const char* names[] = {"SAPISID", "__Secure-1PAPISID", "__Secure-3PAPISID", "LOGIN_INFO"};
  for (int i = 0; i < 4; ++i) {
    // A missing cookie still leaves its space: with just the first and last present, three spaces
    // stand between SAPISID and LOGIN_INFO.
    if (i) line += ' ';
    if (find_cookie(cookies, names[i])) line += names[i];
  }
  line += "] page_signed_in=";
  // "unknown" covers both page values that were not cached and values that say neither yes nor no.
  line += !values ? "unknown" : values->loggedIn == LoggedIn::yes ? "yes" : values->loggedIn == LoggedIn::no ? "no" : "unknown";
  line += " session_id=";
  line += !values ? "unknown" : values->user ? "yes" : "no";
  line += " answer=" + answer_field + " account=";
  if (account) {
    line += "found";
  } else {
    // When no account was found, the answer's part names are listed to show what came instead.
    std::set<std::string> keys;
    collect_renderer_keys(answer, keys);
    line += "missing parts=";
    int n = 0;
    for (auto& k : keys) {
      // At most 60 names are written. n counts them and also puts the comma before every name but
      // the first.
      if (n == 60) break;
      if (n++) line += ',';
      line += k;
    }
  }
  // An error text of the request could carry anything: one line, no control bytes.
  for (auto& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  // The line break is added after the control bytes are blanked, or it would become a space as
  // well.
  return line + "\n";
}

// Keeps the last 19 old lines and adds the new one, so 20 remain: of 25 old lines the first 6 go
// (25 - 19). The new line must bring its own line break.
std::string trimmed_log(std::string_view old, std::string_view line) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < old.size()) {
    auto nl = old.find('\n', start);
    if (nl == std::string_view::npos) {
      std::string_view last = old.substr(start);
      if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
      // A last line without a line break is kept. A text that ends in one adds no empty line, as
      // the loop has then reached the end.
      if (!old.substr(start).empty()) lines.push_back(last);
      break;
    }
    std::string_view l = old.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = nl + 1;
  }
  std::size_t from = lines.size() > 19 ? lines.size() - 19 : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  // Added only when old lines were kept, so a new log doesn't begin with a blank line.
  if (from < lines.size()) out += '\n';
  out += line;
  return out;
}

namespace {
// Held across reading and rewriting the log, so two checks at once can't lose each other's lines.
std::mutex log_lock;

std::string read_log(const std::filesystem::path& p) {
  // O_NOFOLLOW refuses a symbolic link in the file's place. Any failure to open, a missing file
  // included, reads as an empty log.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, and what was read so far is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void write_log(const std::filesystem::path& p, const std::string& text) {
  // The mode given here applies only when the file is created; the fchmod below gives an existing
  // file the same owner-only access.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
    // repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}
}  // namespace

// Gives nothing when there is no local data folder; both log writers then return quietly and the
// check goes on.
std::optional<std::filesystem::path> account_log_path() {
  auto local = platform::local_data_dir();
  if (!local) return std::nullopt;
  return *local / "account-check.log";
}

void write_direct_log(const std::string& line) {
  auto p = account_log_path();
  if (!p || !platform::ensure_dir(p->parent_path())) return;
  std::lock_guard g(log_lock);
  write_log(*p, trimmed_log(read_log(*p), line));
}

// Doesn't trim, so the file may pass 20 lines until the next direct attempt cuts it back.
void append_log(const std::string& line) {
  auto p = account_log_path();
  if (!p || !platform::ensure_dir(p->parent_path())) return;
  std::lock_guard g(log_lock);
  write_log(*p, read_log(*p) + line);
}

Account merge_accounts(const std::optional<Account>& direct, const std::optional<Account>& page) {
  if (direct) {
    // A page that says it is signed out doesn't overrule a direct answer that found an account.
    if (!page || !page->signedIn) return *direct;
    Account a = *direct;
    // The first pointer of each pair leads into the copy a, so filling a blank field changes the
    // result and not the inputs.
    for (auto [mine, theirs] : {std::pair{&a.name, &page->name}, std::pair{&a.handle, &page->handle},
                                std::pair{&a.photo, &page->photo}, std::pair{&a.email, &page->email},
                                std::pair{&a.byline, &page->byline}})
      if (mine->empty()) *mine = *theirs;
    a.premium = a.premium || page->premium;
    return a;
  }
  // With no direct answer the page's word stands, even when it says signed out.
  if (page) return *page;
  Account a;
  // Neither way answered, but youtube_account comes here only with a login cookie, so the result
  // is signed in without a name.
  a.signedIn = true;
  return a;
}

std::optional<Account> read_account_direct(AppState& app, const Cookies& cookies) {
  SignedAnswer r = innertube_post_signed(app, cookies, "account/account_menu", json::object());
  json answer = nullptr;
  if (r.body) {
    answer = platform::read_json(*r.body);
    // Text that isn't JSON becomes null, as does a missing body; the reader and the log line both
    // take null and find nothing in it.
    if (answer.is_discarded()) answer = nullptr;
  }
  std::optional<Account> a = account_from_menu(answer);
  // A clock set before 1970 gives a negative count, which is logged as 0.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string field = r.body ? "ok(" + std::to_string(r.body->size()) + " bytes)" : r.error;
  // Logged whether or not an account was found, and before returning, so the page attempt's line
  // follows it.
  write_direct_log(direct_log_line(now < 0 ? 0 : static_cast<std::uint64_t>(now), cookies, cached_page_values(), field,
                                   a, answer));
  return a;
}

std::optional<Account> read_account_in_page() {
  std::optional<json> answer = run_page_script("yt-account", account_script, 25);
  append_log("  in-app page: " + page_log_word(answer) + "\n");
  return account_from_page(answer);
}

Account youtube_account(AppState& app) {
  Cookies cookies = webview_cookies();
  if (!has_login_cookie(cookies)) return Account{};
  std::optional<Account> direct = read_account_direct(app, cookies);
  // A name and an email are enough and spare the page run. A direct answer that lacks the email
  // still goes on to the page.
  if (direct && (!direct->signedIn || (!direct->name.empty() && !direct->email.empty()))) return *direct;
  return merge_accounts(direct, read_account_in_page());
}

// Builds the script that reads the account inside the page. It asks the account menu, then the
// account switcher, each in its own try, so a failure of one keeps what the other found. The email
// is searched for only in the section of the selected account, or in the sole section, so another
// account's address isn't picked up. The keys it returns must match those account_from_page reads.
std::string account_script(const std::string& sentinel) {
  // shared_prefix comes first because the script calls helpers it doesn't define itself, such as
  // cfg, find, text and start.
  return "(function () {\n" + shared_prefix(sentinel) + R"JS(
const looksLikeEmail = (s) => {
  if (typeof s !== 'string' || /\s/.test(s)) return false;
  const at = s.indexOf('@');
  if (at < 1 || s.indexOf('@', at + 1) !== -1) return false;
  const dom = s.slice(at + 1);
  const dot = dom.indexOf('.');
  return dot > 0 && dot < dom.length - 1;
};
const lastUrl = (t) => (t && Array.isArray(t.thumbnails) && t.thumbnails.length && t.thumbnails[t.thumbnails.length - 1]
  && typeof t.thumbnails[t.thumbnails.length - 1].url === 'string') ? t.thumbnails[t.thumbnails.length - 1].url : '';
const texts = (v, out) => {
  if (typeof v === 'string') out.push(v);
  else if (v && typeof v === 'object') for (const k of Object.keys(v)) texts(v[k], out);
  return out;
};
async function task() {
  if (!cfg('LOGGED_IN')) return { signedIn: false };
  let menu = {};
  try {
    const r = await fetch('/youtubei/v1/account/account_menu?prettyPrint=false', {
      method: 'POST', credentials: 'include', headers: await headers(),
      body: JSON.stringify({ context: cfg('INNERTUBE_CONTEXT') }),
    });
    menu = JSON.parse(await r.text());
    if (!menu || typeof menu !== 'object') menu = {};
  } catch (e) { menu = {}; }
  const head = find(menu, 'activeAccountHeaderRenderer') || {};
  let photo = lastUrl(head.accountPhoto);
  if (!photo) { const tb = find(window.ytInitialData, 'topbarMenuButtonRenderer'); photo = lastUrl(tb && tb.avatar); }
  let name = text(head.accountName), handle = text(head.channelHandle), email = text(head.email), byline = '';
  try {
    let t = await (await fetch('/getAccountSwitcherEndpoint', { credentials: 'include' })).text();
    t = t.replace(/^\)\]\}'\s*/, '');
    const sw = JSON.parse(t);
    const sections = findAll(sw, 'accountSectionListRenderer');
    let chosen = null, me = null;
    for (const s of sections) {
      const item = findAll(s, 'accountItem').find(i => i && i.isSelected);
      if (item) { chosen = s; me = item; break; }
    }
    if (!me) me = findAll(sw, 'accountItem')[0] || null;
    const google = find(chosen || sw, 'googleAccountHeaderRenderer') || {};
    if (!email && looksLikeEmail(text(google.email))) email = text(google.email);
    if (!email) {
      const scope = chosen || (sections.length === 1 ? sections[0] : null);
      if (scope) email = texts(scope, []).find(looksLikeEmail) || '';
    }
    if (me) {
      if (!name) name = text(me.accountName);
      if (!handle) handle = text(me.channelHandle);
      if (!photo) photo = lastUrl(me.accountPhoto);
      for (const t of [text(me.accountByline), text(me.accountEmail)]) {
        if (!email && looksLikeEmail(t)) email = t;
        else if (!byline && t && !looksLikeEmail(t) && t !== handle) byline = t;
      }
    }
  } catch (e) {}
  const logo = find(window.ytInitialData, 'topbarLogoRenderer');
  const icon = logo && logo.iconImage && logo.iconImage.iconType;
  const premium = typeof icon === 'string' && icon.includes('PREMIUM');
  return { signedIn: true, name, handle, photo, email, byline, premium };
}
start(task, () => ({ signedIn: true }));
})();
)JS";
}

}  // namespace qm::account
