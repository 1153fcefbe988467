/*
 * Checks YouTube fetching and the HTTP client beneath it, mostly against the loopback server that
 * web() hands out. A typical test registers a route whose lambda builds the reply, requests
 * url(path), and compares the body, the error sentence caught by error_of, or the request the
 * server logged. The server, its log and the client's buffer pool are shared by the whole program,
 * so tests use paths of their own, clear the log before counting requests and empty the pool
 * before counting buffers. A few tests need no server and run text helpers over tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "feeds/youtube_web.h"
#include "web_env.h"

namespace qm {
namespace {

using fakes::Request;
using fakes::Response;

// Builds on the same host value the fetching code reads, so the request lands on the fake server
// whatever port it got.
std::string url(const std::string& path) { return youtube_hosts().web_base + path; }

// Turns a thrown CommandError into its sentence so that tests can compare plain strings. An
// exception of another type passes through and fails the calling test, and a call that throws
// nothing gives a marker that matches no expected sentence.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    EXPECT_TRUE(e.existing.is_null());
    return e.message();
  }
  return "<no error>";
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST(YoutubeGet, SendsTheBrowserHeadersAndDecodesGzip) {
  test::web().route("GET", "/t/headers", [](const Request&) {
    Response r{200, "<html>caf\xC3\xA9 page</html>"};
    r.gzip = true;
    return r;
  });
  // The log is shared by the program, so without this the count of one request below could include
  // earlier tests' traffic.
  test::web().clear_log();
  EXPECT_EQ(youtube_get(url("/t/headers?x=1")), "<html>caf\xC3\xA9 page</html>");
  auto log = test::web().log();
  ASSERT_EQ(log.size(), 1u);
  const Request& r = log[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, "x=1");
  EXPECT_EQ(r.header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36");
  EXPECT_EQ(r.header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(r.header("cookie"), "CONSENT=YES+1; SOCS=CAI");
  EXPECT_EQ(r.header("accept-encoding"), "gzip");
  // A GET has no body to describe, so the header has to be absent and not merely empty.
  EXPECT_EQ(r.headers.count("content-type"), 0u);
}

TEST(YoutubeGet, FailureSentences) {
  test::web().route("GET", "/t/missing", [](const Request&) { return Response{404, "<html>nope</html>"}; });
  test::web().route("GET", "/t/huge404", [](const Request&) {
    // Decoded, this body is ten bytes past the 10 MiB cap, so a client that judged the body first
    // would give the sentence for an unreadable reply instead of the 503.
    Response r{503, std::string(10 * 1024 * 1024 + 10, 'x')};
    r.gzip = true;
    return r;
  });
  test::web().route("GET", "/t/badgzip", [](const Request&) {
    Response r{200, "this is not gzip at all"};
    // The header promises gzip while the body stays plain text, so decoding has to fail.
    r.headers.emplace("Content-Encoding", "gzip");
    return r;
  });
  EXPECT_EQ(error_of([] { youtube_get(url("/t/missing")); }), "YouTube answered with error 404");
  // The status is reported before the body is looked at.
  EXPECT_EQ(error_of([] { youtube_get(url("/t/huge404")); }), "YouTube answered with error 503");
  std::string bad = error_of([] { youtube_get(url("/t/badgzip")); });
  EXPECT_TRUE(starts_with(bad, "Couldn't read YouTube's reply: ")) << bad;

  // Port 1 on the loopback: nobody listens there.
  std::string refused = error_of([] { youtube_get("http://127.0.0.1:1/x"); });
  EXPECT_TRUE(starts_with(refused, "Couldn't reach YouTube. Are you online? (")) << refused;
  // The sentence ends with the cause in parentheses. The closing bracket and the length check
  // together show that a cause was really filled in.
  EXPECT_EQ(refused.back(), ')');
  EXPECT_GT(refused.size(), std::string("Couldn't reach YouTube. Are you online? ()").size());
  // The same failure reads the same however long it took (the pages say it once for many channels).
  EXPECT_EQ(refused.find(" ms"), std::string::npos) << refused;
  // Another path on the same dead port gives the identical sentence, so neither the address path
  // nor the timing leaks into it.
  EXPECT_EQ(error_of([] { youtube_get("http://127.0.0.1:1/y"); }), refused);
}

TEST(FailureText, TheTimeATransferTookIsLeftOut) {
  // What is cut is a space, the word after, a number and the unit ms or milliseconds as a whole
  // word, so "port 41779 after 2 ms: Couldn't" becomes "port 41779: Couldn't". Text lacking the
  // leading space, the number or the end of the unit stays whole. A trailing newline is dropped
  // too.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Failed to connect to 127.0.0.1 port 41779 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 41779: Couldn't connect to server"},
      {"Failed to connect to 127.0.0.1 port 41779 after 2 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 41779: Couldn't connect to server"},
      {"Operation timed out after 20001 milliseconds with 0 bytes received", "Operation timed out with 0 bytes received"},
      {"Operation timed out after 300 milliseconds with 12 out of 40 bytes received",
       "Operation timed out with 12 out of 40 bytes received"},
      {"Connection timed out after 20000 milliseconds", "Connection timed out"},
      {"Resolving timed out after 5000 milliseconds", "Resolving timed out"},
      {"Could not resolve host: www.youtube.com\n", "Could not resolve host: www.youtube.com"},
      // Not a time: kept as it stands.
      {"Maximum (5) redirects followed after 5 msgs", "Maximum (5) redirects followed after 5 msgs"},
      {"Recv failure: Connection reset by peer after all", "Recv failure: Connection reset by peer after all"},
      {"after 3 ms", "after 3 ms"},
      {"after ms: x", "after ms: x"},
      {" after 5 msx", " after 5 msx"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::failure_text(in), out) << in;
}

TEST(YoutubeGet, BodyCapCountsDecodedBytes) {
  // 10,485,760 bytes. A reply of exactly this size passes and one byte more fails. Both shrink to
  // a few kilobytes when compressed, so a cap on received bytes would let the second through.
  const std::size_t cap = 10u * 1024 * 1024;
  test::web().route("GET", "/t/exact", [=](const Request&) {
    Response r{200, std::string(cap, 'a')};
    r.gzip = true;  // a few kilobytes on the wire
    return r;
  });
  test::web().route("GET", "/t/over", [=](const Request&) {
    Response r{200, std::string(cap + 1, 'a')};
    r.gzip = true;
    return r;
  });
  EXPECT_EQ(youtube_get(url("/t/exact")).size(), cap);
  std::string e = error_of([] { youtube_get(url("/t/over")); });
  EXPECT_TRUE(starts_with(e, "Couldn't read YouTube's reply: ")) << e;
}

TEST(YoutubeGet, InvalidUtf8BecomesReplacementCharacters) {
  test::web().route("GET", "/t/bytes", [](const Request&) {
    // The literal is split because a letter such as b straight after \xFF would be read as another
    // hex digit. The lone FF, the lone C3 and the cut-off pair E2 82 become one replacement
    // character apiece, the encoded surrogate ED A0 80 becomes three, and the valid four-byte
    // emoji stays.
    return Response{200, std::string("a\xFF" "b\xC3" "c\xE2\x82" "d\xED\xA0\x80" "e\xF0\x9F\x98\x80", 16)};
  });
  EXPECT_EQ(youtube_get(url("/t/bytes")),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "e\xF0\x9F\x98\x80");
}

TEST(YoutubeGet, RedirectLimit) {
  // /t/hop/N redirects to /t/hop/N-1; /t/hop/0 answers.
  test::web().route_prefix("GET", "/t/hop/", [](const Request& r) {
    // "/t/hop/" is seven characters long, so the rest of the path is the number of hops left.
    int n = std::stoi(r.path.substr(7));
    if (n == 0) return Response{200, "landed"};
    Response res{302, ""};
    res.headers.emplace("Location", "/t/hop/" + std::to_string(n - 1));
    return res;
  });
  // Starting at 5 takes five redirects (5 to 4, and so on down to 0), which is exactly the limit.
  // Starting at 6 needs a sixth and is reported as a failure to reach YouTube.
  EXPECT_EQ(youtube_get(url("/t/hop/5")), "landed");
  std::string e = error_of([] { youtube_get(url("/t/hop/6")); });
  EXPECT_TRUE(starts_with(e, "Couldn't reach YouTube. Are you online? (")) << e;
}

TEST(YoutubeGet, TimeLimitCoversTheWholeRequest) {
  test::web().route("GET", "/t/slow", [](const Request&) {
    Response r{200, "late"};
    // Ten times the 300 ms limit set below, so the limit runs out long before the reply is due.
    r.delay_ms = 3000;
    return r;
  });
  platform::HttpOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  platform::HttpClient agent(quick);
  std::string e = error_of([&] { youtube_get(agent, url("/t/slow")); });
  EXPECT_TRUE(starts_with(e, "Couldn't reach YouTube. Are you online? (")) << e;
  // The agent above had its own short limit. These lines pin the shared agent's real settings,
  // which the redirect and body cap tests also rely on.
  EXPECT_EQ(youtube_agent().options().timeout, std::chrono::milliseconds(20000));
  EXPECT_EQ(youtube_agent().options().max_redirects, 5);
  EXPECT_EQ(youtube_agent().options().max_body, 10u * 1024 * 1024);
}

TEST(YoutubeGet, ProxySettingsAreIgnored) {
  test::web().route("GET", "/t/direct", [](const Request&) { return Response{200, "direct"}; });
  // Nothing listens on port 1, so a client that obeyed any of these variables for this request
  // would fail to connect instead of returning the body.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  std::string body = youtube_get(url("/t/direct"));
  // Environment variables belong to the whole process, so they are removed before the result is
  // checked and do not reach later tests.
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  EXPECT_EQ(body, "direct");
}

// Sends one POST and then six GETs through the same client, and checks that neither the POST's
// method, headers and body nor an earlier reply's bytes show up in a later exchange.
TEST(HttpClient, RequestsOneAfterAnotherCarryNothingOver) {
  // One thread, so each request takes the handle the one before it gave back.
  test::web().route("POST", "/t/seq", [](const Request& r) { return Response{200, "posted " + r.body}; });
  test::web().route("GET", "/t/seq", [](const Request& r) { return Response{200, std::string(std::stoul(r.param("n")), 'b')}; });
  platform::HttpOptions small;
  small.max_body = 4000;
  platform::HttpClient agent(small);
  auto get = [&](std::size_t n) {
    platform::HttpRequest req;
    req.url = url("/t/seq?n=" + std::to_string(n));
    return agent.perform(req);
  };
  test::web().clear_log();
  platform::HttpRequest post;
  post.method = "POST";
  post.url = url("/t/seq");
  // These two headers are the ones looked for in the later GETs, where finding either would mean
  // the handle kept its old header list.
  post.headers = {{"Content-Type", "application/json"}, {"X-Only-Once", "1"}};
  post.body = "{}";
  auto r = agent.perform(post);
  EXPECT_EQ(r.body, "posted {}");
  // A large reply, then smaller and larger ones: each body is its own, the cap holds
  // whatever the reply before it was.
  for (auto [n, want] : std::vector<std::pair<std::size_t, platform::HttpResponse::Outcome>>{
           {3900, platform::HttpResponse::Outcome::ok},
           {5, platform::HttpResponse::Outcome::ok},
           {4001, platform::HttpResponse::Outcome::too_large},
           {4000, platform::HttpResponse::Outcome::ok},
           {0, platform::HttpResponse::Outcome::ok},
           {1, platform::HttpResponse::Outcome::ok}}) {
    auto got = get(n);
    EXPECT_EQ(got.outcome, want) << n;
    // An oversized reply has no promised body here, so only successful ones are compared. For n of
    // 0 the expected body is empty.
    if (want == platform::HttpResponse::Outcome::ok) {
      EXPECT_EQ(got.body, std::string(n, 'b')) << n;
    }
  }
  auto log = test::web().log();
  // One POST and six GETs, the refused 4001-byte reply included, since the server logged that
  // request as well.
  ASSERT_EQ(log.size(), 7u);
  // Starts at 1 because entry 0 is the POST, which rightly carries the headers and body.
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, "GET") << i;
    EXPECT_TRUE(log[i].body.empty()) << i;
    EXPECT_EQ(log[i].headers.count("x-only-once"), 0u) << i;
    EXPECT_EQ(log[i].headers.count("content-type"), 0u) << i;
  }
}

TEST(HttpClient, RecycledBodiesHoldOnlyTheirOwnReply) {
  test::web().route("GET", "/t/recycled", [](const Request& r) {
    return Response{200, std::string(std::stoul(r.param("n")), r.param("c")[0])};
  });
  platform::HttpOptions small;
  small.max_body = 300000;
  platform::HttpClient agent(small);
  auto get = [&](std::size_t n, char c) {
    platform::HttpRequest req;
    req.url = url("/t/recycled?n=" + std::to_string(n) + "&c=" + c);
    return agent.perform(req);
  };
  // The pool is shared by the process, so it is emptied first and the counts below start from
  // zero.
  platform::release_body_buffers();
  // Bodies too small to be worth keeping are not kept.
  platform::recycle_body(std::string(100, 'x'));
  EXPECT_EQ(platform::kept_body_buffers(), 0u);
  // A large body given back, then a smaller, an empty, a larger and a too-large
  // reply: each holds its own bytes only, and the cap counts from zero.
  platform::recycle_body(std::string(200000, 'x'));
  EXPECT_EQ(platform::kept_body_buffers(), 1u);
  // The sizes go down, up and to nothing on purpose: a one-byte reply after 70,000 bytes would
  // expose leftovers, and 250,000 bytes outgrow the 200,000 first given back. A different letter
  // per round shows whose bytes a wrong body holds.
  for (auto [n, c] : std::vector<std::pair<std::size_t, char>>{{70000, 'a'}, {1, 'b'}, {250000, 'c'}, {0, 'd'}}) {
    auto got = get(n, c);
    ASSERT_EQ(got.outcome, platform::HttpResponse::Outcome::ok) << n;
    EXPECT_EQ(got.body, std::string(n, c)) << n;
    platform::recycle_body(std::move(got.body));
  }
  // Still one after four rounds, so the buffer was reused. A fresh one taken for each large reply
  // would have raised the count.
  EXPECT_EQ(platform::kept_body_buffers(), 1u);
  // One byte over this client's cap. The body is cut at exactly 300,000 bytes, and finding nothing
  // but the letter e shows that no earlier round's bytes are among them.
  auto over = get(300001, 'e');
  EXPECT_EQ(over.outcome, platform::HttpResponse::Outcome::too_large);
  EXPECT_EQ(over.body.size(), 300000u);
  EXPECT_EQ(over.body.find_first_not_of('e'), std::string::npos);
  // Once a burst is over they are freed.
  platform::release_body_buffers();
  EXPECT_EQ(platform::kept_body_buffers(), 0u);
}

TEST(HttpClient, CompressedBytesBuffersAreThePoolsNotTheThreads) {
  // Pseudo-random letters: compressed, still well above the size worth keeping.
  std::string text;
  for (unsigned x = 1; text.size() < 400000;) {
    // The sequence is fixed, so each run compresses the same text. The letter comes from the upper
    // bits because the low bits of such a generator repeat after short cycles.
    x = x * 1103515245u + 12345u;
    text += static_cast<char>('a' + (x >> 16) % 26);
  }
  const std::string gz = fakes::gzip_bytes(text);
  // 26 equally likely letters carry about 4.7 bits each, so 400,000 of them need roughly 235,000
  // bytes, well over the 131,072 asked for here. A smaller result would make the pool counts below
  // meaningless.
  ASSERT_GT(gz.size(), 128u * 1024);
  test::web().route("GET", "/t/gz-pool", [&](const Request&) {
    Response r{200, gz};
    // The body is already gzip, so the server must send these bytes as they stand and not compress
    // them again.
    r.precompressed = true;
    return r;
  });
  // Gives back a plain bool, which the reader threads can add up, and counts a read as good only
  // when the decoded text is complete.
  auto read = [&] {
    platform::HttpRequest req;
    req.url = url("/t/gz-pool");
    auto got = youtube_agent().perform(req);
    return got.outcome == platform::HttpResponse::Outcome::ok && got.body == text;
  };
  platform::release_body_buffers();
  ASSERT_EQ(platform::kept_packed_buffers(), 0u);
  // Forty reads at once, each on a thread of its own that then ends: what their
  // compressed bytes took is left in the pool, at most its bound of it.
  std::atomic<int> good{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 40; ++i) readers.emplace_back([&] { good += read() ? 1 : 0; });
  for (auto& t : readers) t.join();
  EXPECT_EQ(good.load(), 40);
  // How many reads overlap varies from run to run, so the count is checked as a range: at least
  // one buffer outlived its thread, and no more than 32 of a possible 40 were kept.
  std::size_t kept = platform::kept_packed_buffers();
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, 32u);
  // The next read takes one and gives it back; once a burst is over they are freed.
  EXPECT_TRUE(read());
  EXPECT_EQ(platform::kept_packed_buffers(), kept);
  platform::release_body_buffers();
  EXPECT_EQ(platform::kept_packed_buffers(), 0u);
}

TEST(HttpClient, GzipBodiesDecodeWholeOrFail) {
  // Three megabytes of text that compresses unevenly, so the decoded body
  // crosses many received pieces and outgrows its first room.
  std::string text;
  for (int i = 0; text.size() < 3u * 1024 * 1024; ++i)
    text += "{\"n\":" + std::to_string(i * 7919 % 100003) + ",\"t\":\"" + std::string(static_cast<std::size_t>(i % 61), 'a' + i % 26) + "\"},";
  const std::string gz = fakes::gzip_bytes(text);
  std::string corrupt = gz;
  corrupt[gz.size() / 2] = static_cast<char>(corrupt[gz.size() / 2] ^ 0x55);
  // A gzip stream ends in eight bytes, four of CRC and then four of length. The sixth byte from
  // the end is therefore the third of the CRC, so the data itself decodes fully and only the final
  // check fails.
  std::string bad_check = gz;
  bad_check[gz.size() - 6] = static_cast<char>(bad_check[gz.size() - 6] ^ 0x01);  // in the CRC
  using Outcome = platform::HttpResponse::Outcome;
  // The wire bytes are sent untouched. Only a single complete gzip stream counts as whole: missing
  // trailer bytes, trailing junk and even a valid second stream are read failures. Of the extra
  // encodings, identity changes nothing, while a second gzip or br is refused although the bytes
  // are good.
  struct Case {
    const char* name;
    std::string wire;
    const char* extra_encoding;  // sent before the fake's own "gzip"
    Outcome outcome;
  } cases[] = {
      {"whole", gz, nullptr, Outcome::ok},
      {"identity listed too", gz, "identity", Outcome::ok},
      {"cut in half", gz.substr(0, gz.size() / 2), nullptr, Outcome::read},
      {"cut in the trailer", gz.substr(0, gz.size() - 4), nullptr, Outcome::read},
      {"a byte changed", corrupt, nullptr, Outcome::read},
      {"a wrong check", bad_check, nullptr, Outcome::read},
      {"bytes after the end", gz + "junk", nullptr, Outcome::read},
      {"a second member", gz + fakes::gzip_bytes("more"), nullptr, Outcome::read},
      {"two layers", gz, "gzip", Outcome::read},
      {"an encoding not asked for", gz, "br", Outcome::read},
  };
  for (const auto& c : cases) {
    test::web().route("GET", "/t/gz", [&](const Request&) {
      Response r{200, c.wire};
      r.precompressed = true;
      if (c.extra_encoding) r.headers.emplace("Content-Encoding", c.extra_encoding);
      return r;
    });
    // Whatever a recycled buffer held before never shows.
    platform::recycle_body(std::string(5u * 1024 * 1024, '#'));
    platform::HttpRequest req;
    req.url = url("/t/gz");
    auto got = youtube_agent().perform(req);
    EXPECT_EQ(got.outcome, c.outcome) << c.name << ": " << got.error;
    // The headers arrived intact in every case, so the status is kept even when the body could not
    // be read.
    EXPECT_EQ(got.status, 200) << c.name;
    if (c.outcome == Outcome::ok) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two texts of three
      // megabytes.
      EXPECT_TRUE(got.body == text) << c.name << ": " << got.body.size() << " bytes";
    } else {
      EXPECT_EQ(got.body.find('#'), std::string::npos) << c.name;
      // What decoded before the fault is the text's own start (a changed byte may decode wrongly first).
      if (c.wire != corrupt) {
        EXPECT_EQ(text.compare(0, got.body.size(), got.body), 0) << c.name;
      }
      EXPECT_FALSE(got.error.empty()) << c.name;
    }
  }
  platform::release_body_buffers();
}

TEST(YoutubeGet, SharedAgentServesManyThreads) {
  test::web().route("GET", "/t/many", [](const Request& r) { return Response{200, "n=" + r.param("n")}; });
  std::vector<std::thread> threads;
  std::vector<std::string> got(16);
  // The index is captured by value because the loop goes on changing its own. Each thread writes
  // only its own slot of a vector sized beforehand, so no lock is needed.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { got[i] = youtube_get(url("/t/many?n=" + std::to_string(i))); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], "n=" + std::to_string(i));
}

TEST(InnertubePost, ContextHeadersAndReply) {
  AppState app;
  {
    // The version is guarded by its own lock, which is released at the end of this block, before
    // innertube_post has to read the version.
    std::lock_guard g(app.client_version_lock);
    app.client_version = "2.20270105.01.00";
  }
  test::web().route("POST", "/youtubei/v1/browse", [](const Request&) {
    Response r{200, R"({"contents":{"x":1}})", "application/json; charset=UTF-8"};
    r.gzip = true;
    return r;
  });
  test::web().clear_log();
  // The caller's context is deliberately stale: the request must replace it whole, so "old" may
  // not appear in the body sent.
  json body = {{"continuation", "tok"}, {"context", {{"old", true}}}, {"browseId", "UCx"}};
  json reply = innertube_post(app, "browse", body, "en");
  EXPECT_EQ(reply, json::parse(R"({"contents":{"x":1}})"));
  auto log = test::web().log();
  ASSERT_EQ(log.size(), 1u);
  const Request& r = log[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/youtubei/v1/browse");
  EXPECT_EQ(r.query, "prettyPrint=false");
  // Compared as text, so the key order counts: this JSON type sorts its keys, which puts browseId
  // before context although it was added last. The language passed in ends up in hl, and the
  // version set above in clientVersion.
  EXPECT_EQ(r.body,
            R"({"browseId":"UCx","context":{"client":{"clientName":"WEB","clientVersion":"2.20270105.01.00",)"
            R"("gl":"US","hl":"en"}},"continuation":"tok"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("user-agent"), kYoutubeUserAgent);
  // Unlike the page requests, the API call sends no consent cookie and no language header. The
  // language travels in the body instead.
  EXPECT_EQ(r.headers.count("cookie"), 0u);
  EXPECT_EQ(r.headers.count("accept-language"), 0u);
  EXPECT_EQ(r.header("accept-encoding"), "gzip");
}

TEST(InnertubePost, FailureSentences) {
  AppState app;
  // A success status with HTML in place of JSON is the unexpected reply, whereas the 500 below
  // carries valid JSON and is still reported by its status.
  test::web().route("POST", "/youtubei/v1/player", [](const Request&) {
    return Response{200, "<html><body>Sorry</body></html>"};
  });
  test::web().route("POST", "/youtubei/v1/next", [](const Request&) { return Response{500, "{}"}; });
  EXPECT_EQ(error_of([&] { innertube_post(app, "player", json::object(), "en"); }), "YouTube sent something unexpected.");
  EXPECT_EQ(error_of([&] { innertube_post(app, "next", json::object(), "de"); }), "YouTube answered with error 500");
}

TEST(RendererText, Table) {
  // A simpleText string is used as it stands, but one of another type is passed over in favour of
  // runs. Runs are joined in order, skipping entries without a string text, and must be an array.
  // Anything else gives empty text.
  struct Case {
    const char* json_text;
    const char* text;
  } cases[] = {
      {R"({"simpleText":"A"})", "A"},
      {R"({"runs":[{"text":"A"},{"bold":true},{"text":"B"}]})", "AB"},
      {R"({"simpleText":3,"runs":[{"text":"C"}]})", "C"},
      {R"({"runs":[{"text":1},"x",{"text":"D"}]})", "D"},
      {R"({"runs":{"text":"E"}})", ""},
      {R"("plain")", ""},
      {"12", ""},
      {"null", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer_text(json::parse(c.json_text)), c.text) << c.json_text;
}

TEST(Utf8Text, KeepsValidTextAndRepairsLikeTheLossyReader) {
  // The broken cases cover bytes that can never start a character, a sequence cut short, an
  // overlong form, a surrogate and a value past the Unicode range. The last case is given a length
  // because a plain literal would stop at its inner NUL.
  const std::string cases[] = {
      "",
      "plain ascii",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "\xff\xfe",
      "cut \xe2\x82",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
      "past U+10FFFF \xf4\x90\x80\x80",
      std::string("nul \0 inside", 13),
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_text(std::string(c)), platform::utf8_lossy(c)) << c;
}

}  // namespace
}  // namespace qm
