/*
 * Exercises the stored channel list from pasted link to file on disk: adding, refreshing, listing
 * and removing channels, then saving and loading the list with an optional copy in a data folder.
 * Each test gets its own temporary folder and a fake web that serves channel, video and feed
 * pages, and checks both the returned record and the exact file text. The request log shows which
 * pages were asked for, so tests clear it before the step they measure. The command test runs the
 * same operations through a Dispatcher, using the process-wide state instead of the fixture's own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/records.h"
#include "feeds/links.h"
#include "feeds/sources.h"
#include "feeds/youtube_web.h"
#include "platform/files.h"
#include "web_env.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// The link parser must accept this as a channel id, so it needs "UC" and exactly 22 more
// characters: twice "tomjerry" and six digits.
const std::string kChan = "UCtomjerrytomjerry000001";
const std::string kVideo = "Vid_eo-0001";

// Returned by value, so a test can alter its copy and register that as a changed or different
// channel.
fakes::PageChannel tom() {
  fakes::PageChannel ch;
  ch.id = kChan;
  // Escaped as in HTML; the stored name must come out as "Tom & Jerry's".
  ch.name = "Tom &amp; Jerry&#39;s";
  // Holds two size marks, so the tests can tell that the first one, =s88, is rewritten to =s176
  // while the later =s900 stays.
  ch.avatar = "https://yt3.ggpht.com/abc=s88-c-k-c0x00ffffff-no-rj=s900-x";
  ch.handle = "@tomjerry";
  ch.custom = "TomJerryC";
  ch.user = "tomjerryuser";
  // Differs from the page name, which makes it visible when a name was taken from the feed.
  ch.feed_title = "Tom and Jerry (feed)";
  ch.entries = {{"Ab3dEf6hIj0", "First", "2024-05-01T12:00:00+00:00", "", "", "10"}};
  return ch;
}

// An unreadable file gives a marker text, so a comparison fails with a clear message instead of
// reading an empty result.
std::string read_text(const fs::path& p) {
  auto t = platform::read_file(p);
  return t ? *t : "<missing>";
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps the bytes as given. The temporary stream is closed at the end of this
  // statement, so the code under test sees the complete file.
  std::ofstream(p, std::ios::binary) << text;
}

// Turns a thrown CommandError into its message and, if asked, hands out the record attached to it.
// Without an error, existing keeps its old value and the result is "<no error>". Other exceptions
// pass through and fail the test.
std::string error_of(const std::function<void()>& fn, json* existing = nullptr) {
  try {
    fn();
  } catch (const CommandError& e) {
    if (existing) *existing = e.existing;
    return e.message();
  }
  return "<no error>";
}

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel processes apart; the folder is removed first
    // in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() / ("qm-sources-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    app_ = std::make_shared<AppState>();
    // The config folder is not created here, so the first save has to make it.
    app_->sources_path = dir_ / "config" / "sources.json";
    test::pages().install();
    test::pages().add_channel(tom());
    test::pages().add_video(kVideo, kChan);
    // Comes last, so that a test starts with an empty request log.
    test::web().clear_log();
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool requested(const std::string& path) const { return test::web().count(path) > 0; }

  fs::path dir_;
  std::shared_ptr<AppState> app_;
};

TEST_F(SourcesTest, AddsFromEveryKindOfLink) {
  struct Case {
    std::string link;
    std::string page;  // the page the link names, "" when the link holds the id
  } cases[] = {
      {"https://www.youtube.com/@tomjerry/videos", "/@tomjerry"},
      {"youtube.com/channel/" + kChan, ""},
      {"https://www.youtube.com/c/TomJerryC", "/c/TomJerryC"},
      {"https://m.youtube.com/user/tomjerryuser", "/user/tomjerryuser"},
      {"https://youtu.be/" + kVideo + "?si=x", "/watch"},
      {"https://www.youtube.com/shorts/" + kVideo, "/watch"},
  };
  const std::string web = youtube_hosts().web_base;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // All six links lead to the same channel. Without an empty list for each round, the second one
    // would be refused as a duplicate.
    fs::remove_all(dir_);
    test::web().clear_log();
    auto before = std::chrono::system_clock::now();
    Source s = add_source(*app_, c.link);
    EXPECT_EQ(s.id, "yt:" + kChan);
    EXPECT_EQ(s.platform, "youtube");
    EXPECT_EQ(s.name, "Tom & Jerry's");
    EXPECT_EQ(s.handle, "@tomjerry");
    EXPECT_EQ(s.avatar, "https://yt3.ggpht.com/abc=s176-c-k-c0x00ffffff-no-rj=s900-x");
    // Built from the channel id and the configured web base, so the stored address is the same for
    // each kind of link.
    EXPECT_EQ(s.url, web + "/channel/" + kChan);
    EXPECT_EQ(s.channelId, kChan);
    EXPECT_FALSE(s.xHandle);
    // Cut to whole seconds because addedAt is in whole seconds. With a start at 10.9 and a record
    // stamped 10, an uncut comparison would fail. The upper limit leaves a minute for a slow run.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(s.addedAt, static_cast<std::uint64_t>(secs));
    EXPECT_LE(s.addedAt, static_cast<std::uint64_t>(secs) + 60);

    EXPECT_EQ(read_text(app_->sources_path), sources_file_text({s}));
    EXPECT_TRUE(requested("/channel/" + kChan));
    EXPECT_TRUE(requested("/feeds/videos.xml"));
    if (c.page.empty()) {
      // With the id already in the link there is nothing to resolve, so the first request is for
      // the channel page itself.
      EXPECT_EQ(test::web().log().front().path, "/channel/" + kChan);
    } else {
      EXPECT_EQ(test::web().log().front().path, c.page);
      if (c.page == "/watch") {
        // The query holds just the id: "?si=x" from the short link is gone, and the shorts link
        // has been turned into a watch page.
        EXPECT_EQ(test::web().log().front().query, "v=" + kVideo);
      }
    }
  }
}

TEST_F(SourcesTest, DuplicatesCarryTheStoredChannel) {
  Source first = add_source(*app_, "https://www.youtube.com/@tomjerry");
  // The stored name is what the duplicate message names, not the page's current one.
  auto list = load_sources(*app_);
  // Renaming the stored record makes it differ from the page, which still says "Tom & Jerry's".
  list[0].name = "Stored Name";
  save_sources(*app_, list);
  const std::string file_before = read_text(app_->sources_path);

  test::web().clear_log();
  json existing;
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://www.youtube.com/channel/" + kChan); }, &existing),
            "Stored Name is already in your list.");
  EXPECT_TRUE(test::web().log().empty()) << "a link with the id needs no request";
  Source stored = first;
  stored.name = "Stored Name";
  EXPECT_EQ(existing, source_value(stored));
  // The 22 characters end right after the first key of the record, before the time stamp that
  // changes from run to run. They pin the sorted key order, with existing ahead of message.
  EXPECT_EQ(compact_text(serialize_command_error(CommandError("m", existing))).substr(0, 22),
            R"({"existing":{"addedAt")");

  EXPECT_EQ(error_of([&] { add_source(*app_, "https://www.youtube.com/@tomjerry"); }, &existing),
            "Stored Name is already in your list.");
  EXPECT_TRUE(requested("/@tomjerry")) << "a handle link resolves first";
  // A refused addition must leave the file exactly as it was.
  EXPECT_EQ(read_text(app_->sources_path), file_before);
}

// Four different links name one channel, so the threads may all resolve it before any has saved.
// The counts hold only if looking for a duplicate and writing the list happen as one step in
// add_source; otherwise two threads could both find the list empty.
TEST_F(SourcesTest, TwoAdditionsOfOneChannelAtOnce) {
  std::atomic<int> added{0}, duplicates{0};
  std::vector<std::thread> threads;
  const std::vector<std::string> links = {"https://www.youtube.com/@tomjerry", "https://www.youtube.com/c/TomJerryC",
                                          "https://youtu.be/" + kVideo, "https://www.youtube.com/user/tomjerryuser"};
  for (const std::string& link : links) {
    threads.emplace_back([&, link] {
      try {
        add_source(*app_, link);
        ++added;
      } catch (const CommandError& e) {
        // Counts a refusal only with the expected message and a record attached. A different error
        // leaves the total below three and shows up in the check after the join.
        if (e.message() == "Tom & Jerry's is already in your list." && !e.existing.is_null()) ++duplicates;
      }
    });
  }
  // All threads must have finished before the counters and the file are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(duplicates.load(), 3);
  EXPECT_EQ(load_sources(*app_).size(), 1u);
}

TEST_F(SourcesTest, ResolutionFailures) {
  // Answers with status 200 but no id, to separate a page that names no channel from a failed
  // request.
  test::web().route("GET", "/@nobody", [](const fakes::Request&) {
    return fakes::Response{200, "<html><body>No ids here</body></html>"};
  });
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://www.youtube.com/@nobody"); }),
            "YouTube didn't return a channel for that link. Check that it opens a channel in your browser.");
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://www.youtube.com/@missing"); }), "YouTube answered with error 404");
  // A video page names its channel only as "channelId"; an "externalId" does not count there.
  test::pages().add_video("Vid_eo-0002", "UCnotachannel");
  // "UCnotachannel" has 11 characters after "UC" where 22 are needed, so the page yields no usable
  // id.
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://youtu.be/Vid_eo-0002"); }),
            "YouTube didn't return a channel for that link. Check that it opens a channel in your browser.");
  // A channel whose feed and Videos page both fail is not added.
  const std::string ghost = "UCghostghostghostghost001";
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://www.youtube.com/channel/" + ghost); }),
            "YouTube answered with error 404");
  EXPECT_EQ(error_of([&] { add_source(*app_, "https://vimeo.com/x"); }), "Only YouTube links are supported.");
  // None of the failures above may leave a list behind, not even an empty one.
  EXPECT_FALSE(fs::exists(app_->sources_path));
}

// The name is taken from the page, then from the feed title, then from the id. The two steps use
// different ids, so that the second addition is not a duplicate of the first.
TEST_F(SourcesTest, NamesFallBackToTheFeedThenTheId) {
  fakes::PageChannel untitled = tom();
  untitled.id = "UCuntitleduntitledunti01";
  untitled.name = "";
  untitled.handle = "";
  untitled.avatar = "";
  test::pages().add_channel(untitled);
  Source a = add_source(*app_, "https://www.youtube.com/channel/" + untitled.id);
  EXPECT_EQ(a.name, "Tom and Jerry (feed)");
  EXPECT_EQ(a.handle, "");
  EXPECT_EQ(a.avatar, "");

  untitled.id = "UCuntitleduntitledunti02";
  untitled.feed_title = "";
  test::pages().add_channel(untitled);
  Source b = add_source(*app_, "https://www.youtube.com/channel/" + untitled.id);
  EXPECT_EQ(b.name, untitled.id);
  EXPECT_EQ(load_sources(*app_).size(), 2u);
}

TEST_F(SourcesTest, RefreshChangesOnlyNameHandleAndPicture) {
  Source s = add_source(*app_, "https://www.youtube.com/@tomjerry");
  // An empty result means there is nothing to report, so a caller can tell an unchanged channel
  // from a renamed one.
  EXPECT_FALSE(refresh_source(*app_, s.id)) << "nothing changed";

  fakes::PageChannel renamed = tom();
  renamed.name = "Tom &amp; Jerry Show";
  renamed.handle = "";  // the page no longer shows a handle: the known one stays
  renamed.avatar = "https://yt3.ggpht.com/new=s48-c";
  test::pages().add_channel(renamed);
  auto changed = refresh_source(*app_, s.id);
  ASSERT_TRUE(changed);
  // Starts from the record as first stored, so any change to id, address or time of addition would
  // break the comparisons below.
  Source want = s;
  want.name = "Tom & Jerry Show";
  want.avatar = "https://yt3.ggpht.com/new=s176-c";
  EXPECT_EQ(compact_text(source_answer(*changed)), compact_text(source_answer(want)));
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({want}));

  auto stamp = fs::last_write_time(app_->sources_path);
  EXPECT_FALSE(refresh_source(*app_, s.id));
  // Equal text would not show a needless rewrite, so the write time is compared as well.
  EXPECT_EQ(fs::last_write_time(app_->sources_path), stamp);
  EXPECT_FALSE(refresh_source(*app_, "yt:UCnotthere"));

  // Unreachable page: null, nothing written.
  test::web().fail("/channel/" + kChan, 500);
  EXPECT_FALSE(refresh_source(*app_, s.id));
  test::web().fail("/channel/" + kChan, 0);

  // A record without a channel id makes no request.
  auto list = load_sources(*app_);
  // The id field still names the channel; refresh has to rely on channelId and not derive it from
  // there.
  list[0].channelId.reset();
  save_sources(*app_, list);
  test::web().clear_log();
  EXPECT_FALSE(refresh_source(*app_, s.id));
  EXPECT_TRUE(test::web().log().empty());
}

TEST_F(SourcesTest, OtherPlatformsSurviveAdditionAndRefresh) {
  // A record of another platform, with a field that YouTube records leave empty. Adding and
  // refreshing must carry it through the file unchanged.
  Source other;
  other.id = "x:1";
  other.platform = "x";
  other.name = "Elsewhere";
  other.url = "https://elsewhere.example/1";
  other.addedAt = 5;
  other.xHandle = "kept";
  save_sources(*app_, {other});
  Source s = add_source(*app_, "https://www.youtube.com/@tomjerry");
  // The new channel goes to the end of the list.
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({other, s}));
  fakes::PageChannel renamed = tom();
  renamed.name = "Renamed";
  test::pages().add_channel(renamed);
  auto changed = refresh_source(*app_, s.id);
  ASSERT_TRUE(changed);
  // A refreshed record keeps its place, and its neighbour is written back as it was.
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({other, *changed}));
  auto listed = list_sources(*app_);
  // Two records are stored, but listing returns YouTube channels only.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Renamed");
}

TEST_F(SourcesTest, RemoveDropsTwinsAndKeepsOtherPlatforms) {
  Source a, b, other;
  a.id = "yt:UCaaaaaaaaaaaaaaaaaaaaaa";
  a.platform = "youtube";
  a.name = "A";
  a.url = "u";
  b = a;
  b.id = "yt:UCbbbbbbbbbbbbbbbbbbbbbb";
  b.name = "B";
  other = a;
  other.id = "x:1";
  other.platform = "x";
  other.xHandle = "kept";
  // Holds the same record twice, around one from another platform and a second channel.
  save_sources(*app_, {a, other, b, a});
  auto listed = list_sources(*app_);
  // Listing leaves out the other platform but does not merge twins, so it gives a, b, a and index
  // 1 is b.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].id, b.id);

  remove_source(*app_, "yt:none");
  // An unknown id is no error and leaves the twins in place.
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({a, other, b, a}));
  remove_source(*app_, a.id);
  // Both copies of a are gone after one call, and the order of the rest is kept.
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({other, b}));
  remove_source(*app_, b.id);
  // Removal goes by id alone, so a record that listing hides can be removed too.
  remove_source(*app_, other.id);
  // The last removal leaves an empty array in the file; the file itself stays.
  EXPECT_EQ(read_text(app_->sources_path), "[]");
}

TEST_F(SourcesTest, UnreadableListsCountAsAbsentAndAreKeptAside) {
  // A valid array followed by stray text. The whole file counts as unreadable, and the entry at
  // its start is not rescued.
  write_text(app_->sources_path, "[{\"id\":\"yt:x\"}]  damaged");
  EXPECT_TRUE(load_sources(*app_).empty());
  EXPECT_EQ(read_text(app_->sources_path), "[{\"id\":\"yt:x\"}]  damaged") << "reading touches nothing";

  Source a;
  a.id = "yt:UCaaaaaaaaaaaaaaaaaaaaaa";
  a.platform = "youtube";
  a.name = "A";
  a.url = "u";
  save_sources(*app_, {a});
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({a}));
  int aside = 0;
  // The part of the name after "bad-" is not fixed, so the folder is searched by prefix. The old
  // text must survive unchanged in exactly one such file.
  for (const auto& e : fs::directory_iterator(app_->sources_path.parent_path())) {
    std::string name = e.path().filename().string();
    if (name.rfind("sources.json.bad-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), "[{\"id\":\"yt:x\"}]  damaged");
    }
  }
  EXPECT_EQ(aside, 1);
  // A readable list is simply replaced.
  save_sources(*app_, {});
  EXPECT_EQ(read_text(app_->sources_path), "[]");
}

TEST_F(SourcesTest, DataFolderCopyIsReadAndWrittenFirst) {
  fs::path copy = dir_ / "data" / "channels.json";
  Source a;
  a.id = "yt:UCaaaaaaaaaaaaaaaaaaaaaa";
  a.platform = "youtube";
  a.name = "A";
  a.url = "u";
  Source b = a;
  b.id = "yt:UCbbbbbbbbbbbbbbbbbbbbbb";
  // Saved without a copy path, so this list reaches the main file alone and the copy can hold a
  // different one.
  save_sources(*app_, {a});
  write_text(copy, sources_file_text({b}));
  EXPECT_EQ(load_sources(*app_, copy)[0].id, b.id);
  write_text(copy, "{broken");
  EXPECT_EQ(load_sources(*app_, copy)[0].id, a.id) << "a damaged copy is read past";

  save_sources(*app_, {a, b}, copy);
  // With a copy path, both files receive the same text.
  EXPECT_EQ(read_text(copy), sources_file_text({a, b}));
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({a, b}));

  // The copy's folder is gone: nothing is written at all.
  fs::path gone = dir_ / "unplugged" / "channels.json";
  std::string msg = error_of([&] { save_sources(*app_, {a}, gone); });
  // Only the start is fixed, since the rest gives the cause of the failure. The 0 passed to rfind
  // makes it a prefix test.
  EXPECT_EQ(msg.rfind("Couldn't save your list in your data folder: ", 0), 0u) << msg;
  // The copy is dealt with before the main file, so its failure leaves the old list intact and the
  // two cannot drift apart.
  EXPECT_EQ(read_text(app_->sources_path), sources_file_text({a, b}));
  // An absent data folder is reported and not created, unlike the folder of the main list, which a
  // save does create.
  EXPECT_FALSE(fs::exists(gone.parent_path()));
}

TEST_F(SourcesTest, SaveFailureSentences) {
  write_text(dir_ / "blocker", "a file where the folder should be");
  // The parent of this path is a plain file, so creating the folder is what fails.
  app_->sources_path = dir_ / "blocker" / "sources.json";
  std::string msg = error_of([&] { save_sources(*app_, {}); });
  EXPECT_EQ(msg.rfind("Couldn't create the data folder: ", 0), 0u) << msg;

  app_->sources_path = dir_ / "config" / "sources.json";
  // Here the parent exists and the save gets as far as the file itself, which gives the other
  // message.
  fs::create_directories(app_->sources_path);  // a folder in the file's place
  msg = error_of([&] { save_sources(*app_, {}); });
  EXPECT_EQ(msg.rfind("Couldn't save your list: ", 0), 0u) << msg;
}

// Through the command table: argument checks and the exact answers.
TEST_F(SourcesTest, CommandsAnswerTheirForms) {
  // Commands take their state from app_state(), which is shared by the process. It is set up once
  // and then pointed at this test's file, so the fixture's app_ and the commands work on the same
  // list.
  if (!app_state_managed()) manage_app_state(std::make_shared<AppState>());
  app_state().sources_path = app_->sources_path;
  Dispatcher d;
  register_sources_commands(d);
  // Sends one command, waits for its answer and returns it as compact text, with ok telling
  // success from error. respond writes to the locals here by reference, so the answer has to
  // arrive before this function returns.
  auto call = [&](const std::string& name, json args, bool* ok = nullptr) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, good = false;
    ojson value;
    Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    inv.window = "main";
    inv.respond = [&](bool o, ojson v) {
      std::lock_guard g(m);
      good = o;
      value = std::move(v);
      done = true;
      // Notifying while the lock is held keeps the waiting side from going on, and destroying cv,
      // before this call is done.
      cv.notify_all();
    };
    EXPECT_TRUE(d.dispatch(std::move(inv)));
    std::unique_lock g(m);
    // The check of done covers an answer that came before the wait began as well as a false
    // wake-up. The time limit turns a lost answer into a failure instead of a hang.
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return done; }));
    if (ok) *ok = good;
    return compact_text(value);
  };
  bool ok = false;
  EXPECT_EQ(call("list_sources", json::object(), &ok), "[]");
  EXPECT_TRUE(ok);
  std::string added = call("add_source", {{"url", "https://www.youtube.com/@tomjerry"}}, &ok);
  EXPECT_TRUE(ok);
  Source s = load_sources(app_state())[0];
  // Compared with the record read back from disk, so the answer and the file must agree.
  EXPECT_EQ(added, compact_text(source_answer(s)));
  EXPECT_EQ(call("list_sources", json::object()), "[" + added + "]");
  EXPECT_EQ(call("add_source", {{"url", "youtube.com/channel/" + kChan}}, &ok),
            compact_text(serialize_command_error(CommandError("Tom & Jerry's is already in your list.", source_value(s)))));
  EXPECT_FALSE(ok);
  // A wrong argument type is answered with a plain JSON string, hence the outer quotation marks,
  // while errors from the command itself are objects with existing and message.
  EXPECT_EQ(call("add_source", {{"url", 5}}, &ok),
            "\"invalid args `url` for command `add_source`: invalid type: integer `5`, expected a string\"");
  EXPECT_EQ(call("refresh_source", {{"id", s.id}}, &ok), "null");
  // The 28 characters reach just past the video id into the next key, enough to see which upload
  // comes first.
  EXPECT_EQ(call("latest_uploads", {{"channelId", kChan}}, &ok).substr(0, 28), R"([{"videoId":"Ab3dEf6hIj0","t)");
  // "UCx" fails the check on the id, and with no stored record involved existing is null.
  EXPECT_EQ(call("latest_uploads", {{"channelId", "UCx"}}, &ok), R"({"existing":null,"message":"Invalid channel id."})");
  EXPECT_EQ(call("remove_source", {{"id", s.id}}, &ok), "null");
  EXPECT_TRUE(ok);
  EXPECT_EQ(read_text(app_->sources_path), "[]");
}

TEST_F(SourcesTest, TheListFollowsAUsableDataFolder) {
  fs::path folder = dir_ / "data";
  // Without a data folder there is no second file, so the list lives at sources_path alone.
  EXPECT_FALSE(data_folder_channels_file(*app_));
  app_->data_folder = DataFolder{folder, false};
  EXPECT_FALSE(data_folder_channels_file(*app_)) << "not usable";
  app_->data_folder = DataFolder{folder, true};
  EXPECT_EQ(data_folder_channels_file(*app_), folder / "channels.json");
  Source a;
  a.id = "yt:UCaaaaaaaaaaaaaaaaaaaaaa";
  a.platform = "youtube";
  a.name = "A";
  a.url = "u";
  // The folder has to exist before the save, because saving does not create it.
  fs::create_directories(folder);
  save_sources(*app_, {a});
  // No copy path is passed here; the save finds the data folder in the state and writes both
  // files.
  EXPECT_EQ(read_text(folder / "channels.json"), read_text(app_->sources_path));
  // An empty array is a readable list, so it wins over the main file, which still holds a. Only a
  // damaged or absent copy is read past.
  write_text(folder / "channels.json", "[]");
  EXPECT_TRUE(load_sources(*app_).empty()) << "the folder's list is read first";
}

}  // namespace
}  // namespace qm
