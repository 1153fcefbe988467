/*
 * Sends hand-made invocations through a Dispatcher and checks which names it takes, how arguments
 * are read, how failures are reported and on which thread the work happens. Tests register small
 * lambdas as commands, then dispatch an invocation built by Pending, whose respond callback stores
 * the reply in a promise that the test waits on. Many lambdas capture the test's locals by
 * reference, so a test has to collect its answers before those locals go away.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using qm::Call;
using qm::Dispatcher;
using qm::Invocation;
using qm::json;
using qm::ojson;
using qm::Runs;

namespace {

// One reply as respond received it. The thread is recorded inside respond itself, which lets the
// tests tell an answer given during dispatch from one given by another thread.
struct Answer {
  bool ok = false;
  ojson value;
  std::thread::id thread;
};

// An invocation whose one answer lands in a future.
struct Pending {
  // Held by shared_ptr because a promise cannot be copied, while the respond lambda needs its own
  // hold on it. An answer that comes after the Pending is gone still finds a live promise.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  // Has to be declared after promise: members are initialised in declaration order, and this one
  // is taken from it.
  std::future<Answer> future = promise->get_future();
  // Counts the calls of respond, including those after the first, so a test can show that a
  // command answered exactly once.
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);

  // Builds an invocation tied to this Pending. The promise gives a single answer, so use a new
  // Pending for each dispatch.
  Invocation make(std::string command, json args = json::object()) {
    Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    inv.window = "main";
    auto p = promise;
    auto n = answers;
    inv.respond = [p, n](bool ok, ojson value) {
      // fetch_add returns the old count, so the first call sees 0 and sets the promise. A second
      // call sees 1 and is only counted, since setting a promise twice throws.
      if (n->fetch_add(1) == 0) p->set_value(Answer{ok, std::move(value), std::this_thread::get_id()});
    };
    return inv;
  }
  // A wait of zero time only polls, so it can show that no answer has come yet. Call it before
  // get, which leaves the future without a state.
  bool ready() { return future.wait_for(0s) == std::future_status::ready; }
  // Waits for the answer from whichever thread gives it. It works once, because future.get() uses
  // up the future.
  Answer get() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "no answer";
    return future.get();
  }
};

// Dispatches one command and blocks until its answer is there, so the same helper serves all three
// Runs modes. It also expects the name to be handled.
Answer call_once(Dispatcher& d, const std::string& name, json args) {
  Pending p;
  EXPECT_TRUE(d.dispatch(p.make(name, std::move(args))));
  return p.get();
}

}  // namespace

TEST(DispatcherMatching, OnlyExactNamesOfFiveToTwentyThreeBytesAreHandled) {
  Dispatcher d;
  // A plain int is enough here: commands registered with Runs::main run inside dispatch, on the
  // calling thread.
  int ran = 0;
  auto body = [&](Call&) -> ojson {
    ++ran;
    return true;
  };
  d.add("app_ready", Runs::main, body);
  d.add("list_sources", Runs::main, body);
  d.add("abcd", Runs::main, body);                       // 4 bytes: never reachable
  d.add("x2345678901234567890123", Runs::main, body);    // 23 bytes
  d.add("x23456789012345678901234", Runs::main, body);   // 24 bytes: never reachable

  struct Case {
    const char* name;
    // What dispatch should return. The names differ from registered ones in case, a missing last
    // letter or a trailing space, so neither folding, prefix matching nor trimming may take place.
    bool handled;
  } cases[] = {
      {"app_ready", true},
      {"list_sources", true},
      {"List_sources", false},
      {"LIST_SOURCES", false},
      {"list_source", false},
      {"list_sources ", false},
      {"nope_nope", false},
      {"abcd", false},
      {"", false},
      {"x2345678901234567890123", true},
      {"x23456789012345678901234", false},
  };
  for (const auto& c : cases) {
    Pending p;
    // Taken anew for each name, so the checks below see whether this dispatch ran the body once or
    // not at all.
    int before = ran;
    EXPECT_EQ(d.dispatch(p.make(c.name)), c.handled) << c.name;
    if (c.handled) {
      EXPECT_TRUE(p.get().ok) << c.name;
      EXPECT_EQ(ran, before + 1) << c.name;
    } else {
      // For a name it does not handle, dispatch returns false and leaves respond uncalled.
      EXPECT_FALSE(p.ready()) << c.name << " must not be answered";
      EXPECT_EQ(ran, before) << c.name;
    }
  }
}

TEST(DispatcherMatching, OnlyCommandsRegisteredWithABodyTakeOne) {
  Dispatcher d;
  // Reports what arrived with the call: the body's length and whether the header is there. The
  // header's count is taken, not its value.
  auto body = [](Call& c) -> ojson { return ojson{{"size", c.body().size()}, {"at", c.headers().count("x-at")}}; };
  d.add_with_body("save_screenshot", Runs::blocking, body);
  d.add("list_sources", Runs::main, body);
  EXPECT_TRUE(d.takes_body("save_screenshot"));
  EXPECT_FALSE(d.takes_body("list_sources"));
  // An unknown name gives false, just like a known command registered without a body.
  EXPECT_FALSE(d.takes_body("no_such_command"));
  Pending p;
  Invocation inv = p.make("save_screenshot");
  inv.body = std::string(1000, 'x');
  inv.headers["x-at"] = "7";
  ASSERT_TRUE(d.dispatch(std::move(inv)));
  Answer a = p.get();
  EXPECT_TRUE(a.ok);
  // The 1000 bytes sent come back as size 1000, and at is 1 because one x-at header was found,
  // although its value is "7".
  EXPECT_EQ(a.value, (ojson{{"size", 1000}, {"at", 1}}));
}

// Each case: what the command reads, the arguments given, and the page's answer.
TEST(DispatcherArguments, ReadersAnswerLikeTheJsonReader) {
  using Reader = std::function<ojson(Call&)>;
  // One row per reader and input. A wrong kind of value is an invalid type, while an integer out
  // of range is an invalid value: u32 takes 4294967295 and refuses 4294967296. A float is refused
  // for u32 even when whole, as 2.0 is. The error texts also fix how floats are written: 1e15 in
  // full as 1000000000000000.0, but 1e16 as 1e16.
  struct Case {
    const char* what;
    Reader read;
    json args;
    bool ok;
    ojson answer;  // the value, or the error text
  } cases[] = {
      {"missing bool", [](Call& c) -> ojson { return c.boolean("light"); }, json::object(), false,
       "invalid args `light` for command `probe_cmd`: command probe_cmd missing required key light"},
      {"null bool", [](Call& c) -> ojson { return c.boolean("light"); }, {{"light", nullptr}}, false,
       "invalid args `light` for command `probe_cmd`: invalid type: null, expected a boolean"},
      {"null text", [](Call& c) -> ojson { return c.text("url"); }, {{"url", nullptr}}, false,
       "invalid args `url` for command `probe_cmd`: invalid type: null, expected a string"},
      {"string for bool", [](Call& c) -> ojson { return c.boolean("refresh"); }, {{"refresh", "true"}}, false,
       "invalid args `refresh` for command `probe_cmd`: invalid type: string \"true\", expected a boolean"},
      {"bool", [](Call& c) -> ojson { return c.boolean("light"); }, {{"light", true}}, true, true},
      {"args not an object", [](Call& c) -> ojson { return c.text("url"); }, json::array({1}), false,
       "invalid args `url` for command `probe_cmd`: command probe_cmd missing required key url"},
      {"number for text", [](Call& c) -> ojson { return c.text("url"); }, {{"url", 7}}, false,
       "invalid args `url` for command `probe_cmd`: invalid type: integer `7`, expected a string"},
      {"text with escapes", [](Call& c) -> ojson { return c.boolean("on"); }, {{"on", "a\"b\n"}}, false,
       "invalid args `on` for command `probe_cmd`: invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"optional text missing", [](Call& c) -> ojson { return c.opt_text("continuation").value_or("first"); },
       json::object(), true, "first"},
      {"optional text null", [](Call& c) -> ojson { return c.opt_text("continuation").value_or("first"); },
       {{"continuation", nullptr}}, true, "first"},
      {"optional text given", [](Call& c) -> ojson { return c.opt_text("continuation").value_or("first"); },
       {{"continuation", "tok"}}, true, "tok"},
      {"optional text wrong type", [](Call& c) -> ojson { return c.opt_text("continuation").value_or(""); },
       {{"continuation", false}}, false,
       "invalid args `continuation` for command `probe_cmd`: invalid type: boolean `false`, expected a string"},
      {"extra keys ignored", [](Call& c) -> ojson { return c.text("id"); },
       {{"id", "yt:x"}, {"extra", 1}, {"Id", "other"}}, true, "yt:x"},
      {"u32 largest", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 4294967295u}}, true, 4294967295u},
      {"u32 overflow", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 4294967296u}}, false,
       "invalid args `id` for command `probe_cmd`: invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", -1}}, false,
       "invalid args `id` for command `probe_cmd`: invalid value: integer `-1`, expected u32"},
      {"u32 fraction", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 1.5}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `1.5`, expected u32"},
      {"u32 whole float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 2.0}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `2.0`, expected u32"},
      {"u32 tiny float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 0.0001}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `0.0001`, expected u32"},
      {"u32 tinier float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 1.25e-7}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `1.25e-7`, expected u32"},
      {"u32 huge float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 1e16}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `1e16`, expected u32"},
      {"u32 large float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", 1e15}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `1000000000000000.0`, expected u32"},
      {"u32 negative float", [](Call& c) -> ojson { return c.u32("id"); }, {{"id", -2.5e300}}, false,
       "invalid args `id` for command `probe_cmd`: invalid type: floating point `-2.5e300`, expected u32"},
      {"u64 largest", [](Call& c) -> ojson { return c.u64("n"); }, {{"n", 18446744073709551615ull}}, true,
       18446744073709551615ull},
      {"number from integer", [](Call& c) -> ojson { return c.number("at"); }, {{"at", 3}}, true, 3.0},
      {"number from text", [](Call& c) -> ojson { return c.number("at"); }, {{"at", "3"}}, false,
       "invalid args `at` for command `probe_cmd`: invalid type: string \"3\", expected f64"},
      {"texts", [](Call& c) -> ojson { return c.texts("paths"); }, {{"paths", {"a", "b"}}}, true,
       ojson::array({"a", "b"})},
      {"texts with a number", [](Call& c) -> ojson { return c.texts("paths"); }, {{"paths", {"a", 1}}}, false,
       "invalid args `paths` for command `probe_cmd`: invalid type: integer `1`, expected a string"},
      {"texts given a map", [](Call& c) -> ojson { return c.texts("paths"); }, {{"paths", json::object()}}, false,
       "invalid args `paths` for command `probe_cmd`: invalid type: map, expected a sequence"},
      {"json value null is a value", [](Call& c) -> ojson { return ojson(c.value("payload")); },
       {{"payload", nullptr}}, true, nullptr},
      {"json value missing", [](Call& c) -> ojson { return ojson(c.value("payload")); }, json::object(), false,
       "invalid args `payload` for command `probe_cmd`: command probe_cmd missing required key payload"},
      {"record parse error", [](Call& c) -> ojson {
         // record hands the raw JSON to the given parser, and the text of an ArgError thrown there
         // ends the usual message. Here words holds only open, so the answer closes with "missing
         // field `tip`".
         return c.record<std::string>("words", [](const json& v) {
           if (!v.is_object() || !v.contains("tip")) throw qm::ArgError("missing field `tip`");
           // Reached only once the key is known to exist, because operator[] on a const json must
           // not be given a missing key.
           return v["tip"].get<std::string>();
         });
       },
       {{"words", {{"open", "Open"}}}}, false, "invalid args `words` for command `probe_cmd`: missing field `tip`"},
  };
  for (const auto& c : cases) {
    // A new dispatcher for each row lets every reader be registered under the same name, which the
    // expected messages contain.
    Dispatcher d;
    d.add("probe_cmd", Runs::main, c.read);
    Answer a = call_once(d, "probe_cmd", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.what;
    EXPECT_EQ(a.value, c.answer) << c.what;
  }
}

TEST(DispatcherArguments, TheFirstBadArgumentIsReportedAndTheBodyNeverRuns) {
  // The same answers are expected wherever the body runs, so the whole sequence is repeated for
  // each mode.
  for (Runs runs : {Runs::main, Runs::task, Runs::blocking}) {
    Dispatcher d;
    // Atomic because two of the three modes run the body on another thread.
    std::atomic<int> effects{0};
    d.add("get_videos", runs, [&](Call& c) -> ojson {
      // The order of these reads decides which error is reported. A reader that fails leaves the
      // body at once, so nothing below it happens.
      std::string id = c.text("channelId");
      bool refresh = c.boolean("refresh");
      ++effects;
      return id + (refresh ? "!" : "");
    });
    // Both arguments are wrong here, a number for text and text for a boolean, but only channelId
    // is named in the answer.
    Answer a = call_once(d, "get_videos", {{"channelId", 5}, {"refresh", "true"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "invalid args `channelId` for command `get_videos`: invalid type: integer `5`, expected a string");
    // With channelId now good, reading goes on to refresh, which is missing.
    a = call_once(d, "get_videos", {{"channelId", "UC1"}});
    EXPECT_EQ(a.value, "invalid args `refresh` for command `get_videos`: command get_videos missing required key refresh");
    // Both failed calls left the body before the increment, so there is no effect to count.
    EXPECT_EQ(effects.load(), 0);
    a = call_once(d, "get_videos", {{"channelId", "UC1"}, {"refresh", true}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, "UC1!");
  }
}

TEST(DispatcherFailures, BodiesThatThrowAreAnsweredAndNeverEndTheProcess) {
  struct Case {
    const char* what;
    std::function<ojson(Call&)> body;
    // A pattern rather than a fixed text, because the number after "task" varies. Matching the
    // dump also checks the order of the keys and the escaping: the quotes in bad "thing" are
    // escaped once inside the message and again by the dump.
    std::string pattern;  // regex over the answer's dump
  } cases[] = {
      {"std exception", [](Call&) -> ojson { throw std::runtime_error("bad \"thing\""); },
       R"(\{"existing":null,"message":"task [0-9]+ panicked with message \\"bad \\\\\\"thing\\\\\\"\\""\})"},
      {"anything else", [](Call&) -> ojson { throw 42; }, R"(\{"existing":null,"message":"task [0-9]+ panicked"\})"},
      {"command error", [](Call&) -> ojson { throw qm::CommandError("Invalid video id."); },
       R"(\{"existing":null,"message":"Invalid video id\."\})"},
      {"command error with existing",
       [](Call&) -> ojson { throw qm::CommandError("That channel is already in your list.", {{"id", "yt:UC1"}}); },
       R"(\{"existing":\{"id":"yt:UC1"\},"message":"That channel is already in your list\."\})"},
      {"plain error", [](Call&) -> ojson { throw qm::PlainError("no tray here"); }, R"("no tray here")"},
  };
  // An exception that escaped a thread's function would end the process, so each kind of throw is
  // tried in every mode, including values that are not a std::exception.
  for (Runs runs : {Runs::main, Runs::task, Runs::blocking}) {
    for (const auto& c : cases) {
      Dispatcher d;
      d.add("failing", runs, c.body);
      Answer a = call_once(d, "failing", json::object());
      EXPECT_FALSE(a.ok) << c.what;
      // regex_match has to cover the whole dump, so an extra key or trailing text would fail. A
      // PlainError is expected as a bare string, without the object around it.
      EXPECT_TRUE(std::regex_match(a.value.dump(), std::regex(c.pattern))) << c.what << ": " << a.value.dump();
    }
  }
}

TEST(DispatcherThreads, MainCommandsAnswerAtOnceWhileFourSlowBlockingOnesRun) {
  Dispatcher d;
  // Guards started and release, which the test thread and the four bodies share. The one condition
  // variable carries both signals: bodies announcing themselves, and the test letting them go.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  d.add("get_formats", Runs::blocking, [&](Call& c) -> ojson {
    std::string id = c.text("videoId");
    std::unique_lock g(m);
    ++started;
    // Wakes all waiters, because bodies wait on the same variable as the test thread, and waking
    // just one could pick a body.
    cv.notify_all();
    // Waiting gives up the mutex, which lets the other bodies get in and be counted. The 30 second
    // limit lets a body end even if the test stops early and never sets release.
    cv.wait_for(g, 30s, [&] { return release; });
    return id;
  });
  d.add("set_theme", Runs::main, [](Call& c) -> ojson { return c.text("mode") == "light"; });

  std::vector<Pending> slow(4);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(d.dispatch(slow[i].make("get_formats", {{"videoId", "v" + std::to_string(i)}})));
  {
    // All four run at once: none waits behind another.
    std::unique_lock g(m);
    // No body can leave while release is false, short of its time limit, so a count of 4 means
    // that all four are inside together. Run one after another, they would stop at 1.
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return started == 4; }));
  }
  Pending quick;
  ASSERT_TRUE(d.dispatch(quick.make("set_theme", {{"mode", "light"}})));
  // Answered before dispatch returned, on this thread.
  ASSERT_TRUE(quick.ready());
  Answer qa = quick.get();
  EXPECT_TRUE(qa.ok);
  EXPECT_EQ(qa.value, true);
  EXPECT_EQ(qa.thread, std::this_thread::get_id());
  // The quick command was answered while all four slow ones were still held, so it did not wait
  // for them.
  for (auto& s : slow) EXPECT_FALSE(s.ready());
  {
    std::lock_guard g(m);
    // Set under the mutex, so a body cannot check the flag, find it false and then miss the
    // notification before it starts to wait.
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 4; ++i) {
    Answer a = slow[i].get();
    EXPECT_TRUE(a.ok);
    // Each answer has to carry its own id, v0 to v3, which shows that calls running together do
    // not mix up their arguments or replies.
    EXPECT_EQ(a.value, "v" + std::to_string(i));
    EXPECT_NE(a.thread, std::this_thread::get_id());
    // The count is raised before the promise is set, so it already includes the answer just
    // received.
    EXPECT_EQ(slow[i].answers->load(), 1);
  }
}

TEST(DispatcherThreads, TasksReturnAtOnceAndAnswerExactlyOnceLater) {
  for (Runs runs : {Runs::task, Runs::blocking}) {
    Dispatcher d;
    std::promise<void> gate;
    // A shared_future can be copied, so the lambda can hold it by value and stay copyable, which a
    // plain future would prevent.
    std::shared_future<void> open = gate.get_future().share();
    d.add("slow_task", runs, [open](Call&) -> ojson {
      open.wait();
      return "done";
    });
    Pending p;
    ASSERT_TRUE(d.dispatch(p.make("slow_task")));
    // The gate is still closed, so the body cannot have finished: dispatch returned without
    // waiting for it.
    EXPECT_FALSE(p.ready());
    // Has to come before p.get(), since the body answers only after the gate opens.
    gate.set_value();
    Answer a = p.get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, "done");
    EXPECT_EQ(p.answers->load(), 1);
  }
}
