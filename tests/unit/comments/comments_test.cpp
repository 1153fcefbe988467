// The comment readers on the fake's pages of both shapes, and the post checks.
#include <gtest/gtest.h>

#include "comments/comments.h"
#include "fakes/fake_account.h"

namespace qm::comments {
namespace {

using fakes::fake_comments_answer;
using fakes::fake_watch_answer;

TEST(FirstPage, SectionSortTokensAndOffMessages) {
  CommentPage p = first_comments_page(fake_watch_answer(fakes::FakeAccount::kCommentsVideo));
  EXPECT_EQ(p.next, "cm-top-0");
  EXPECT_EQ(p.top, "cm-top-0");
  EXPECT_EQ(p.newest, "cm-new-0");
  EXPECT_EQ(p.count, "25");  // the description panel's own menu and count are not taken
  EXPECT_FALSE(p.off);
  EXPECT_TRUE(p.comments.empty());

  p = first_comments_page(fake_watch_answer(fakes::FakeAccount::kOffVideo));
  // The link's words at the end ("Learn more") are left out with the space before them.
  EXPECT_EQ(p.off, "Comments are turned off.");
  EXPECT_FALSE(p.next);
  const std::pair<const char*, const char*> messages[] = {
      {R"({"runs":[{"text":"Comments are turned off. "},{"text":"Learn more","navigationEndpoint":{"urlEndpoint":{"url":"https://x"}}}]})",
       "Comments are turned off."},
      {R"({"runs":[{"text":"Off "},{"text":"here","navigationEndpoint":{}},{"text":" for now."}]})", "Off here for now."},
      {R"({"runs":[{"text":"Only a link","navigationEndpoint":{}}]})", ""},
      {R"({"simpleText":" Comments are off. "})", "Comments are off."},
  };
  for (auto [text, want] : messages) EXPECT_EQ(message_text(json::parse(text)), want) << text;
  p = first_comments_page(fake_watch_answer("nosection11"));
  EXPECT_EQ(p.off, std::string(kCommentsOff));
  // A section without a continuation or a message: the fixed message.
  p = first_comments_page(json::parse(R"({"itemSectionRenderer":{"sectionIdentifier":"comment-item-section"}})"));
  EXPECT_EQ(p.off, std::string(kCommentsOff));
  // One sort order only; a later item of the same title overwrites, also with none.
  p = first_comments_page(json::parse(R"({"a":{"itemSectionRenderer":{"sectionIdentifier":"comment-item-section",
    "c":{"continuationCommand":{"token":"T0"}}}},"b":{"engagementPanelSectionListRenderer":{"targetId":"comments-x",
    "h":{"engagementPanelTitleHeaderRenderer":{"subMenuItems":[{"title":"Top","serviceEndpoint":{"continuationCommand":{"token":"A"}}},
    {"title":"Newest","serviceEndpoint":{"continuationCommand":{"token":"B"}}},{"title":"Newest"}]}}}}})"));
  EXPECT_EQ(p.top, "A");
  EXPECT_FALSE(p.newest);
  EXPECT_EQ(p.count, "");
}

TEST(Pages, NewShapeWithOldFallbackAndReplies) {
  CommentPage p = parse_comments_page(fake_comments_answer("cm-top-0"));
  ASSERT_EQ(p.comments.size(), 20u);
  EXPECT_EQ(p.next, "cm-top-20");
  const Comment& c0 = p.comments[0];
  EXPECT_EQ(c0.id, "Ug0");
  EXPECT_EQ(c0.author, "@creator");
  EXPECT_TRUE(c0.isCreator);
  EXPECT_FALSE(c0.isReply);
  EXPECT_EQ(c0.likes, "10");
  EXPECT_EQ(c0.replies, "2");
  EXPECT_EQ(c0.repliesToken, "rp-Ug0");
  EXPECT_EQ(c0.avatar, "https://yt3.example/a0.jpg");
  EXPECT_EQ(c0.published, "2 days ago");
  // The thread whose entity is missing is read from its old renderer.
  EXPECT_EQ(p.comments[3].text, "Old shape");
  EXPECT_EQ(p.comments[3].author, "@oldtimer");
  EXPECT_EQ(p.comments[3].authorChannelId, "UColdtimer0000000000000");
  EXPECT_EQ(p.comments[3].avatar, "https://yt3.example/old=s88");
  EXPECT_EQ(p.comments[3].replies, "0");
  EXPECT_FALSE(p.comments[5].repliesToken);
  EXPECT_EQ(p.count, "");
  EXPECT_FALSE(p.top);

  p = parse_comments_page(fake_comments_answer("cm-top-20"));
  EXPECT_EQ(p.comments.size(), 5u);
  EXPECT_FALSE(p.next);

  // Old shape: a numeric replyCount gives its decimal text, a text one gives "".
  p = parse_comments_page(fake_comments_answer("cm-new-0"));
  ASSERT_EQ(p.comments.size(), 5u);
  EXPECT_EQ(p.comments[0].replies, "12");
  EXPECT_EQ(p.comments[2].replies, "");
  EXPECT_TRUE(p.comments[1].isCreator);
  EXPECT_EQ(p.comments[0].likes, "3");
  EXPECT_FALSE(p.comments[0].isReply);

  // New-shape replies are replies.
  p = parse_comments_page(fake_comments_answer("rp-Ug0"));
  ASSERT_EQ(p.comments.size(), 1u);
  EXPECT_TRUE(p.comments[0].isReply);
  EXPECT_EQ(p.next, "rp2-Ug0");
  EXPECT_TRUE(parse_comments_page(json::parse(R"({"x":1})")).comments.empty());
}

TEST(Json, KeysInOrder) {
  CommentPage p;
  p.comments.push_back({});
  EXPECT_EQ(page_json(p).dump(),
            R"({"comments":[{"id":"","author":"","authorChannelId":"","avatar":"","text":"","published":"","likes":"","replies":"","repliesToken":null,"isCreator":false,"isReply":false}],"next":null,"count":"","top":null,"newest":null,"off":null})");
}

TEST(Post, ChecksBeforeAnyWindow) {
  auto err = [](const std::string& id, const std::string& text) {
    try {
      checked_comment_text(id, text);
      return std::string("ok");
    } catch (const CommandError& e) {
      return e.message();
    }
  };
  EXPECT_EQ(err("bad id!", "hi"), "Invalid video id.");
  EXPECT_EQ(err("abcdefghijk", " \n\t "), "Write something first.");
  std::string ten(10000, 'a'), multi;
  for (int i = 0; i < 10000; ++i) multi += "\xe2\x82\xac";  // 3 bytes each
  EXPECT_EQ(err("abcdefghijk", ten), "ok");
  EXPECT_EQ(err("abcdefghijk", "  " + multi + "  "), "ok");
  EXPECT_EQ(err("abcdefghijk", ten + "a"), "That's longer than YouTube allows (10,000 characters).");
  EXPECT_EQ(err("abcdefghijk", multi + "\xe2\x82\xac"), "That's longer than YouTube allows (10,000 characters).");
  EXPECT_EQ(checked_comment_text("abcdefghijk", "  hi there \n"), "hi there");
  EXPECT_EQ(comments_lang(std::string("pt-BR")), "pt-BR");
  EXPECT_EQ(comments_lang(std::string("pt_BR")), "en");
  EXPECT_EQ(comments_lang(std::string("")), "en");
  EXPECT_EQ(comments_lang(std::string("abcdefghijk")), "en");
  EXPECT_EQ(comments_lang(std::nullopt), "en");
  // The input enters the script only as escaped JSON.
  std::string s = comment_script("https://answer.quillmoor.invalid/t", {{"text", "\"});alert(1);//\u2028"}});
  EXPECT_NE(s.find(R"(const INPUT = {"text":"\"});alert(1);//\u2028"};)"), std::string::npos);
}

}  // namespace
}  // namespace qm::comments
