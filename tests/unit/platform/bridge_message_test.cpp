/*
 * Each test feeds one stage of a page call and checks the exact result or refusal.
 * split_trailing_body cuts a closing body off the text, read_call_text turns the rest into an id
 * with either a message or an error, and take_call_body then moves body and headers out of that
 * message. The message and the body_text kept apart must reach take_call_body together, or a body
 * that was cut off is lost. Depth and size bounds are tried on both sides of their edge, mostly in
 * tables whose rows hold the input beside the expected outcome.
 */
#include <gtest/gtest.h>

#include "platform/bridge_message.h"

namespace qm::platform {
namespace {

// The brackets add exactly levels to the depth of inner: the plain 1 adds none, while {"a":{}}
// adds two more.
std::string nested(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The id must survive even when the rest of the text cannot be parsed, so it is taken from the
// front alone. Fifteen digits are accepted; sixteen are refused although the number would still
// fit an int64. Signs, fractions, quoted numbers and a cut-off text give no id.
TEST(BridgeMessage, LeadingIdIsReadOnlyFromTheFirstMember) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> id;
  } rows[] = {
      {R"({"id":17,"cmd":"x"})", 17},
      {R"({"id":3})", 3},
      {R"({"id":999999999999999,"cmd":"x"})", 999999999999999},
      {R"({"id":9999999999999999,"cmd":"x"})", std::nullopt},
      {R"({"cmd":"x","id":4})", std::nullopt},
      {R"({"id":-4,"cmd":"x"})", std::nullopt},
      {R"({"id":4.5,"cmd":"x"})", std::nullopt},
      {R"({"id":"4","cmd":"x"})", std::nullopt},
      {R"({"id":)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(leading_call_id(r.text), r.id) << r.text;
}

// Each call text a page can send is either read whole or answered for its id with the reader's reason.
TEST(BridgeMessage, EveryCallTextGivesItsIdAndAValueOrAReason) {
  // The id is expected in failed rows too, since the page needs it to match the answer to its
  // call. Row 2 has its id second and gets it from the parsed message; the last row has no id
  // anywhere and reports 0. reason_part counts only where read is false.
  struct Row {
    std::string text;
    std::int64_t id;
    bool read;
    std::string reason_part;
  } rows[] = {
      {R"({"id":1,"cmd":"echo","args":{"a":[1,2]}})", 1, true, ""},
      {R"({"cmd":"echo","id":2})", 2, true, ""},
      {R"({"id":3,"cmd":"echo","args":{"t":"\ud800"}})", 3, false, "surrogate U+D800..U+DBFF must be followed"},
      {R"({"id":4,"cmd":"echo","args":{"n":1e999}})", 4, false, "number overflow"},
      {R"({"id":5,"cmd":"echo","args":{"n":NaN}})", 5, false, "syntax error"},
      {R"({"id":6,"cmd":"echo","args":)" + nested(100000) + "}", 6, false, "nested deeper than 256 levels"},
      {R"({"id":7,"cmd":"nope","args":)" + nested(1000000) + "}", 7, false, "nested deeper than 256 levels"},
      {R"({"id":8,"op":"window.setSize","args":)" + nested(100000, "{\"a\":{}}") + "}", 8, false,
       "nested deeper than 256 levels"},
      {"[1,2", 0, false, "unexpected end of input"},
  };
  for (const auto& r : rows) {
    CallText c = read_call_text(r.text);
    // Some rows run to two million characters, so a failure prints just the first 60.
    std::string head = r.text.substr(0, 60);
    EXPECT_EQ(c.id, r.id) << head;
    EXPECT_EQ(c.msg.has_value(), r.read) << head;
    if (!r.read) {
      EXPECT_NE(c.error.find(r.reason_part), std::string::npos) << head << " -> " << c.error;
      // The reason goes to the page, so the JSON library's own exception prefix must not be in it.
      EXPECT_EQ(c.error.find("[json.exception"), std::string::npos) << c.error;
    }
  }
}

TEST(BridgeMessage, TheBoundCountsArraysAndObjectsAlike) {
  std::string error;
  // The call object itself is one level: args at 255 levels sit at 256 in all.
  EXPECT_TRUE(parse_json_bounded(nested(256), &error)) << error;
  // One level past the default bound of 256 fails, which together with the line above fixes the
  // limit as inclusive.
  EXPECT_FALSE(parse_json_bounded(nested(257), &error));
  std::string objects;
  // Opens 257 objects; the 0 in the middle is no level of its own, so the text is exactly one too
  // deep.
  for (int i = 0; i < 257; ++i) objects += "{\"k\":";
  objects += "0" + std::string(257, '}');
  EXPECT_FALSE(parse_json_bounded(objects, &error));
  EXPECT_EQ(error, "nested deeper than 256 levels");
  // The same text passes once the third argument raises the bound to 300, so the refusal above
  // came from depth and not from its syntax.
  EXPECT_TRUE(parse_json_bounded(objects, &error, 300)) << error;
  // Depth that closes and opens again never adds up.
  std::string wide = "[";
  // Opens 200,000 inner arrays in total, yet no point is deeper than 201: the outer array plus
  // 200.
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(200);
  wide += "]";
  EXPECT_TRUE(parse_json_bounded(wide, &error)) << error;
}

TEST(BridgeMessage, DepthOfAValueIsMeasuredWithoutRecursion) {
  EXPECT_EQ(json_depth(json(5)), 0u);
  EXPECT_EQ(json_depth(json::array()), 1u);
  // Depth follows the longest chain: the outer object is 1, the array under a is 2, the object in
  // it 3 and the empty array under b 4. The shallow c does not change it.
  EXPECT_EQ(json_depth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  json deep = json::parse(nested(1000000));
  // Measuring stops one past the bound, so a million levels read as kMaxJsonDepth + 1. Such a
  // result means too deep and is not the real depth.
  EXPECT_EQ(json_depth(deep), kMaxJsonDepth + 1);
  EXPECT_EQ(json_depth(json::parse(nested(256))), 256u);
}

}  // namespace
}  // namespace qm::platform

namespace qm::platform {
namespace {

TEST(BridgeBody, Base64IsReadStrictly) {
  struct Row {
    std::string text;
    // An empty optional means refused, which keeps it apart from the empty text, a valid input
    // that decodes to no bytes. TR== shows the stray bits: Q is 16 and R is 17, so TQ== and TR==
    // share the bits that make M and differ only in the four that padding drops. Accepting both
    // would give one body two spellings.
    std::optional<std::string> bytes;
  } rows[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TWF", std::nullopt},        // not a whole group
      {"TW=u", std::nullopt},       // padding before the end of its group
      {"TQ==TWFu", std::nullopt},   // padding before the last group
      {"T===", std::nullopt},
      {"TR==", std::nullopt},       // stray bits under the padding
      {"TWF\n", std::nullopt},      // no white space
      {"TW-_", std::nullopt},       // the URL alphabet is another one
      {"====", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(decode_base64(r.text), r.bytes) << r.text;
}

TEST(BridgeBody, BodyAndHeadersAreTakenOutOfTheCall) {
  // Header names come out in lower case, so X-Title is found as x-title, while values keep their
  // percent escapes for a later reader.
  json msg = json::parse(R"({"id":1,"cmd":"x","args":{},"body":"iVBORw==","headers":{"X-Title":"Caf%C3%A9","x-at":"7"}})");
  std::string body;
  std::map<std::string, std::string> headers;
  EXPECT_EQ(take_call_body(msg, &body, &headers), std::nullopt);
  EXPECT_EQ(body, "\x89PNG");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"x-title", "Caf%C3%A9"}, {"x-at", "7"}}));
  // Without them, nothing.
  json bare = json::parse(R"({"id":2,"cmd":"x","args":{}})");
  // body and headers still hold the values of the first call here, so the checks below prove that
  // both outputs are cleared when a call carries neither.
  EXPECT_EQ(take_call_body(bare, &body, &headers), std::nullopt);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(headers.empty());
}

TEST(BridgeBody, BadBodiesAndHeadersAreRefusedWithAReason) {
  // The loop runs through kMaxHeaders inclusive and so builds one header more than is allowed.
  std::string many = "{";
  for (std::size_t i = 0; i <= kMaxHeaders; ++i) many += (i ? "," : "") + std::string("\"h") + std::to_string(i) + "\":\"v\"";
  many += "}";
  struct Row {
    std::string extra;
    std::string reason_part;
  } rows[] = {
      {R"("body":"not base64!")", "not base64"},
      {R"("body":[1,2])", "must be base64 text"},
      {R"("body":"AAAA","headers":"x")", "object of texts"},
      {R"("body":"AAAA","headers":{"x-at":7})", "header x-at must be a text"},
      {R"("body":"AAAA","headers":{"":"v"})", "empty or too long"},
      {R"("body":"AAAA","headers":{"x-title":")" + std::string(kMaxHeaderBytes, 'a') + "\"}", "empty or too long"},
      {R"("body":"AAAA","headers":)" + many, "at most"},
  };
  for (const auto& r : rows) {
    // Each extra is spliced in as further members and must be valid JSON, since json::parse throws
    // otherwise; the refusal can then come only from take_call_body.
    json msg = json::parse(R"({"id":1,"cmd":"x",)" + r.extra + "}");
    std::string body;
    std::map<std::string, std::string> headers;
    auto why = take_call_body(msg, &body, &headers);
    ASSERT_TRUE(why.has_value()) << r.extra.substr(0, 80);
    EXPECT_NE(why->find(r.reason_part), std::string::npos) << *why;
  }
}

TEST(BridgeBody, ABodyPastTheBoundIsRefusedBeforeItIsDecoded) {
  json msg = json::object();
  // Every four characters give three bytes, so this decodes to at least four bytes over the bound
  // whatever its remainder by three. The text is all valid base64, which leaves size as the one
  // reason to refuse it.
  msg["body"] = std::string((kMaxBodyBytes / 3 + 2) * 4, 'A');
  std::string body;
  std::map<std::string, std::string> headers;
  auto why = take_call_body(msg, &body, &headers);
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find("larger than"), std::string::npos);
  EXPECT_TRUE(body.empty());
  // Exactly the bound passes.
  msg["body"] = std::string(kMaxBodyBytes / 3 * 4, 'A');
  EXPECT_EQ(take_call_body(msg, &body, &headers), std::nullopt);
  // Integer division rounds down to whole groups: a bound of 10 would give 9 bytes, the most that
  // unpadded text can carry within it.
  EXPECT_EQ(body.size(), kMaxBodyBytes / 3 * 3);
}

}  // namespace
}  // namespace qm::platform

namespace qm::platform {
namespace {

// The page writes the body last; it is cut off before the JSON reader sees the call.
TEST(BridgeBody, ATrailingBodyIsKeptApartFromTheJsonReader) {
  // head is the text without its body member and with the closing brace put back, so it is still
  // complete JSON. Rows that do not split leave head and body empty, and the loop skips comparing
  // them.
  struct Row {
    std::string text;
    bool split;
    std::string head, body;
  } rows[] = {
      {R"({"id":1,"cmd":"x","args":{},"headers":{"x-at":"1"},"body":"iVBORw=="})", true,
       R"({"id":1,"cmd":"x","args":{},"headers":{"x-at":"1"}})", "iVBORw=="},
      {R"({"id":2,"body":""})", true, R"({"id":2})", ""},
      {R"({"body":"AAAA"})", false, "", ""},                           // not after another member
      {R"({"id":3,"args":{"body":"AAAA"}})", false, "", ""},           // not the call's own member
      {R"({"id":4,"args":"q,\"body\":\"AAAA"})", false, "", ""},       // inside a text
      {R"({"id":5,"body":"AA AA"})", false, "", ""},                   // not base64 text: read whole
      {R"({"id":6,"body":"AAAA"} )", false, "", ""},
  };
  for (const auto& r : rows) {
    auto s = split_trailing_body(r.text);
    ASSERT_EQ(s.has_value(), r.split) << r.text;
    if (!s) continue;
    EXPECT_EQ(s->head, r.head);
    EXPECT_EQ(s->body, r.body);
  }
  // Through the reader: the body arrives decoded; a second body in the head is refused.
  CallText c = read_call_text(R"({"id":7,"cmd":"x","args":{"a":1},"headers":{"X-At":"2"},"body":"iVBORw=="})");
  ASSERT_TRUE(c.msg);
  EXPECT_EQ(c.id, 7);
  // The body travels beside the message in body_text, which is why take_call_body gets it as a
  // fourth argument below.
  EXPECT_FALSE(c.msg->contains("body"));
  std::string body;
  std::map<std::string, std::string> headers;
  EXPECT_EQ(take_call_body(*c.msg, &body, &headers, &c.body_text), std::nullopt);
  EXPECT_EQ(body, "\x89PNG");
  EXPECT_EQ(headers.at("x-at"), "2");
  // Just the last body is cut off; the first stays a member of the message. take_call_body sees
  // both and refuses rather than choosing one.
  CallText twice = read_call_text(R"({"id":8,"cmd":"x","body":"AAAA","body":"AAAA"})");
  ASSERT_TRUE(twice.msg);
  auto why = take_call_body(*twice.msg, &body, &headers, &twice.body_text);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "a call carries one body");
  // Reading the call succeeds, so its id can still be answered; the refusal comes afterwards from
  // take_call_body, because three characters are no whole base64 group.
  CallText bad = read_call_text(R"({"id":9,"cmd":"x","body":"AAA"})");
  ASSERT_TRUE(bad.msg);
  why = take_call_body(*bad.msg, &body, &headers, &bad.body_text);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("not base64"), std::string::npos);
}

}  // namespace
}  // namespace qm::platform
