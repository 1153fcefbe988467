// The in-place reader against nlohmann on the texts where two JSON readers can
// part ways: every case must be read (or refused) alike, and walked alike.
#include <gtest/gtest.h>

#include "core/page_json.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include "platform/http.h"

namespace qm {
namespace {

// A canonical form of what a walker can see through the node interface.
template <class N>
std::string seen(N n) {
  if (!n) return "-";
  if (n.is_null()) return "null";
  if (n.is_boolean()) return n.boolean() ? "true" : "false";
  if (n.is_string()) return json(std::string(n.text())).dump();
  if (n.is_array()) {
    std::string out = "[";
    n.for_each([&](N e) { out += seen(e) + ","; });
    // The counted and end-wise views agree with the walk (containers at the ends by kind and size only).
    auto end = [](N e) { return e.is_structured() ? std::string(e.is_array() ? "[" : "{") + std::to_string(e.size()) : seen(e); };
    return out + "]#" + std::to_string(n.size()) + (n.size() ? "<" + end(n.front()) + "|" + end(n.back()) + ">" : "");
  }
  if (n.is_object()) {
    std::string out = "{";
    n.for_each_member([&](std::string_view k, N v) { out += json(std::string(k)).dump() + ":" + seen(v) + ","; });
    return out + "}";
  }
  return "number";
}

struct Reading {
  bool ok = false;
  std::string walk;
  std::string member_a;  // what member("a") of the root finds
};

Reading by_nlohmann(const std::string& text) {
  Reading r;
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return r;
  r.ok = true;
  r.walk = seen(TreeNode(v));
  r.member_a = seen(TreeNode(v).member("a"));
  return r;
}

Reading by_page_json(std::string_view text, std::size_t readable_after) {
  Reading r;
  PageJson doc;
  if (!doc.parse(text, readable_after)) return r;
  r.ok = true;
  r.walk = doc.visit([](auto root) { return seen(root); });
  r.member_a = doc.visit([](auto root) { return seen(root.member("a")); });
  return r;
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An object of `n` members whose keys come from `distinct` names in a scattered
// order, so most names are given several times, with values of every kind.
std::string many_members(std::size_t n, std::size_t distinct) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "\"k" + std::to_string((i * 7919) % distinct) + "\":";
    switch (i % 4) {
      case 0: out += std::to_string(i); break;
      case 1: out += "\"v" + std::to_string(i) + "\""; break;
      case 2: out += "{\"in\":" + std::to_string(i) + "}"; break;
      default: out += "[" + std::to_string(i) + ",{\"k0\":true}]"; break;
    }
  }
  return out + "}";
}

TEST(PageJson, ReadsLikeNlohmannWhereReadersCanDiffer) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"escapes", R"({"a":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \u0000 end"})", true},
      {"surrogate pair", R"({"a":"\ud83d\ude00 \uD834\uDD1E"})", true},
      {"lone high surrogate", R"({"a":"\ud800"})", false},
      {"lone low surrogate", R"({"a":"\udc00x"})", false},
      {"reversed pair", R"({"a":"\ude00\ud83d"})", false},
      {"integer past 64 bits", R"({"a":123456789012345678901234567890,"b":["x"]})", true},
      {"negative past 64 bits", R"({"b":-9223372036854775809,"a":true})", true},
      {"largest unsigned", R"({"a":18446744073709551615})", true},
      {"float out of range", R"({"a":1e400})", false},
      {"duplicate key, last wins", R"({"a":{"x":1},"b":2,"a":"last"})", true},
      {"duplicate key thrice", R"({"a":1,"a":[true],"a":{"z":null}})", true},
      {"keys out of order", R"({"zeta":1,"Alpha":[],"a":"x","\u00e9":2,"b\u0000":3})", true},
      {"escaped key equals plain key", R"({"\u0061":"escaped","a":"plain"})", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true},
      {"trailing text", R"({"a":1} x)", false},
      {"trailing comma", R"({"a":1,})", false},
      {"white space around", " \n{\"a\":[]}\t ", true},
      {"scalar document", "\"a\"", true},
      {"empty", "", false},
      {"repaired bytes", platform::utf8_lossy("{\"a\":\"\xff\xfe ok \xc3\x28\"}"), true},
      // Objects past the few members a walk keeps on the stack, and past the
      // size where each key's later members stop being looked through one by one.
      {"nine members, names given twice", many_members(9, 6), true},
      {"64 distinct members", many_members(64, 64), true},
      {"65 distinct members", many_members(65, 65), true},
      {"300 members of 40 names", many_members(300, 40), true},
      {"2000 members of one name", many_members(2000, 1), true},
      {"a large object inside a small one", "{\"a\":" + many_members(500, 120) + ",\"b\":1,\"a\":" + many_members(70, 9) + "}", true},
  };
  for (const auto& c : cases) {
    Reading theirs = by_nlohmann(c.text);
    EXPECT_EQ(theirs.ok, c.ok) << c.name << " (nlohmann)";
    // Once with the text copied, once read where it lies with the rest of a page after it.
    std::string page = c.text + std::string(simdjson::SIMDJSON_PADDING, ' ');
    for (std::size_t after : {std::size_t(0), std::size_t(simdjson::SIMDJSON_PADDING)}) {
      Reading ours = by_page_json(std::string_view(page).substr(0, c.text.size()), after);
      EXPECT_EQ(ours.ok, theirs.ok) << c.name << " after=" << after;
      EXPECT_EQ(ours.walk, theirs.walk) << c.name << " after=" << after;
      EXPECT_EQ(ours.member_a, theirs.member_a) << c.name << " after=" << after;
    }
  }
}

// A walk that wants a member by its value: a key given again later with a
// value it does not want still drops the earlier one, as only the last value
// of a key counts, in small objects and large ones alike.
TEST(PageJson, WantedMembersAreEachKeysLastValue) {
  const std::string texts[] = {
      R"({"a":{"x":1},"b":{"y":2},"a":3,"c":{"z":4}})",
      R"({"a":1,"a":{"x":1},"z":{},"b":[],"b":{"w":0}})",
      many_members(20, 7),
      many_members(400, 150),
      many_members(3000, 2),
  };
  auto objects_only = [](std::string_view, auto v) { return v.is_object(); };
  for (const auto& text : texts) {
    json tree = json::parse(text);
    std::string theirs;
    TreeNode(tree).for_each_member_where(objects_only, [&](std::string_view k, TreeNode v) { theirs += std::string(k) + "=" + seen(v) + ";"; });
    PageJson doc;
    ASSERT_TRUE(doc.parse(text)) << text.substr(0, 80);
    std::string ours;
    doc.visit([&](auto root) {
      root.for_each_member_where(objects_only, [&](std::string_view k, auto v) { ours += std::string(k) + "=" + seen(v) + ";"; });
      return 0;
    });
    EXPECT_EQ(ours, theirs) << text.substr(0, 80);
  }
}

// A reply within the body cap can hold one object of hundreds of thousands of
// members, each one a walk wants. Looking through each one's later
// members for its key again took minutes of a reading thread; the walk must end.
TEST(PageJson, AnObjectOfManyWantedMembersIsWalkedToTheEnd) {
  constexpr std::size_t kMembers = 400000;
  std::string text = "{";
  for (std::size_t i = 0; i < kMembers; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
  text += "}";
  ASSERT_LT(text.size(), std::size_t(10) << 20);  // under the cap on a reply's body
  auto doc = std::make_shared<PageJson>();
  ASSERT_TRUE(doc->parse(text));
  auto walked = std::make_shared<std::promise<std::size_t>>();
  auto result = walked->get_future();
  // On a thread of its own, so a walk that does not end fails the test instead of hanging it.
  std::thread([doc, walked] {
    std::size_t n = 0;
    doc->visit([&](auto root) {
      root.for_each_member_where([](std::string_view, auto v) { return v.is_object(); }, [&](std::string_view, auto) { ++n; });
      return 0;
    });
    walked->set_value(n);
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(result.get(), kMembers);
}

TEST(PageJson, NestingPastTheBoundIsRefusedWithoutRecursion) {
  struct Case {
    std::size_t levels;
    bool ok;
  };
  const Case cases[] = {{35, true}, {kPageJsonMaxDepth - 1, true}, {kPageJsonMaxDepth + 10, false},
                        {30000, false}, {50000, false}, {100000, false}};
  for (const auto& c : cases) {
    PageJson doc;
    EXPECT_EQ(doc.parse(nested(c.levels)), c.ok) << c.levels;
  }
  // A deep document that also holds a number only the other reader takes is still refused.
  std::string deep_big = "{\"n\":123456789012345678901234567890,\"d\":" + nested(50000) + "}";
  PageJson doc;
  EXPECT_FALSE(doc.parse(deep_big));
}

TEST(PageJson, ReadsOneAfterAnotherShareNothingButBuffers) {
  // Parsers pass from one read to the next: each read sees only its own text,
  // whatever the size or the failure of the one before, and the depth bound holds.
  auto big = [](std::size_t n) {
    std::string t = "{\"a\":[";
    for (std::size_t i = 0; i < n; ++i) t += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    return t + "]}";
  };
  const std::string texts[] = {big(200000), R"({"a":"small"})", "[1,", big(10), nested(kPageJsonMaxDepth + 1),
                               R"({"a":{"b":true}})", big(300000), R"({"a":null})"};
  for (int round = 0; round < 2; ++round) {
    for (const auto& text : texts) {
      Reading want = by_nlohmann(text);
      if (text == nested(kPageJsonMaxDepth + 1)) want = Reading{};
      Reading got = by_page_json(text, 0);
      EXPECT_EQ(got.ok, want.ok) << text.substr(0, 40);
      EXPECT_EQ(got.walk == want.walk, true) << text.substr(0, 40);
      EXPECT_EQ(got.member_a, want.member_a) << text.substr(0, 40);
    }
    release_page_parsers();
  }
  // Two documents alive at once each keep their own.
  PageJson one, two;
  std::string a = R"({"a":"one"})", b = R"({"a":"two"})";
  ASSERT_TRUE(one.parse(a));
  ASSERT_TRUE(two.parse(b));
  EXPECT_EQ(one.visit([](auto r) { return std::string(r.member("a").text()); }), "one");
  EXPECT_EQ(two.visit([](auto r) { return std::string(r.member("a").text()); }), "two");
}

TEST(PageJson, FallsBackOnlyForNumbersItCannotHold) {
  PageJson doc;
  ASSERT_TRUE(doc.parse(R"({"a":1})"));
  EXPECT_FALSE(doc.fell_back());
  ASSERT_TRUE(doc.parse(R"({"a":1e999999999999999999999})") == false);
  ASSERT_TRUE(doc.parse(R"({"a":99999999999999999999})"));
  EXPECT_TRUE(doc.fell_back());
}

}  // namespace
}  // namespace qm
