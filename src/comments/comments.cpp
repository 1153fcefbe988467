/*
 * Reads comments out of YouTube's web answers and posts new ones through a script run in YouTube's
 * page. A first read takes two requests: the watch answer yields the tokens, count and "off"
 * message, and a continuation request then yields the comments; later pages need only the second.
 * parse_comments_page accepts both comment shapes and reduces them to Comment, which page_json
 * turns into the command's answer. Posting checks the text, builds the script around it and reads
 * back either an id or an error.
 */
#include "comments/comments.h"

#include "account/account.h"
#include "account/page_script.h"
#include "feeds/json_path.h"
#include "feeds/links.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"

namespace qm::comments {
namespace {

using json_path::at;
using json_path::text_at;
// Strips ASCII white space only, so a no-break space at either end stays.
std::string trimmed(std::string s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && sp(s[i])) ++i;
  return s.substr(i);
}
// An absent value is sent as null, so the key is there in every answer.
ojson opt(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

}  // namespace

// With the runs "Comments are turned off. " and a linked "Learn more", end drops from 2 to 1 and
// trimming takes the space left behind. A message made of links alone comes out empty, and
// first_comments_page then uses its fixed text.
std::string message_text(const json& text) {
  const json* runs = at(text, {"runs"});
  if (!runs || !runs->is_array()) return trimmed(account::json_text(text));
  // The runs that end the message as a link ("Learn more") lead to a page the app does not show.
  std::size_t end = runs->size();
  while (end > 0 && (*runs)[end - 1].is_object() && (*runs)[end - 1].contains("navigationEndpoint")) --end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) out += text_at((*runs)[i], {"text"});
  return trimmed(out);
}

ojson comment_json(const Comment& c) {
  ojson v = ojson::object();
  v["id"] = c.id;
  v["author"] = c.author;
  v["authorChannelId"] = c.authorChannelId;
  v["avatar"] = c.avatar;
  v["text"] = c.text;
  v["published"] = c.published;
  v["likes"] = c.likes;
  v["replies"] = c.replies;
  v["repliesToken"] = opt(c.repliesToken);
  v["isCreator"] = c.isCreator;
  v["isReply"] = c.isReply;
  return v;
}

ojson page_json(const CommentPage& p) {
  ojson v = ojson::object();
  ojson list = ojson::array();
  for (auto& c : p.comments) list.push_back(comment_json(c));
  v["comments"] = std::move(list);
  v["next"] = opt(p.next);
  v["count"] = p.count;
  v["top"] = opt(p.top);
  v["newest"] = opt(p.newest);
  v["off"] = opt(p.off);
  return v;
}

// A command whose token is missing or not a string is passed over, and the search goes on to the
// next one.
std::optional<std::string> first_continuation_token(const json& v) {
  for (const json* c : collect_key(v, "continuationCommand"))
    if (c->is_object() && c->contains("token") && (*c)["token"].is_string()) return (*c)["token"].get<std::string>();
  return std::nullopt;
}

// Returns with either next or off set, never neither: get_comments relies on this when it finds no
// token to follow. The comments list stays empty here, since the watch answer is used only for
// what leads to them.
CommentPage first_comments_page(const json& watch) {
  CommentPage p;
  const json* section = nullptr;
  for (const json* s : collect_key(watch, "itemSectionRenderer"))
    if (text_at(*s, {"sectionIdentifier"}) == "comment-item-section") {
      section = s;
      break;
    }
  if (!section) {
    p.off = kCommentsOff;
    return p;
  }
  p.next = first_continuation_token(*section);
  // A comment section without a token has nothing to load. YouTube's own message then explains
  // why, if there is one with words in it.
  if (!p.next) {
    auto msgs = collect_key(watch, "messageRenderer");
    std::string m = msgs.empty() || !msgs.front()->is_object() || !msgs.front()->contains("text")
                        ? ""
                        : message_text((*msgs.front())["text"]);
    p.off = m.empty() ? std::string(kCommentsOff) : m;
    return p;
  }
  for (const json* panel : collect_key(watch, "engagementPanelSectionListRenderer")) {
    // Joining the two ids lets "comment" in either of them pick the panel; a panel that lacks one
    // simply adds an empty string.
    if ((text_at(*panel, {"panelIdentifier"}) + text_at(*panel, {"targetId"})).find("comment") == std::string::npos) continue;
    auto headers = collect_key(*panel, "engagementPanelTitleHeaderRenderer");
    if (headers.empty()) continue;
    const json& header = *headers.front();
    p.count = header.is_object() && header.contains("contextualInfo") ? account::json_text(header["contextualInfo"]) : "";
    auto menus = collect_key(header, "subMenuItems");
    if (menus.empty() || !menus.front()->is_array()) continue;
    for (const json& item : *menus.front()) {
      std::optional<std::string> token;
      if (const json* t = at(item, {"serviceEndpoint", "continuationCommand", "token"}); t && t->is_string())
        token = t->get<std::string>();
      std::string title = text_at(item, {"title"});
      // The titles are compared in English, so the watch answer must have been requested in
      // English. An item with another title is ignored, and one with no token leaves its order
      // unset.
      if (title == "Top comments" || title == "Top") p.top = token;
      else if (title == "Newest first" || title == "Newest") p.newest = token;
    }
  }
  return p;
}

// Reads the shape in which a comment's data sits in an entity apart from the list. A missing or
// mistyped part is replaced by the shared empty object, so its fields come out empty instead of
// failing. repliesToken is left unset because it belongs to the thread around the comment;
// parse_comments_page fills it in.
Comment comment_from_entity(const json& payload) {
  static const json empty = json::object();
  auto obj = [&](const char* k) -> const json& {
    const json* v = at(payload, {k});
    return v && v->is_object() ? *v : empty;
  };
  const json& props = obj("properties");
  const json& author = obj("author");
  const json& toolbar = obj("toolbar");
  Comment c;
  c.id = text_at(props, {"commentId"});
  c.author = text_at(author, {"displayName"});
  c.authorChannelId = text_at(author, {"channelId"});
  c.avatar = text_at(author, {"avatarThumbnailUrl"});
  c.text = text_at(props, {"content", "content"});
  c.published = text_at(props, {"publishedTime"});
  c.likes = trimmed(text_at(toolbar, {"likeCountNotliked"}));
  c.replies = trimmed(text_at(toolbar, {"replyCount"}));
  const json* creator = at(author, {"isCreator"});
  c.isCreator = creator && creator->is_boolean() && creator->get<bool>();
  const json* level = at(props, {"replyLevel"});
  // Level 0, or no level at all, means a comment that starts a thread; 1 and up means a reply.
  c.isReply = level && level->is_number_integer() && level->get<std::int64_t>() > 0;
  return c;
}

// Reads the shape in which the comment carries its own data. One without text is dropped by
// returning nothing. isReply keeps its default of false here, even for a renderer found in a list
// of replies.
std::optional<Comment> comment_from_renderer(const json& r) {
  if (!r.is_object()) return std::nullopt;
  auto jt = [&](const char* k) { return r.contains(k) ? account::json_text(r[k]) : std::string(); };
  Comment c;
  c.text = jt("contentText");
  if (c.text.empty()) return std::nullopt;
  c.id = text_at(r, {"commentId"});
  c.author = jt("authorText");
  c.authorChannelId = text_at(r, {"authorEndpoint", "browseEndpoint", "browseId"});
  // The last thumbnail in the list is the one taken.
  if (const json* th = at(r, {"authorThumbnail", "thumbnails"}); th && th->is_array() && !th->empty())
    c.avatar = text_at(th->back(), {"url"});
  c.published = jt("publishedTimeText");
  c.likes = jt("voteCount");
  // A number below zero or of another type leaves replies empty, which differs from a real count
  // of "0".
  if (const json* n = at(r, {"replyCount"}); n && (n->is_number_unsigned() || (n->is_number_integer() && n->get<std::int64_t>() >= 0)))
    c.replies = std::to_string(n->get<std::int64_t>());
  const json* owner = at(r, {"authorIsChannelOwner"});
  c.isCreator = owner && owner->is_boolean() && owner->get<bool>();
  return c;
}

// Works in two passes, because list items may hold only a key while the comment's data sits
// elsewhere in the same answer. The first pass maps keys to payloads, the second walks the items
// in order and looks the keys up. The table points into answer, so it is valid only during this
// call; the comments returned are copies.
CommentPage parse_comments_page(const json& answer) {
  std::map<std::string, const json*> table;
  if (const json* m = at(answer, {"frameworkUpdates", "entityBatchUpdate", "mutations"}); m && m->is_array())
    for (const json& e : *m) {
      const json* payload = at(e, {"payload", "commentEntityPayload"});
      if (!payload || !payload->is_object()) continue;
      const json* k = at(*payload, {"key"});
      const json* ek = at(e, {"entityKey"});
      // The payload's own key wins over the key of the entry around it. If two entries share a
      // key, the later one replaces the earlier.
      if (k && k->is_string()) table[k->get<std::string>()] = payload;
      else if (ek && ek->is_string()) table[ek->get<std::string>()] = payload;
    }
  auto lookup = [&](const std::string& k) -> const json* {
    auto it = table.find(k);
    return it == table.end() ? nullptr : it->second;
  };
  CommentPage p;
  const json* eps = at(answer, {"onResponseReceivedEndpoints"});
  if (eps && eps->is_array())
    for (const json& e : *eps) {
      const json* container = at(e, {"reloadContinuationItemsCommand"});
      // A first page may replace the list and later ones extend it; both commands hold their items
      // under the same name.
      if (!container || !container->is_object()) container = at(e, {"appendContinuationItemsAction"});
      if (!container) continue;
      const json* items = at(*container, {"continuationItems"});
      if (!items || !items->is_array()) continue;
      for (const json& item : *items) {
        if (!item.is_object()) continue;
        if (const json* t = at(item, {"commentThreadRenderer"})) {
          std::optional<Comment> c;
          const json* key = at(*t, {"commentViewModel", "commentViewModel", "commentKey"});
          if (key && key->is_string())
            if (const json* pl = lookup(*key)) c = comment_from_entity(*pl);
          // Reached when the thread has no key or the table has no payload for it, so one missing
          // entity does not lose a comment that also came as a renderer.
          if (!c)
            if (const json* r = at(*t, {"comment", "commentRenderer"})) c = comment_from_renderer(*r);
          if (!c) continue;
          const json* replies = at(*t, {"replies"});
          // Searched only inside the thread's replies part, so the token cannot be mistaken for
          // the one that continues the whole list.
          c->repliesToken = replies ? first_continuation_token(*replies) : std::nullopt;
          p.comments.push_back(std::move(*c));
        } else if (const json* v = at(item, {"commentViewModel"})) {
          const json* k = at(*v, {"commentKey"});
          // Outside a thread the key may sit directly in the view model or one level deeper, so
          // both places are tried.
          if (!k || !k->is_string()) k = at(*v, {"commentViewModel", "commentKey"});
          if (k && k->is_string())
            if (const json* pl = lookup(k->get<std::string>())) p.comments.push_back(comment_from_entity(*pl));
        } else if (const json* r = at(item, {"commentRenderer"})) {
          if (auto c = comment_from_renderer(*r)) p.comments.push_back(std::move(*c));
        } else if (const json* ci = at(item, {"continuationItemRenderer"})) {
          // A later item with a token overrides an earlier one. An item without a token leaves the
          // value found so far.
          if (auto t = first_continuation_token(*ci)) p.next = t;
        }
      }
    }
  return p;
}

// For example, "pt-BR" is returned unchanged, while "pt_BR" gives "en" because of the underscore.
std::string comments_lang(const std::optional<std::string>& lang) {
  if (!lang || lang->empty() || lang->size() > 10) return "en";
  for (char c : *lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return "en";
  return *lang;
}

// With a token this is a single request, and the answer carries only comments and next. Without
// one, the watch answer is read first and its token followed, so the result combines the first
// answer's count, orders and message with the second answer's comments.
CommentPage get_comments(AppState& app, const std::string& video_id, const std::optional<std::string>& token,
                         const std::optional<std::string>& lang) {
  if (!is_video_id(video_id)) throw command_error("Invalid video id.");
  std::string hl = comments_lang(lang);
  if (token) {
    CommentPage p = parse_comments_page(innertube_post(app, "next", {{"continuation", *token}}, hl));
    p.count.clear();
    p.top = p.newest = p.off = std::nullopt;
    return p;
  }
  // Always asked in English, whatever lang says, because first_comments_page recognises the two
  // orders by their English titles. The request for the comments themselves uses the caller's
  // language.
  CommentPage first = first_comments_page(innertube_post(app, "next", {{"videoId", video_id}}, "en"));
  // The "Top" token is preferred, so the first page matches that order. The section's own token
  // serves when the menu was not found.
  std::optional<std::string> follow = first.top ? first.top : first.next;
  if (!follow) return first;
  CommentPage page = parse_comments_page(innertube_post(app, "next", {{"continuation", *follow}}, hl));
  first.comments = std::move(page.comments);
  // Until here next held a token for the page just loaded. Keeping it would make the caller load
  // the same comments again.
  first.next = page.next;
  return first;
}

// Trims before counting, so surrounding white space neither passes as a comment nor uses up the
// limit.
std::string checked_comment_text(const std::string& video_id, const std::string& text) {
  if (!is_video_id(video_id)) throw command_error("Invalid video id.");
  std::string t = trimmed(text);
  if (t.empty()) throw command_error("Write something first.");
  std::size_t chars = 0;
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars > 10000) throw command_error("That's longer than YouTube allows (10,000 characters).");
  return t;
}

// Puts together INPUT, the shared helpers and the task, in that order, since the task uses both.
// The task fetches the video's first comment page to obtain the parameters YouTube wants back with
// a post. Without a parent it posts a comment; with one it looks for that comment's reply
// parameters, in either shape, on up to six pages, following the last continuation token of each.
// It ends with an object holding either error or id, which post_comment reads, and the id may be
// empty.
std::string comment_script(const std::string& sentinel, const json& input) {
  // The input goes in through js_value and not as raw text, since quotes or line breaks in a
  // comment would otherwise break the script.
  return "(function () {\nconst INPUT = " + account::js_value(input) + ";\n" + account::shared_prefix(sentinel) +
         R"JS(
const TASK = async function () {
  if (!cfg('LOGGED_IN')) return { error: "You're not signed in to YouTube. Sign in (Settings) to comment." };
  const watch = await api('next', { videoId: INPUT.videoId });
  const section = findAll(watch, 'itemSectionRenderer').find(s => s && s.sectionIdentifier === 'comment-item-section');
  const startCmd = section ? find(section, 'continuationCommand') : null;
  const startToken = startCmd && startCmd.token;
  if (!startToken) return { error: 'Comments are turned off for this video.' };
  let page = await api('next', { continuation: startToken });
  if (!INPUT.parent) {
    const params = find(page, 'createCommentParams');
    if (!params) return { error: "YouTube didn't offer a comment box for this video (it may not allow comments from your account)." };
    const res = await api('comment/create_comment', { commentText: INPUT.text, createCommentParams: params }, true);
    if (!res) return { error: "YouTube didn't take the comment." };
    if (res.error) return { error: (res.error && typeof res.error.message === 'string' && res.error.message) || "YouTube didn't take the comment." };
    const id = find(res, 'commentId');
    return { id: typeof id === 'string' ? id : '' };
  }
  for (let round = 0; round < 6 && page; round++) {
    let params = null;
    const vm = findAll(page, 'commentViewModel').map(v => (v && v.commentViewModel) || v)
      .find(v => v && v.commentId === INPUT.parent);
    if (vm && vm.toolbarSurfaceKey) {
      const m = (find(page, 'mutations') || []).find(x => x && x.entityKey === vm.toolbarSurfaceKey);
      if (m) params = find(m, 'createReplyParams');
    }
    if (!params) {
      const r = findAll(page, 'commentRenderer').find(c => c && c.commentId === INPUT.parent);
      if (r) params = find(r, 'createReplyParams');
    }
    if (params) {
      const res = await api('comment/create_comment_reply', { commentText: INPUT.text, createReplyParams: params }, true);
      if (!res) return { error: "YouTube didn't take the reply." };
      if (res.error) return { error: (res.error && typeof res.error.message === 'string' && res.error.message) || "YouTube didn't take the reply." };
      const id = find(res, 'commentId');
      return { id: typeof id === 'string' ? id : '' };
    }
    let next = null;
    for (const c of findAll(page, 'continuationItemRenderer')) { const t = find(c, 'token'); if (t) next = t; }
    page = next ? await api('next', { continuation: next }) : null;
  }
  return { error: "Couldn't find that comment's reply box. Try replying on YouTube." };
};
start(TASK, e => ({ error: (e && e.message) || String(e) }));
})();
)JS";
}

std::string post_comment(const std::string& video_id, const std::string& text, const std::optional<std::string>& parent) {
  std::string t = checked_comment_text(video_id, text);
  // An empty parent becomes null like a missing one, and the script then posts a new comment
  // instead of a reply.
  json input = {{"videoId", video_id}, {"text", t}, {"parent", parent && !parent->empty() ? json(*parent) : json(nullptr)}};
  auto answer = account::run_page_script(
      "yt-comment", [&](const std::string& sentinel) { return comment_script(sentinel, input); }, 45);
  if (!answer) throw command_error("YouTube didn't answer. Check your connection and try again.");
  // Errors are looked for before the id, and the script's wording reaches the user unchanged.
  if (answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
    throw command_error((*answer)["error"].get<std::string>());
  if (answer->is_object() && answer->contains("id") && (*answer)["id"].is_string()) return (*answer)["id"];
  // An answer with neither error nor id counts as posted, so callers must accept an empty id.
  return "";
}

void register_comments_commands(Dispatcher& d) {
  // Both commands wait on YouTube, so they run as blocking jobs and leave the main thread free.
  d.add("get_comments", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    auto token = c.opt_text("token");
    auto lang = c.opt_text("lang");
    return page_json(get_comments(app_state(), id, token, lang));
  });
  d.add("post_comment", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    std::string text = c.text("text");
    auto parent = c.opt_text("parent");
    return post_comment(id, text, parent);
  });
}

}  // namespace qm::comments
