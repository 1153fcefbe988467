/*
 * Reads YouTube pages and InnerTube replies as text or JSON, turning failed requests into command
 * errors, and limits how many replies are held in memory at once. A read may pass a
 * YoutubeReadPlace, which is taken just before the body arrives and given back by its destructor.
 * The count of places sits in one locked, process-wide record shared by the readers and a
 * background trimmer, which releases memory once reading has gone quiet. Addresses are built from
 * hosts settled on first use.
 */
#include "feeds/youtube_web.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "platform/json_read.h"
#include "platform/runtime.h"

namespace qm {
namespace {

// An unset variable and an empty one both give the fallback. Trailing slashes go because paths are
// appended with their own leading "/": a base ending in "//" loses both.
std::string env_or(const char* (*lookup)(const char*), const char* name, const char* fallback) {
  const char* v = lookup ? lookup(name) : nullptr;
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

const char* getenv_lookup(const char* name) { return std::getenv(name); }

// The order decides which message wins: a reply with status 404 whose body also failed to read is
// reported by its status, not as unreadable. Returns normally only for an ok outcome with a status
// below 400.
void fail_for(const platform::HttpResponse& r) {
  using Outcome = platform::HttpResponse::Outcome;
  if (r.outcome == Outcome::transport) throw command_error("Couldn't reach YouTube. Are you online? (" + r.error + ")");
  if (r.status >= 400) throw command_error("YouTube answered with error " + std::to_string(r.status));
  if (r.outcome != Outcome::ok) throw command_error("Couldn't read YouTube's reply: " + r.error);
}

}  // namespace

YoutubeHosts youtube_hosts_from(const char* (*lookup)(const char* name)) {
  YoutubeHosts h;
  h.web_base = env_or(lookup, "QM_YOUTUBE_WEB_BASE", "https://www.youtube.com");
  h.image_base = env_or(lookup, "QM_YOUTUBE_IMAGE_BASE", "https://i.ytimg.com");
  h.embed_base = env_or(lookup, "QM_YOUTUBE_EMBED_BASE", "https://www.youtube-nocookie.com");
  h.main_domain = env_or(lookup, "QM_YOUTUBE_MAIN_DOMAIN", "youtube.com");
  h.music_domain = env_or(lookup, "QM_YOUTUBE_MUSIC_DOMAIN", "music.youtube.com");
  h.short_domain = env_or(lookup, "QM_YOUTUBE_SHORT_DOMAIN", "youtu.be");
  h.accounts_base = env_or(lookup, "QM_GOOGLE_ACCOUNTS_BASE", "https://accounts.google.com");
  return h;
}

// The static is initialised once, even when threads race here, so changes to the environment after
// the first call have no effect.
const YoutubeHosts& youtube_hosts() {
  static const YoutubeHosts hosts = youtube_hosts_from(getenv_lookup);
  return hosts;
}

std::string youtube_web_url(std::string_view path_and_query) {
  return youtube_hosts().web_base + std::string(path_and_query);
}

std::string youtube_image_url(std::string_view path) { return youtube_hosts().image_base + std::string(path); }

// The "/" right after the base is required: it refuses a longer host name that merely begins with
// the base, and also the bare base without a path.
bool is_youtube_web_url(std::string_view url) {
  const std::string& base = youtube_hosts().web_base;
  return url.size() > base.size() && url.substr(0, base.size()) == base && url[base.size()] == '/';
}

const platform::HttpClient& youtube_agent() {
  static const platform::HttpClient agent(platform::HttpOptions{});
  return agent;
}

namespace {

// The counters and flags are read and written under lock. A waiting read counts in waiting until
// it gets its place, then in taken.
struct Places {
  std::mutex lock;
  std::condition_variable freed;
  std::condition_variable idle;  // the trimmer's
  std::size_t limit = kYoutubeReadPlaces;
  std::size_t taken = 0;
  std::size_t waiting = 0;
  std::size_t peak = 0;
  // Only grows, so the trimmer can tell that a read began during its pause even if that read has
  // already ended.
  std::uint64_t started = 0;  // reads that took a place, ever
  bool trim = true;
  bool trim_pending = false;
};

// Never destroyed: the trimmer waits on it until the process ends.
Places& places() {
  static Places* p = new Places;
  return *p;
}

// How long no read may start before a burst counts as over.
constexpr std::chrono::seconds kQuietAfterBurst{1};

// Once a burst of reads is over, the memory its pages used goes back to the
// system. Trimming walks every arena, so it runs once per burst, not per read.
void trimmer() {
  Places& p = places();
  std::unique_lock g(p.lock);
  for (;;) {
    // Testing trim_pending here means a request made before this thread first waits is not lost.
    p.idle.wait(g, [&] { return p.trim_pending && p.taken == 0 && p.waiting == 0; });
    std::uint64_t seen = p.started;
    // A read that starts within the second sends the loop back with trim_pending still set, so the
    // trim is postponed until that burst ends too.
    if (p.idle.wait_for(g, kQuietAfterBurst, [&] { return p.started != seen; })) continue;
    // Cleared before unlocking: a burst that ends while memory is being released sets it again and
    // gets its own trim.
    p.trim_pending = false;
    // Releasing memory can be slow, so reads may take and return places meanwhile.
    g.unlock();
    release_page_parsers();
    platform::release_body_buffers();
    platform::return_free_memory();
    g.lock();
  }
}

}  // namespace

void YoutubeReadPlace::take() {
  if (held_) return;
  Places& p = places();
  {
    std::unique_lock g(p.lock);
    ++p.waiting;
    p.freed.wait(g, [&] { return p.limit == 0 || p.taken < p.limit; });
    --p.waiting;
    ++p.taken;
    ++p.started;
    p.peak = std::max(p.peak, p.taken);
  }
  // Wakes the trimmer out of its quiet second so that it notices the new read.
  p.idle.notify_all();
  held_ = true;
}

YoutubeReadPlace::~YoutubeReadPlace() {
  if (!held_) return;
  Places& p = places();
  bool last = false;
  {
    std::lock_guard g(p.lock);
    --p.taken;
    // A waiting read means the burst goes on, so no trim is asked for even when taken reaches 0.
    last = p.taken == 0 && p.waiting == 0 && p.trim;
    if (last) p.trim_pending = true;
  }
  p.freed.notify_one();
  if (last) {
    // The trimmer thread is created only when the first burst ends with trimming on, and once per
    // process.
    static std::once_flag started;
    std::call_once(started, [] { std::thread(trimmer).detach(); });
    p.idle.notify_all();
  }
}

// Lowering the limit takes no place away: with 10 taken and a new limit of 4, waiting reads go on
// only once taken falls to 3. Raising it can admit several at once, hence notify_all.
void set_youtube_read_places(std::size_t n) {
  Places& p = places();
  {
    std::lock_guard g(p.lock);
    p.limit = n;
  }
  p.freed.notify_all();
}

void set_trim_after_reads(bool trim) {
  std::lock_guard g(places().lock);
  places().trim = trim;
}

std::size_t youtube_reads_now() {
  std::lock_guard g(places().lock);
  return places().taken;
}

std::size_t youtube_reads_waiting() {
  std::lock_guard g(places().lock);
  return places().waiting;
}

std::size_t take_youtube_reads_peak() {
  std::lock_guard g(places().lock);
  std::size_t peak = places().peak;
  // Restarts from the reads still running: with a peak of 7 and 3 now taken, this call answers 7
  // and the next answers at least 3.
  places().peak = places().taken;
  return peak;
}

std::string utf8_text(std::string&& body) {
  if (simdjson::validate_utf8(body.data(), body.size())) return std::move(body);
  return platform::utf8_lossy(body);
}

std::string youtube_get(const std::string& url) { return youtube_get(youtube_agent(), url); }

std::string youtube_get(const std::string& url, YoutubeReadPlace& place) {
  platform::HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", kYoutubeUserAgent},
                 {"Accept-Language", kYoutubeAcceptLanguage},
                 {"Cookie", kYoutubeCookie}};
  // The place stays with the caller after this returns or throws, so it also covers parsing the
  // text.
  req.before_body = [&place] { place.take(); };
  platform::HttpResponse r = youtube_agent().perform(req);
  fail_for(r);
  return utf8_text(std::move(r.body));
}

std::string youtube_get(const platform::HttpClient& agent, const std::string& url) {
  platform::HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", kYoutubeUserAgent},
                 {"Accept-Language", kYoutubeAcceptLanguage},
                 {"Cookie", kYoutubeCookie}};
  platform::HttpResponse r = agent.perform(req);
  fail_for(r);
  return utf8_text(std::move(r.body));
}

json innertube_post(AppState& app, const std::string& endpoint, json body, const std::string& hl) {
  return innertube_post(youtube_agent(), app, endpoint, std::move(body), hl);
}

std::string innertube_text(const platform::HttpClient& agent, AppState& app, const std::string& endpoint, json body,
                           const std::string& hl, YoutubeReadPlace* place) {
  std::string version;
  {
    // Held only for the copy, so no other user of the version waits on the network.
    std::lock_guard<std::mutex> g(app.client_version_lock);
    version = app.client_version;
  }
  // Anything but an object, null included, is replaced by an empty one, since the context needs a
  // member to go in.
  if (!body.is_object()) body = json::object();
  body["context"] = json{{"client", json{{"clientName", "WEB"}, {"clientVersion", version}, {"hl", hl}, {"gl", "US"}}}};

  platform::HttpRequest req;
  req.method = "POST";
  req.url = youtube_web_url("/youtubei/v1/" + platform::url_encode(endpoint) + "?prettyPrint=false");
  req.headers = {{"User-Agent", kYoutubeUserAgent}, {"Content-Type", "application/json"}};
  // The replace handler writes U+FFFD for invalid UTF-8 in strings, where the default would throw.
  req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  if (place) req.before_body = [place] { place->take(); };
  platform::HttpResponse r = agent.perform(req);
  fail_for(r);
  return utf8_text(std::move(r.body));
}

json innertube_post(const platform::HttpClient& agent, AppState& app, const std::string& endpoint, json body,
                    const std::string& hl) {
  std::string text = innertube_text(agent, app, endpoint, std::move(body), hl);
  // Deeper than any reply the readers take: the same answer as for no JSON at all.
  json parsed = platform::read_json(text);
  if (parsed.is_discarded()) throw command_error("YouTube sent something unexpected.");
  return parsed;
}

bool parse_reply(PageJson& doc, std::string& text) {
  // Padding of white space after the reply lets the reader work on the text where it lies.
  std::size_t size = text.size();
  // The length is saved first so the padding is not parsed as part of the reply. Appending may
  // move the buffer, so the view is made afterwards.
  text.append(simdjson::SIMDJSON_PADDING, ' ');
  return doc.parse(std::string_view(text.data(), size), simdjson::SIMDJSON_PADDING);
}

namespace {

// simpleText wins when both forms are present. Runs are joined with nothing between them: "1.2M"
// and " views" give "1.2M views". A run without a text string adds nothing.
template <class N>
std::string text_of_renderer(N value) {
  if (!value.is_object()) return "";
  N simple = value.member("simpleText");
  if (simple.is_string()) return std::string(simple.text());
  N runs = value.member("runs");
  if (!runs.is_array()) return "";
  std::string out;
  runs.for_each([&](N run) {
    N text = run.member("text");
    if (text.is_string()) out += text.text();
  });
  return out;
}

}  // namespace

std::string renderer_text(const json& value) { return text_of_renderer(TreeNode(value)); }
std::string renderer_text(PageNode value) { return text_of_renderer(value); }
std::string renderer_text(TreeNode value) { return text_of_renderer(value); }

}  // namespace qm
