// The converter's rules against what WebKit does with them. A table of declarative
// rules and requests, each with what the rule means (Chrome's declarativeNetRequest)
// and what WebKit must do with its converted form; the requests are made for real by
// pages laid out as the app's are (the app's page on top, YouTube's player frame in
// it, a frame of another site inside that) in a web view under a private X server.
// Every page and request goes through a proxy on 127.0.0.1 that logs what reached it,
// so a request WebKit blocked never arrives and one it upgraded arrives as a tunnel
// to port 443.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adblock/adblock.h"
#include "fakes/temp_tree.h"
#include "platform/content_filters.h"

using nlohmann::json;
using namespace qm::adblock;

namespace {

enum class Got { pass, block, upgrade };
const char* name_of(Got g) { return g == Got::pass ? "pass" : g == Got::block ? "block" : "upgrade"; }

// One request of the table: where it is made from and what should become of it.
struct Request {
  std::string url;   // without the query: "?r=<n>" is added to tell requests apart
  std::string from;  // "app" (the top page), "youtube" (the player frame), "own" (a frame of the request's host in it)
  Got meaning;       // what the declarative rule does with it
  Got webkit;        // what WebKit does with the converted rule: the same, or less
};
struct Row {
  std::string what;
  std::vector<json> rules;
  bool kept;  // whether every rule of the row converts
  std::vector<Request> requests;
};

json block(json cond, int priority = 1) {
  return {{"id", 1}, {"priority", priority}, {"action", {{"type", "block"}}}, {"condition", std::move(cond)}};
}
json allow(json cond, int priority) {
  return {{"id", 1}, {"priority", priority}, {"action", {{"type", "allow"}}}, {"condition", std::move(cond)}};
}
json upgrade(json cond) { return {{"id", 1}, {"action", {{"type", "upgradeScheme"}}}, {"condition", std::move(cond)}}; }
const json kXhr = json::array({"xmlhttprequest"});

std::vector<Row> table() {
  const Got P = Got::pass, B = Got::block, U = Got::upgrade;
  return {
      // Third party to the requesting frame.
      {"a urlFilter of a host, third-party",
       {block({{"urlFilter", "||ads1.test^"}, {"domainType", "thirdParty"}, {"resourceTypes", kXhr}})},
       true,
       {{"http://ads1.test/a", "youtube", B, B},
        {"http://sub.ads1.test/a", "youtube", B, B},
        {"http://ads1.test/b", "own", P, P},  // first-party to a frame of that host
        {"http://ads1.test/c", "app", B, P},  // only YouTube's frame is looked after: less, never more
        {"http://ads1.test.evil/a", "youtube", P, P}}},
      {"a third-party rule on YouTube's own site never meets YouTube's frame",
       {block({{"urlFilter", "||youtube.com/api/stats/ads^"}, {"domainType", "thirdParty"}, {"resourceTypes", kXhr}})},
       false,
       {{"http://www.youtube.com/api/stats/ads", "youtube", P, P}}},
      {"a third-party rule without a host",
       {block({{"urlFilter", "/adx/"}, {"domainType", "thirdParty"}, {"resourceTypes", kXhr}})},
       false,
       {{"http://ads3.test/adx/", "youtube", B, P}}},
      {"request domains, third-party, one of them YouTube's",
       {block({{"requestDomains", {"ads4.test", "youtube.com"}}, {"domainType", "thirdParty"}, {"resourceTypes", kXhr}})},
       true,
       {{"http://ads4.test/x", "youtube", B, B},
        {"http://www.youtube.com/x4", "youtube", P, P},
        {"http://ads4.test/y", "own", P, P}}},
      // First party to the requesting frame.
      {"a first-party rule on YouTube's site",
       {block({{"urlFilter", "||youtube.com/pagead^"}, {"domainType", "firstParty"}, {"resourceTypes", kXhr}})},
       true,
       {{"http://www.youtube.com/pagead", "youtube", B, B},
        {"http://www.youtube.com/pagead/x", "youtube", B, B},
        {"http://www.youtube.com/pagead", "app", P, P}}},
      {"a first-party rule off YouTube's site never meets YouTube's frame",
       {block({{"urlFilter", "||ads6.test^"}, {"domainType", "firstParty"}, {"resourceTypes", kXhr}})},
       false,
       {{"http://ads6.test/x", "youtube", P, P}, {"http://ads6.test/y", "own", B, P}}},
      {"an allow rule, third-party, over a block",
       {block({{"urlFilter", "||ads7.test^"}, {"resourceTypes", kXhr}}),
        allow({{"urlFilter", "||ads7.test/ok^"}, {"domainType", "thirdParty"}, {"resourceTypes", kXhr}}, 2)},
       true,
       {{"http://ads7.test/ok", "youtube", P, P},
        {"http://ads7.test/no", "youtube", B, B},
        {"http://ads7.test/ok", "app", P, P}}},
      // Escapes WebKit lacks, as classes.
      {"\\d", {block({{"regexFilter", "^http://ads8\\.test/\\d+/x"}})}, true,
       {{"http://ads8.test/123/x", "youtube", B, B}, {"http://ads8.test/abc/x", "youtube", P, P},
        {"http://ads8.test/123/x", "app", B, B}}},
      {"\\w", {block({{"regexFilter", "^http://ads9\\.test/\\w+\\.js"}})}, true,
       {{"http://ads9.test/ad_1.js", "youtube", B, B}, {"http://ads9.test/-.js", "youtube", P, P}}},
      {"\\d inside a class", {block({{"regexFilter", "^http://ads10\\.test/p[\\d.]+q"}})}, true,
       {{"http://ads10.test/p1.2q", "youtube", B, B}, {"http://ads10.test/pxq", "youtube", P, P}}},
      {"\\D", {block({{"regexFilter", "ads11\\.test/\\D\\D/"}})}, true,
       {{"http://ads11.test/ab/", "youtube", B, B}, {"http://ads11.test/12/", "youtube", P, P}}},
      {"\\s", {block({{"regexFilter", "ads12\\.test/a\\s?b"}})}, true,
       {{"http://ads12.test/ab", "youtube", B, B}, {"http://ads12.test/a%20b", "youtube", P, P}}},
      {"\\W and \\S", {block({{"regexFilter", "ads13\\.test/\\W\\S"}})}, true,
       {{"http://ads13.test/-x", "youtube", B, B}, {"http://ads13.test/xx", "youtube", P, P}}},
      {"a group without capture", {block({{"regexFilter", "^http://ads14\\.test/(?:foo)+bar"}})}, true,
       {{"http://ads14.test/foofoobar", "youtube", B, B}, {"http://ads14.test/bar", "youtube", P, P}}},
      {"alternation has no form", {block({{"regexFilter", "ads15\\.test/(a|b)"}})}, false,
       {{"http://ads15.test/a", "youtube", B, P}}},
      {"counted repetition has no form", {block({{"regexFilter", "ads16\\.test/a{2}"}})}, false,
       {{"http://ads16.test/aa", "youtube", B, P}}},
      {"a word boundary has no form", {block({{"regexFilter", "\\bads17\\b"}})}, false,
       {{"http://ads17.test/", "youtube", B, P}}},
      // Upgrades: WebKit upgrades a request on the scheme's own port only.
      {"upgradeScheme", {upgrade({{"requestDomains", {"up18.test"}}})}, true,
       {{"http://up18.test/u", "youtube", U, U}, {"http://up18b.test/u", "youtube", P, P}}},
      {"upgradeScheme on another port", {upgrade({{"requestDomains", {"up19.test"}}})}, true,
       {{"http://up19.test:8080/u", "youtube", U, P}}},
      {"upgradeScheme from the app's page", {upgrade({{"urlFilter", "|http://up20.test/"}})}, true,
       {{"http://up20.test/u", "app", U, U}}},
      // A plain rule, everywhere.
      {"a host's rule", {block({{"urlFilter", "||ads21.test^"}, {"resourceTypes", kXhr}})}, true,
       {{"http://ads21.test/x", "youtube", B, B}, {"http://ads21.test/y", "app", B, B}, {"http://ads21.test/z", "own", B, B}}},
  };
}

// ---- a private X server -----------------------------------------------------------

struct Display {
  pid_t pid = -1;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }
  ~Display() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// ---- the proxy: every page and request, logged ------------------------------------

class Proxy {
 public:
  struct Seen {
    std::string method, target;
  };
  explicit Proxy(std::map<std::string, std::pair<std::string, std::string>> pages) : pages_(std::move(pages)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 64);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([this, c] { serve(c); }).detach();
      }
    });
  }
  ~Proxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<Seen> log() {
    std::lock_guard g(m_);
    return log_;
  }

 private:
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    std::string target = line.size() > method.size() + 1 ? line.substr(method.size() + 1) : "";
    target = target.substr(0, target.find(' '));
    {
      std::lock_guard g(m_);
      log_.push_back({method, target});
    }
    std::string answer;
    if (method == "CONNECT") {
      answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      std::string key = target.substr(0, target.find('?'));
      auto it = pages_.find(key);
      std::string body = it != pages_.end() ? it->second.first : "ok";
      std::string type = it != pages_.end() ? it->second.second : "text/plain";
      answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    }
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
  }

  std::map<std::string, std::pair<std::string, std::string>> pages_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<Seen> log_;
};

std::string host_of(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  return rest.substr(0, rest.find('/'));
}

// The script of a page that makes its share of the requests, then says so.
std::string page_script(const json& urls, const std::string& done, const json& own_frames = json::array()) {
  return "<!doctype html><script>(async () => {\n"
         "  const urls = " + urls.dump() + ";\n"
         "  await Promise.all(urls.map((u) => fetch(u, {mode: 'no-cors', cache: 'no-store'}).catch(() => 0)));\n"
         "  for (const f of " + own_frames.dump() + ") {\n"
         "    const i = document.createElement('iframe'); i.src = f; document.body.append(i);\n"
         "  }\n"
         "  fetch('" + done + "', {mode: 'no-cors'}).catch(() => 0);\n"
         "})();</script><body></body>";
}

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20000);
  }
  return true;
}

}  // namespace

TEST(WebKitRules, EachRuleDoesInWebKitWhatItMeansOrLessNeverMore) {
  Display x;
  ASSERT_TRUE(x.start()) << "no Xvfb";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto rows = table();

  // The rules, converted as the package's are, and each row's converted share looked at.
  json all = json::array();
  int id = 1;
  for (const Row& row : rows) {
    Converted one = convert_rules({json(row.rules)});
    EXPECT_EQ(one.kept == row.rules.size(), row.kept) << row.what << ": " << one.summary();
    for (json r : row.rules) {
      r["id"] = id++;
      all.push_back(r);
    }
  }
  Converted c = convert_rules({all});
  ASSERT_FALSE(c.lists.empty());

  // The pages, and which request each frame makes.
  json app_urls = json::array(), youtube_urls = json::array(), own_frames = json::array();
  std::map<std::string, std::pair<std::string, std::string>> pages;
  std::vector<std::string> tokens;
  int own = 0;
  for (const Row& row : rows) {
    for (const Request& q : row.requests) {
      const std::string token = std::to_string(tokens.size());
      tokens.push_back(token);
      const std::string url = q.url + "?r=" + token;
      if (q.from == "app") app_urls.push_back(url);
      if (q.from == "youtube") youtube_urls.push_back(url);
      if (q.from == "own") {
        const std::string frame = "http://" + host_of(q.url) + "/own-frame-" + token;
        own_frames.push_back(frame);
        pages[frame] = {page_script(json::array({url}), "http://done.test/own-" + token), "text/html"};
        ++own;
      }
    }
  }
  pages["http://app.test/top.html"] = {
      page_script(app_urls, "http://done.test/app") + "<iframe src='http://www.youtube.com/embed/frame'></iframe>",
      "text/html"};
  pages["http://www.youtube.com/embed/frame"] = {page_script(youtube_urls, "http://done.test/youtube", own_frames),
                                                 "text/html"};
  Proxy proxy(pages);

  // The filters, compiled and put in force as the app does it.
  qm::test::TempTree store;
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    std::optional<std::optional<std::string>> compiled;
    const std::string lid = "table-" + std::to_string(i);
    qm::platform::filter_compile(store.root(), lid, c.lists[i].dump(), [&](std::optional<std::string> e) { compiled = e; });
    ASSERT_TRUE(wait_for([&] { return compiled.has_value(); }, std::chrono::seconds(120)));
    ASSERT_EQ(*compiled, std::nullopt) << c.lists[i].dump(1);
    qm::platform::filter_apply(lid, true);
  }
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(ctx),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  qm::platform::attach_active_filters(ucm);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "http://app.test/top.html");

  // Every frame says it is done once its requests have settled.
  auto done_count = [&] {
    int n = 0;
    for (const auto& s : proxy.log())
      if (s.target.rfind("http://done.test/", 0) == 0) ++n;
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return done_count() == 2 + own; }, std::chrono::seconds(120)))
      << "frames done: " << done_count() << " of " << 2 + own;

  const auto log = proxy.log();
  std::size_t t = 0;
  for (const Row& row : rows) {
    for (const Request& q : row.requests) {
      const std::string token = tokens[t++];
      const std::string url = q.url + "?r=" + token;
      bool got = false, tunnel = false;
      for (const auto& s : log) {
        if (s.method == "GET" && s.target == url) got = true;
        if (s.method == "CONNECT" && s.target == host_of(q.url) + ":443") tunnel = true;
      }
      const Got seen = got ? Got::pass : tunnel ? Got::upgrade : Got::block;
      const std::string what = row.what + ": " + q.url + " from " + q.from;
      EXPECT_EQ(name_of(seen), std::string(name_of(q.webkit))) << what;
      // Never more than the rule means: what it lets through passes, what it only upgrades is not blocked.
      if (q.meaning == Got::pass) {
        EXPECT_EQ(seen, Got::pass) << what;
      }
      if (q.meaning == Got::upgrade) {
        EXPECT_NE(seen, Got::block) << what;
      }
    }
  }
  if (::testing::Test::HasFailure())
    for (const auto& s : log) std::printf("proxy saw: %s %s\n", s.method.c_str(), s.target.c_str());
  gtk_widget_destroy(window);
  g_object_unref(ucm);
  g_object_unref(ctx);
}
