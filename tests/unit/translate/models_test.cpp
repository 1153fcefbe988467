/*
 * Checks how a language pair becomes a translator on disk, from the naming rules through the
 * choice in a published list to the download and later reads. The first tests call the rule
 * functions with plain values and need no server. The fixture tests run translation_model against
 * a local fake host, with XDG_DATA_HOME pointed at a temporary tree, so they can inspect both the
 * files left behind and the requests logged. Files must be published before faults are set or
 * bytes replaced, because publishing writes the list and files again. The last test covers the
 * token-bound addresses of raw answers.
 */
#include "translate/models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "fakes/fake_http.h"
#include "fakes/fake_model_host.h"
#include "platform/files.h"
#include "fakes/temp_tree.h"
#include "platform/raw_answers.h"

namespace fs = std::filesystem;

namespace qm::translate {
namespace {

// Gives the message of a thrown CommandError, or a marker that cannot be mistaken for one when fn
// succeeds. Other exception types pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.message();
  }
  return "(no error)";
}

// ----- pure rules ----------------------------------------------------------

TEST(TranslateRules, LanguageCodes) {
  // The cases allow codes of two or three lowercase letters, and the two must differ. ok covers
  // the pair as a whole, so en/en fails although each half is a valid code.
  struct Case {
    const char* from;
    const char* to;
    bool ok;
  } cases[] = {{"en", "en", false}, {"EN", "de", false}, {"haw", "en", true}, {"e1", "en", false},
               {"e", "en", false},  {"engl", "de", false}, {"de", "en", true}, {"ja", "", false}};
  test::TempTree home;
  ::setenv("XDG_DATA_HOME", home.root().c_str(), 1);
  for (const auto& c : cases) {
    bool ok = valid_code(c.from) && valid_code(c.to) && std::string(c.from) != c.to;
    EXPECT_EQ(ok, c.ok) << c.from << "/" << c.to;
    if (!c.ok) {
      // Refused before any other work: the list address is never reached.
      EXPECT_EQ(error_of([&] { translation_model(c.from, c.to, nullptr, "http://127.0.0.1:1/none"); }),
                "Invalid language.");
    }
  }
  EXPECT_FALSE(fs::exists(home.path("com.quillmoor.app")));
}

// A name may have up to 99 characters, a pair four to six lowercase letters. Refusing slashes and
// a leading dot keeps a name taken from the list inside the pair's folder.
TEST(TranslateRules, LocalNamesAndPairs) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"model.enja.intgemm8.bin", true}, {".hidden", false}, {"a/b", false}, {"a\\b", false},
               {std::string(99, 'a'), true},      {std::string(100, 'a'), false}, {"", false}, {"a b", false},
               {"vocab_x-1.spm", true}};
  for (const auto& c : cases) EXPECT_EQ(valid_local_name(c.name), c.ok) << c.name;
  EXPECT_TRUE(valid_pair("jaen"));
  EXPECT_TRUE(valid_pair("hawenx"));
  EXPECT_FALSE(valid_pair("jae"));
  EXPECT_FALSE(valid_pair("jaenxyz"));
  EXPECT_FALSE(valid_pair("jaEN"));
}

// Usable means only that the path is a string ending in .gz without two dots in a row. Whether the
// name may be stored is decided later, so ".gz" passes with an empty name. Repeated endings are
// all cut: x.bin.gz.gz becomes x.bin. A hash counts only beside a valid size, so with size -1 both
// are dropped.
TEST(TranslateRules, ModelFileFromSpecs) {
  struct Case {
    json spec;
    bool usable;
    std::string name;
    bool has_size, has_hash;
  } cases[] = {
      {{{"path", "enja/model.enja.bin.gz"}, {"uncompressedSize", 10}, {"uncompressedHash", "ABCD"}}, true,
       "model.enja.bin", true, true},
      {{{"path", "x.bin.gz.gz"}}, true, "x.bin", false, false},
      {{{"path", "a/../b.gz"}}, false, "", false, false},
      {{{"path", ".gz"}}, true, "", false, false},
      {{{"path", "gz"}}, false, "", false, false},
      {{{"path", "x.bin"}}, false, "", false, false},
      {{{"path", 5}}, false, "", false, false},
      {{{"path", "v.spm.gz"}, {"uncompressedHash", "ab"}}, true, "v.spm", false, false},
      {{{"path", "v.spm.gz"}, {"uncompressedSize", -1}, {"uncompressedHash", "ab"}}, true, "v.spm", false, false},
      {json("v.spm.gz"), false, "", false, false},
  };
  for (const auto& c : cases) {
    auto f = model_file_from_spec(c.spec, "https://h/base");
    ASSERT_EQ(f.has_value(), c.usable) << c.spec.dump();
    if (!f) continue;
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->url, "https://h/base/" + c.spec["path"].get<std::string>());
    EXPECT_EQ(f->size.has_value(), c.has_size) << c.spec.dump();
    EXPECT_EQ(f->hash.has_value(), c.has_hash) << c.spec.dump();
  }
  // Hashes are lowercased on reading, so the case used in the list does not matter when they are
  // compared.
  EXPECT_EQ(*model_file_from_spec({{"path", "m.gz"}, {"uncompressedSize", 1}, {"uncompressedHash", "AbC"}}, "b")->hash,
            "abc");
}

// spec("m") has path p/m.gz and is stored as m. Without the hash it still has a size, which is
// enough for the shortlist but not for the model.
json spec(const std::string& name, bool hash = true) {
  json s = {{"path", "p/" + name + ".gz"}, {"uncompressedSize", 3}};
  if (hash) s["uncompressedHash"] = "00";
  return s;
}

json entry(const std::string& arch, const std::string& tag, const std::string& status = "Release") {
  json e = {{"releaseStatus", status},
            {"files", {{"model", spec("model." + tag)}, {"lexicalShortlist", spec("lex." + tag)},
                       {"vocab", spec("vocab." + tag)}}}};
  if (!arch.empty()) e["architecture"] = arch;
  return e;
}

// Dev and Nightly entries are passed over, while Release and Release Desktop count. Among those
// left, base-memory wins even when it comes later, and the first of two equals is kept: de-en
// gives c, not d. For it-en the base-memory entry is Dev, so the tiny one is taken.
TEST(TranslateRules, ChoiceAmongEntries) {
  json list = {{"baseUrl", "https://h/x///"},
               {"models",
                {{"de-en", {entry("tiny", "a"), entry("base", "b"), entry("base-memory", "c"), entry("base-memory", "d")}},
                 {"fr-en", {entry("base", "a"), entry("other", "b")}},
                 {"it-en", {entry("base-memory", "a", "Dev"), entry("tiny", "b", "Release Desktop")}},
                 {"pt-en", {entry("base-memory", "a", "Nightly")}}}}};
  auto c = choose_from_list(list, "de", "en");
  EXPECT_EQ(c.model.model, "model.c");
  EXPECT_EQ(c.model.kind, "base-memory");
  // The three slashes ending baseUrl are cut to one when the path is joined on. The model comes
  // first in files.
  EXPECT_EQ(c.files[0].url, "https://h/x/p/model.c.gz");
  EXPECT_EQ(c.model.to_json().dump(),
            R"({"pair":"deen","kind":"base-memory","model":"model.c","lex":"lex.c","vocabs":["vocab.c"]})");
  EXPECT_EQ(choose_from_list(list, "fr", "en").model.model, "model.a");
  EXPECT_EQ(choose_from_list(list, "it", "en").model.model, "model.b");
  EXPECT_EQ(error_of([&] { choose_from_list(list, "pt", "en"); }), "NO_MODEL");
  EXPECT_EQ(error_of([&] { choose_from_list(list, "ja", "en"); }), "NO_MODEL");
}

// Having nothing for the pair, as when models is absent or holds an object in place of an array of
// entries, gives NO_MODEL. A malformed list, or an entry short of a needed file, gets its own
// message.
TEST(TranslateRules, ListShapeErrors) {
  auto with_files = [](json files) {
    return json{{"baseUrl", "https://h"},
                {"models", {{"de-en", {{{"releaseStatus", "Release"}, {"files", files}}}}}}};
  };
  // A translator may have separate vocabularies for source and target. Both must then be present:
  // srcVocab alone counts as a missing vocabulary.
  json vocab_pair = {{"model", spec("m")}, {"lexicalShortlist", spec("l")}, {"srcVocab", spec("s")},
                     {"trgVocab", spec("t")}};
  // An empty message marks a list that must be accepted. Paths fail at two stages: a/..x.gz is no
  // usable spec, so the vocabulary counts as missing, while a/.hid.gz is usable but its local name
  // is refused, which makes the list malformed.
  struct Case {
    json list;
    std::string message;
  } cases[] = {
      {json::array(), "Mozilla's list of translators wasn't as expected."},
      {{{"baseUrl", 3}, {"models", json::object()}}, "Mozilla's list of translators wasn't as expected."},
      {{{"baseUrl", "h"}, {"models", {{"de-en", json::object()}}}}, "NO_MODEL"},
      {{{"baseUrl", "h"}}, "NO_MODEL"},
      {with_files({{"lexicalShortlist", spec("l")}, {"vocab", spec("v")}}),
       "Mozilla's translator is missing its model file."},
      {with_files({{"model", spec("m", false)}, {"lexicalShortlist", spec("l")}, {"vocab", spec("v")}}),
       "Mozilla's translator is missing its model file."},
      {with_files({{"model", spec("m")}, {"vocab", spec("v")}}),
       "Mozilla's translator is missing its shortlist file."},
      {with_files({{"model", spec("m")}, {"lexicalShortlist", spec("l")}, {"srcVocab", spec("s")}}),
       "Mozilla's translator is missing its vocabulary file."},
      {with_files({{"model", spec("m")}, {"lexicalShortlist", spec("l")}, {"vocab", {{"path", "a/..x.gz"}}}}),
       "Mozilla's translator is missing its vocabulary file."},
      {with_files({{"model", spec("m")}, {"lexicalShortlist", {{"path", "a/.hid.gz"}}}, {"vocab", spec("v")}}),
       "Mozilla's list of translators wasn't as expected."},
      {with_files({{"model", spec("m")}, {"lexicalShortlist", {{"path", "a/b c.gz"}}}, {"vocab", spec("v")}}),
       "Mozilla's list of translators wasn't as expected."},
      {with_files(vocab_pair), ""},
  };
  for (const auto& c : cases) {
    std::string got = error_of([&] { choose_from_list(c.list, "de", "en"); });
    EXPECT_EQ(got, c.message.empty() ? "(no error)" : c.message) << c.list.dump();
  }
  auto two = choose_from_list(with_files(vocab_pair), "de", "en");
  // The order is source, then target; the stored names carry no other mark of which is which.
  EXPECT_EQ(two.model.vocabs, (std::vector<std::string>{"s", "t"}));
}

// ----- against the fake host -------------------------------------------------

struct Progress {
  std::mutex m;
  std::vector<ojson> events;
  // The callback keeps a pointer to this object, so a Progress must outlive the call it is passed
  // to.
  ProgressReporter::Send send() {
    return [this](const ojson& p) {
      std::lock_guard l(m);
      events.push_back(p);
    };
  }
};

class TranslateHost : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", home.root().c_str(), 1); }
  // A de-en entry of made-up files with their real sizes and hashes.
  void publish(std::size_t model_bytes = 300000) {
    // Bytes that do not compress, so the gzip file is as long as the model.
    std::mt19937 rng(42);
    std::string model(model_bytes, '\0');
    for (auto& ch : model) ch = static_cast<char>(rng() & 0xff);
    plain_model = model;
    // add_file returns the list's spec for the file, so the announced size and hash belong to
    // these bytes even after set_raw changes what is sent.
    json files = {{"model", host.add_file("model.deen.intgemm.alphas.bin", model)},
                  {"lexicalShortlist", host.add_file("lex.50.50.deen.s2t.bin", std::string(5000, 'l'))},
                  {"vocab", host.add_file("vocab.deen.spm", "vocabulary bytes")}};
    files["lexicalShortlist"].erase("uncompressedHash");  // taken as it came
    json e = {{"releaseStatus", "Release"}, {"architecture", "base-memory"}, {"files", files}};
    host.set_list(json{{"baseUrl", host.base_url() + "/"}, {"models", {{"de-en", {e}}}}}.dump());
  }
  fs::path pair_dir() const { return home.path("com.quillmoor.app/translation-models/deen"); }
  ojson run(Progress* p = nullptr) { return translation_model("de", "en", p ? p->send() : nullptr, host.list_url()); }

  test::TempTree home;
  fakes::FakeModelHost host;
  std::string plain_model;
};

TEST_F(TranslateHost, DownloadsVerifiesAndStoresThenAnswersFromDisk) {
  publish();
  Progress p;
  ojson m = run(&p);
  EXPECT_EQ(m.dump(), R"({"pair":"deen","kind":"base-memory","model":"model.deen.intgemm.alphas.bin",)"
                      R"("lex":"lex.50.50.deen.s2t.bin","vocabs":["vocab.deen.spm"]})");
  EXPECT_EQ(*platform::read_file(pair_dir() / "model.deen.intgemm.alphas.bin"), plain_model);
  EXPECT_EQ(*platform::read_file(pair_dir() / "model.json"), m.dump());
  EXPECT_EQ(read_model_file("deen", "vocab.deen.spm"), "vocabulary bytes");
  // Progress counts the compressed bytes that travel, so the total is the sum of the gzip sizes,
  // not of the unpacked ones.
  std::uint64_t total = host.gz_size("model.deen.intgemm.alphas.bin") + host.gz_size("lex.50.50.deen.s2t.bin") +
                        host.gz_size("vocab.deen.spm");
  ASSERT_GE(p.events.size(), 2u);
  EXPECT_EQ(p.events.front()["received"], 0u);
  EXPECT_EQ(p.events.front()["total"], total);
  EXPECT_EQ(p.events.back()["received"], total);
  for (const auto& e : p.events) {
    EXPECT_EQ(e["pair"], "deen");
    EXPECT_LE(e["received"].get<std::uint64_t>(), total);
  }
  host.clear_log();
  EXPECT_EQ(run().dump(), m.dump());
  // An empty log shows that the stored answer was used without asking even for the list.
  EXPECT_TRUE(host.log().empty());
}

// The total comes from HEAD requests made for the files. When these are refused, every report
// carries total 0, and the download still completes.
TEST_F(TranslateHost, FailedHeadsLeaveTotalZero) {
  publish();
  for (auto n : {"model.deen.intgemm.alphas.bin", "lex.50.50.deen.s2t.bin", "vocab.deen.spm"})
    host.set_faults(n, {.head_refused = true});
  Progress p;
  run(&p);
  for (const auto& e : p.events) EXPECT_EQ(e["total"], 0u);
  EXPECT_TRUE(fs::exists(pair_dir() / "model.json"));
}

TEST_F(TranslateHost, ChunkedBodyWithoutLengthStillArrives) {
  publish();
  host.set_faults("model.deen.intgemm.alphas.bin", {.no_length = true});
  run();
  EXPECT_EQ(*platform::read_file(pair_dir() / "model.deen.intgemm.alphas.bin"), plain_model);
}

TEST_F(TranslateHost, OneWrongByteIsRefused) {
  publish();
  std::string bad = plain_model;
  // Flipping one bit keeps the length and still gives a valid gzip stream, so neither the size nor
  // the unpacking can reveal it. Only the hash in the list, which belongs to the old bytes, does.
  bad[1234] ^= 1;
  host.set_raw("model.deen.intgemm.alphas.bin", fakes::gzip_bytes(bad));
  EXPECT_EQ(error_of([&] { run(); }), "The translator didn't download correctly. Try again.");
  // A refused file leaves neither its temporary nor its final name, and no model.json that could
  // make the folder pass for a complete translator.
  EXPECT_FALSE(fs::exists(pair_dir() / "model.deen.intgemm.alphas.bin.part"));
  EXPECT_FALSE(fs::exists(pair_dir() / "model.deen.intgemm.alphas.bin"));
  EXPECT_FALSE(fs::exists(pair_dir() / "model.json"));
}

TEST_F(TranslateHost, OversizeStreamStopsEarly) {
  publish(1000);
  // Announced as 1000 bytes, sent as 8 MB that do not compress: the download
  // ends once the unpacked count passes the size, long before the stream does.
  std::mt19937 rng(7);
  std::string big(8u << 20, '\0');
  for (auto& ch : big) ch = static_cast<char>(rng() & 0xff);
  host.set_raw("model.deen.intgemm.alphas.bin", fakes::gzip_bytes(big));
  EXPECT_EQ(error_of([&] { run(); }), "The translator didn't download correctly. Try again.");
  EXPECT_LT(host.bytes_sent("model.deen.intgemm.alphas.bin"), host.gz_size("model.deen.intgemm.alphas.bin") / 2);
  EXPECT_FALSE(fs::exists(pair_dir() / "model.deen.intgemm.alphas.bin.part"));
  EXPECT_FALSE(fs::exists(pair_dir() / "model.json"));
}

TEST_F(TranslateHost, TransferAndListFaults) {
  struct Case {
    const char* what;
    std::function<void(fakes::FakeModelHost&)> fault;
    // A prefix ending in a space must be followed by a cause; the others must match the whole
    // message.
    std::string message_prefix;
  } cases[] = {
      {"truncated gzip", [](auto& h) { h.set_faults("vocab.deen.spm", {.truncated = true}); },
       "Couldn't download the translator: "},
      {"corrupt gzip", [](auto& h) { h.set_faults("model.deen.intgemm.alphas.bin", {.corrupt = true}); },
       "Couldn't download the translator: "},
      {"file 500", [](auto& h) { h.set_faults("lex.50.50.deen.s2t.bin", {.status = 500}); },
       "Couldn't download the translator: "},
      {"list 500", [](auto& h) { h.set_list("{}", 500); }, "Couldn't reach Mozilla's translators."},
      {"list not JSON", [](auto& h) { h.set_list("<html>", 200, "text/html"); }, "Couldn't reach Mozilla's translators."},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The cases share one fixture, so each first clears the folder, the list and the faults left
    // by the one before. Its own fault comes last, or publish and the reset would undo it.
    fs::remove_all(pair_dir(), ec);
    publish();
    for (auto n : {"model.deen.intgemm.alphas.bin", "lex.50.50.deen.s2t.bin", "vocab.deen.spm"}) host.set_faults(n, {});
    c.fault(host);
    std::string got = error_of([&] { run(); });
    EXPECT_EQ(got.rfind(c.message_prefix, 0), 0u) << c.what << ": " << got;
    if (c.message_prefix.back() == ' ') EXPECT_GT(got.size(), c.message_prefix.size()) << c.what;
    else EXPECT_EQ(got, c.message_prefix) << c.what;
    EXPECT_FALSE(fs::exists(pair_dir() / "model.json")) << c.what;
    // Looks for temporaries in every pair folder. The error_code forms give an empty walk when a
    // folder does not exist, where the plain forms would throw.
    for (auto& e : fs::directory_iterator(pair_dir().parent_path(), ec))
      for (auto& f : fs::directory_iterator(e.path(), ec)) EXPECT_NE(f.path().extension(), ".part") << c.what;
  }
}

// The pair is valid but not in the list, so the failure comes after the list is read and before
// the pair's folder is made.
TEST_F(TranslateHost, NoModelCreatesNoFolder) {
  publish();
  EXPECT_EQ(error_of([&] { translation_model("ja", "en", nullptr, host.list_url()); }), "NO_MODEL");
  EXPECT_FALSE(fs::exists(home.path("com.quillmoor.app/translation-models/jaen")));
}

TEST_F(TranslateHost, ConcurrentCallsFetchOnce) {
  publish();
  // The delay keeps the first download open long enough for the other two calls to arrive while it
  // runs.
  host.set_faults("model.deen.intgemm.alphas.bin", {.chunk_delay_ms = 5});
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (run()["pair"] == "deen") ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 3);
  // All three callers get an answer, yet the list and the model are each requested once, so the
  // later calls rely on the first one's work.
  EXPECT_EQ(host.count("GET /db/models.json"), 1u);
  EXPECT_EQ(host.count("GET /files/model.deen.intgemm.alphas.bin.gz"), 1u);
}

TEST_F(TranslateHost, ProgressIsLimitedOnSlowBodies) {
  publish(1u << 20);  // 64 pieces of 16 KiB, 15 ms apart: about a second
  host.set_faults("model.deen.intgemm.alphas.bin", {.chunk_delay_ms = 15});
  Progress p;
  auto start = std::chrono::steady_clock::now();
  run(&p);
  // The time is measured because a run may be slower than planned. At 0.96 s the limit below is 4
  // + 3 = 7 events, so one report for each of the 64 pieces would fail.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two forced events plus at most one per 200 ms in between.
  EXPECT_LE(p.events.size(), static_cast<std::size_t>(secs / 0.2) + 3);
  // Three means that at least one report came between the forced first and last.
  EXPECT_GE(p.events.size(), 3u);
}

TEST_F(TranslateHost, BrokenOffDownloadStartsAgain) {
  publish();
  // What a kill part way leaves: some files in place, a .part, no model.json.
  fs::create_directories(pair_dir());
  { std::ofstream(pair_dir() / "vocab.deen.spm") << "old"; }
  { std::ofstream(pair_dir() / "model.deen.intgemm.alphas.bin.part") << "half"; }
  // Without a model.json the finished vocabulary file is not relied on, so it is fetched and
  // replaced too, and the half .part is not resumed.
  run();
  EXPECT_EQ(*platform::read_file(pair_dir() / "vocab.deen.spm"), "vocabulary bytes");
  EXPECT_FALSE(fs::exists(pair_dir() / "model.deen.intgemm.alphas.bin.part"));
  EXPECT_EQ(host.count("GET /files/model.deen.intgemm.alphas.bin.gz"), 1u);
}

TEST_F(TranslateHost, ModelJsonWhoseFilesAreGoneIsFetchedAgain) {
  publish();
  run();
  // model.json stays in place, so read_model has to check that the files it names exist as well.
  fs::remove(pair_dir() / "lex.50.50.deen.s2t.bin");
  EXPECT_FALSE(read_model(pair_dir()));
  host.clear_log();
  run();
  EXPECT_EQ(host.count("GET /db/models.json"), 1u);
  // A name that would leave the folder is no model either.
  platform::write_file_atomic(pair_dir() / "model.json",
                              R"({"pair":"deen","kind":"","model":"../x","lex":"lex.50.50.deen.s2t.bin","vocabs":["vocab.deen.spm"]})");
  EXPECT_FALSE(read_model(pair_dir()));
  // A link in place of a file is not one of the pair's files.
  fs::remove(pair_dir() / "vocab.deen.spm");
  fs::create_symlink("/etc/hostname", pair_dir() / "vocab.deen.spm");
  EXPECT_EQ(error_of([&] { read_model_file("deen", "vocab.deen.spm"); }).rfind("Couldn't read the translator: ", 0), 0u);
}

// Pair and name are checked before the disk is touched, so a hidden name, a two-letter pair and a
// slash all give the same refusal. missing.bin is a valid name and gets as far as opening, which
// adds the system's own error text.
TEST_F(TranslateHost, ModelFileErrors) {
  EXPECT_EQ(error_of([&] { read_model_file("deen", ".model.json"); }), "Invalid file.");
  EXPECT_EQ(error_of([&] { read_model_file("de", "x"); }), "Invalid file.");
  EXPECT_EQ(error_of([&] { read_model_file("deen", "a/b"); }), "Invalid file.");
  EXPECT_EQ(error_of([&] { read_model_file("deen", "missing.bin"); }),
            "Couldn't read the translator: No such file or directory");
}

// ----- raw answers on the app scheme ------------------------------------------

TEST(RawAnswers, OnlyUnderThisRunsToken) {
  // The route gives back its k parameter, so the body shows whether a value with a space and an
  // ampersand survives being encoded into the address and decoded again.
  platform::add_raw_route("echo", [](const std::map<std::string, std::string>& q) {
    platform::RawAnswer a;
    a.body = q.count("k") ? q.at("k") : "";
    return a;
  });
  std::string url = platform::raw_url("echo", {{"k", "a b&c"}});
  std::string prefix = "quillmoor://app";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  std::string rest = url.substr(prefix.size());
  auto q = rest.find('?');
  auto good = platform::answer_raw(rest.substr(0, q), rest.substr(q + 1));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, "a b&c");
  EXPECT_EQ(platform::raw_token().size(), 64u);
  std::string wrong = "/raw/" + std::string(64, '0') + "/echo";
  EXPECT_EQ(platform::answer_raw(wrong, "k=x")->status, 404);
  EXPECT_EQ(platform::answer_raw("/raw/" + platform::raw_token() + "/nothing", "")->status, 404);
  EXPECT_EQ(platform::answer_raw("/raw/short", "")->status, 404);
  // Under /raw/ a wrong token or an unknown route is answered with 404. Other paths get no answer
  // at all, which leaves the caller free to handle them.
  EXPECT_FALSE(platform::answer_raw("/index.html", ""));
}

}  // namespace
}  // namespace qm::translate
