// Reading a video's comments (and replies) from YouTube's web client, in both
// of the shapes YouTube sends, and posting a comment or a reply from inside
// YouTube's own page as the signed-in account.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "platform/invocation.h"

namespace qm::comments {

struct Comment {
  std::string id, author, authorChannelId, avatar, text, published, likes, replies;
  std::optional<std::string> repliesToken;
  bool isCreator = false, isReply = false;
};
struct CommentPage {
  std::vector<Comment> comments;
  std::optional<std::string> next;
  std::string count;
  std::optional<std::string> top, newest, off;
};
inline constexpr const char* kCommentsOff = "Comments are turned off for this video.";

ojson comment_json(const Comment& c);
ojson page_json(const CommentPage& p);
// The words of a message YouTube shows in place of comments, without the link
// that ends it ("Learn more") and the space before it.
std::string message_text(const json& text);

std::optional<std::string> first_continuation_token(const json& v);
CommentPage first_comments_page(const json& watch);
CommentPage parse_comments_page(const json& answer);
Comment comment_from_entity(const json& payload);
std::optional<Comment> comment_from_renderer(const json& r);
// lang when usable (1 to 10 bytes of ASCII letters, digits, "-"), else "en".
std::string comments_lang(const std::optional<std::string>& lang);

CommentPage get_comments(AppState& app, const std::string& video_id, const std::optional<std::string>& token,
                         const std::optional<std::string>& lang);

// The checks of post_comment before any window opens; the trimmed text.
std::string checked_comment_text(const std::string& video_id, const std::string& text);
// The whole comment script for a sentinel address and input.
std::string comment_script(const std::string& sentinel, const json& input);
std::string post_comment(const std::string& video_id, const std::string& text, const std::optional<std::string>& parent);

void register_comments_commands(Dispatcher& d);

}  // namespace qm::comments
