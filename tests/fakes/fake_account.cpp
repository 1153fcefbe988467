/*
 * Plays a YouTube account server for tests: sign-in pages, cookies, account menu, player, comments
 * and posting, over the HTTP server of the FakeYoutube it is given. The constructor binds its
 * paths to one handler, route(), which serves the test controls and sign-in host first and asks
 * for the web host after that. Sign-in sets cookies; later requests are judged by them and by an
 * Authorization that auth_ok() recomputes. fake_watch_answer() hands out continuation tokens that
 * fake_comments_answer() turns into pages, so both must spell them alike. Options, posts, checks
 * and events are shared between requests and the test under lock_.
 */
#include "fakes/fake_account.h"

#include <openssl/evp.h>

#include <cstdio>
#include <map>

namespace qm::fakes {
namespace {

using nlohmann::json;

// The cookie values all differ, so a digest made from the wrong cookie cannot match in auth_ok().
const char* kSapisid = "QMSECRET-sapisid-4f1c";
const char* kSapisidHost = "QMSECRET-sapisid-hostonly-77";
const char* k1p = "QMSECRET-1papisid-a9";
const char* k3p = "QMSECRET-3papisid-b2";
const char* kLogin = "QMSECRET-login-info-c3";
// Begins the hashed text of a digest that ends in _u, see auth_ok(). The home page gives it out
// behind kPage, as PAGE7||USER42, so a client has to take the part after the bars to get a
// matching digest.
const char* kUser = "USER42";
const char* kPage = "PAGE7";

// Hex of the SHA-1 in lower case, 40 characters. The digest comparison in auth_ok() is by plain
// text, so upper case from a client would not match.
std::string sha1_hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr);
  std::string out;
  // Two hex digits and the terminating zero of snprintf.
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

// Every value per name: a browser sends both SAPISID cookies (the site's and the host-only one).
std::multimap<std::string, std::string> cookies_of(const Request& r) {
  std::multimap<std::string, std::string> out;
  std::string h = r.header("cookie");
  std::size_t i = 0;
  // Cuts the header at each "; ". For "a=1; b=2" end is 3, the part is "a=1" and i moves to 5; the
  // last part has no separator after it and runs to the end of the header.
  while (i < h.size()) {
    auto end = h.find("; ", i);
    std::string part = h.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // The first '=' divides name and value, so a value may hold more of them. A part without one
    // is dropped.
    auto eq = part.find('=');
    if (eq != std::string::npos) out.emplace(part.substr(0, eq), part.substr(eq + 1));
    if (end == std::string::npos) break;
    i = end + 2;
  }
  return out;
}

// The callers below all keep the status at 200, so even the error object of a failed post arrives
// as a successful HTTP answer.
Response json_answer(const json& v, int status = 200) {
  Response r;
  r.status = status;
  r.content_type = "application/json; charset=UTF-8";
  r.body = v.dump();
  return r;
}

// Two sizes of one picture, the small one first: base "p" gives "p=s48" and then "p=s88".
json thumbs(const std::string& base) {
  return {{"thumbnails", json::array({{{"url", base + "=s48"}}, {{"url", base + "=s88"}}})}};
}

// Index 2 mixes a time, a link with a query and literal angle brackets in one text. Other indexes
// name themselves, so a test can check the order of a list by its texts.
std::string comment_text(int i) {
  if (i == 2) return "Loved the part at 1:02:03, more at https://example.com/more?x=1 <b>not bold</b>";
  return "Comment number " + std::to_string(i);
}

// Threads i in [from, to) of the top order, new shape; thread 3 also carries the old shape without an entity.
void add_threads(int from, int to, json& items, json& mutations) {
  // A thread comes in two halves: the item holds only keys, and the text, author and counts lie in
  // the mutations. Thread 5 is joined through "key-Ug5" and "surf-Ug5", so both halves must build
  // their keys alike.
  for (int i = from; i < to; ++i) {
    std::string id = "Ug" + std::to_string(i);
    // Thread 3 points at a key that no mutation has, although its entity is still pushed below
    // under "key-Ug3". A lookup by commentKey finds nothing there, which leaves the
    // commentRenderer added next as the source.
    json t = {{"commentViewModel",
               {{"commentViewModel", {{"commentKey", i == 3 ? "missing-key" : "key-" + id},
                                      {"commentId", id}, {"toolbarSurfaceKey", "surf-" + id}}}}}};
    if (i == 3)
      t["comment"] = {{"commentRenderer",
                       {{"commentId", id}, {"contentText", {{"runs", json::array({{{"text", "Old "}}, {{"text", "shape"}}})}}},
                        {"authorText", {{"simpleText", "@oldtimer"}}},
                        {"authorEndpoint", {{"browseEndpoint", {{"browseId", "UColdtimer0000000000000"}}}}},
                        {"authorThumbnail", thumbs("https://yt3.example/old")},
                        {"publishedTimeText", {{"runs", json::array({{{"text", "3 years ago"}}})}}},
                        {"voteCount", {{"simpleText", "7"}}}, {"replyCount", 0}}}};
    // Threads 0 and 1 alone have replies. The token "rp-Ug0" comes back to fake_comments_answer(),
    // which cuts the parent id out of it; the replyCount of "2" below equals the two replies it
    // serves over two pages.
    if (i < 2)
      t["replies"] = {{"commentRepliesRenderer",
                       {{"contents", json::array({{{"continuationItemRenderer",
                                                   {{"continuationEndpoint",
                                                     {{"continuationCommand", {{"token", "rp-" + id}}}}}}}}})}}}};
    items.push_back({{"commentThreadRenderer", t}});
    // The counts are texts, not numbers: thread 5 has " 15 " likes with blanks around it, and a
    // thread without replies has an empty replyCount instead of "0". A reader must trim the one
    // and accept the other.
    mutations.push_back(
        {{"entityKey", "key-" + id},
         {"payload",
          {{"commentEntityPayload",
            {{"key", "key-" + id},
             {"properties", {{"commentId", id}, {"content", {{"content", comment_text(i)}}}, {"publishedTime", "2 days ago"},
                             {"replyLevel", 0}}},
             {"author", {{"displayName", i == 0 ? "@creator" : "@viewer" + std::to_string(i)},
                         {"channelId", "UCviewer" + std::to_string(i)},
                         {"avatarThumbnailUrl", "https://yt3.example/a" + std::to_string(i) + ".jpg"},
                         {"isCreator", i == 0}}},
             {"toolbar", {{"likeCountNotliked", " 1" + std::to_string(i) + " "}, {"replyCount", i < 2 ? "2" : ""}}}}}}}});
    // The thread's second entity, reached through toolbarSurfaceKey. A reply has to send its
    // createReplyParams, and route() records what arrived, so "rparams-Ug4" in the log proves that
    // thread 4 was the one answered.
    mutations.push_back({{"entityKey", "surf-" + id},
                         {"payload", {{"engagementToolbarSurfaceEntityPayload",
                                       {{"replyCommand", {{"createCommentReplyDialogCommand",
                                                           {{"createReplyParams", "rparams-" + id}}}}}}}}}});
  }
}

// Stands at the end of a list that has more to come, and its token fetches the next page. A list
// without this item is the last one.
json continuation_item(const std::string& token) {
  return {{"continuationItemRenderer",
           {{"continuationEndpoint", {{"continuationCommand", {{"token", token}, {"request", "CONTINUATION_REQUEST_TYPE_WATCH_NEXT"}}}}}}}};
}

}  // namespace

namespace {
// The link that ends YouTube's message where comments are off.
json learn_more_run() {
  // The address is given twice, in the web metadata and in the endpoint, and the two must stay
  // equal so that it does not matter which one a reader takes.
  return {{"text", "Learn more"},
          {"navigationEndpoint",
           {{"commandMetadata", {{"webCommandMetadata", {{"url", "https://support.google.com/youtube/answer/9706180"}, {"webPageType", "WEB_PAGE_TYPE_UNKNOWN"}}}}},
            {"urlEndpoint", {{"url", "https://support.google.com/youtube/answer/9706180"}, {"target", "TARGET_NEW_WINDOW"}}}}}};
}
}  // namespace

// The video id picks one of three answers: kCommentsVideo has a comments section and a comments
// panel, kOffVideo has the section with a message in it, and other ids have neither. The title and
// the description panel are in each answer.
json fake_watch_answer(const std::string& video_id) {
  json contents = json::array();
  contents.push_back({{"videoPrimaryInfoRenderer", {{"title", {{"runs", json::array({{{"text", "A video"}}})}}}}}});
  // The section carries the same identifier as in the case below, so a reader can tell open
  // comments from closed ones only by its contents: a continuation here, a message there.
  if (video_id == FakeAccount::kCommentsVideo) {
    contents.push_back({{"itemSectionRenderer",
                         {{"sectionIdentifier", "comment-item-section"},
                          {"contents", json::array({continuation_item("cm-top-0")})}}}});
  } else if (video_id == FakeAccount::kOffVideo) {
    // The message is split into two runs, the second with a link. The full sentence appears only
    // when the runs are joined in order.
    contents.push_back({{"itemSectionRenderer",
                         {{"sectionIdentifier", "comment-item-section"},
                          {"contents", json::array({{{"messageRenderer",
                                                      {{"text", {{"runs", json::array({{{"text", "Comments are turned off. "}},
                                                                                       learn_more_run()})}}}}}}})}}}});
  }
  // A reader that takes the first panel instead of matching panelIdentifier gets a count of 99 and
  // the token "decoy", for which fake_comments_answer() has no items.
  json panels = json::array();
  // A panel about something else, with a sort menu of its own, comes first.
  panels.push_back({{"engagementPanelSectionListRenderer",
                     {{"panelIdentifier", "engagement-panel-structured-description"},
                      {"header", {{"engagementPanelTitleHeaderRenderer",
                                   {{"contextualInfo", {{"simpleText", "99"}}},
                                    {"menu", {{"sortFilterSubMenuRenderer",
                                               {{"subMenuItems", json::array({{{"title", "Top"},
                                                                              {"serviceEndpoint", {{"continuationCommand", {{"token", "decoy"}}}}}}})}}}}}}}}}}}});
  // The count of 25 equals the 20 and 5 threads of the two top pages. The first menu entry repeats
  // the section's own token, while the second starts the separate list at "cm-new-0".
  if (video_id == FakeAccount::kCommentsVideo)
    panels.push_back(
        {{"engagementPanelSectionListRenderer",
          {{"panelIdentifier", "engagement-panel-comments-section"},
           {"targetId", "engagement-panel-comments-section"},
           {"header", {{"engagementPanelTitleHeaderRenderer",
                        {{"contextualInfo", {{"runs", json::array({{{"text", "25"}}})}}},
                         {"menu", {{"sortFilterSubMenuRenderer",
                                    {{"subMenuItems",
                                      json::array({{{"title", "Top comments"},
                                                    {"serviceEndpoint", {{"continuationCommand", {{"token", "cm-top-0"}}}}}},
                                                   {{"title", "Newest first"},
                                                    {"serviceEndpoint", {{"continuationCommand", {{"token", "cm-new-0"}}}}}}})}}}}}}}}}}}});
  return {{"contents", {{"twoColumnWatchNextResults", {{"results", {{"results", {{"contents", contents}}}}}}}}},
          {"engagementPanels", panels}};
}

// Each known token selects one fixed page. An unknown token still gets the full outer shape, with
// empty lists of endpoints and mutations.
json fake_comments_answer(const std::string& token) {
  json endpoints = json::array();
  json mutations = json::array();
  if (token == "cm-top-0" || token == "cm-top-20") {
    bool first = token == "cm-top-0";
    json items = json::array();
    // Two pages share one numbering: "cm-top-0" gives threads 0 to 19 and "cm-top-20" gives 20 to
    // 24. The mutations go out beside the endpoints, not inside them.
    add_threads(first ? 0 : 20, first ? 20 : 25, items, mutations);
    if (first) {
      // The header travels in a reload command of its own, ahead of the one with the threads, so a
      // reader must go through all endpoints. It holds the createCommentParams that a new
      // top-level comment has to send, and comes with the first page only.
      endpoints.push_back({{"reloadContinuationItemsCommand",
                            {{"slot", "RELOAD_CONTINUATION_SLOT_HEADER"},
                             {"continuationItems",
                              json::array({{{"commentsHeaderRenderer",
                                             {{"countText", {{"runs", json::array({{{"text", "25"}}})}}},
                                              {"createRenderer",
                                               {{"commentSimpleboxRenderer",
                                                 {{"submitButton",
                                                   {{"buttonRenderer",
                                                     {{"serviceEndpoint",
                                                       {{"createCommentEndpoint",
                                                         {{"createCommentParams", "cparams-commentVid1"}}}}}}}}}}}}}}}}})}}}});
      // Must be added before the next statement, because the json built there takes a copy of
      // items.
      items.push_back(continuation_item("cm-top-20"));
      endpoints.push_back({{"reloadContinuationItemsCommand", {{"continuationItems", items}}}});
    } else {
      // An append, since this page extends the list already shown, where the first page replaces
      // it. It has no continuation item and so ends the list.
      endpoints.push_back({{"appendContinuationItemsAction", {{"continuationItems", items}}}});
    }
  } else if (token == "cm-new-0") {
    json items = json::array();
    // This order uses the old shape alone, with no entity keys and no mutations. Thread 0 gives
    // replyCount as the number 12 and the others as the text "12", so both types must be read;
    // thread 1 is marked as the channel owner's.
    for (int i = 0; i < 5; ++i)
      items.push_back({{"commentThreadRenderer",
                        {{"comment", {{"commentRenderer",
                                       {{"commentId", "Ugnew" + std::to_string(i)},
                                        {"contentText", {{"runs", json::array({{{"text", "Newest " + std::to_string(i)}}})}}},
                                        {"authorText", {{"simpleText", "@new" + std::to_string(i)}}},
                                        {"authorEndpoint", {{"browseEndpoint", {{"browseId", "UCnew" + std::to_string(i)}}}}},
                                        {"authorThumbnail", thumbs("https://yt3.example/n" + std::to_string(i))},
                                        {"publishedTimeText", {{"runs", json::array({{{"text", "1 hour ago"}}})}}},
                                        {"voteCount", {{"simpleText", "3"}}},
                                        {"replyCount", i == 0 ? json(12) : json("12")},
                                        {"authorIsChannelOwner", i == 1}}}}}}}});
    endpoints.push_back({{"reloadContinuationItemsCommand", {{"continuationItems", items}}}});
  } else if (token.rfind("rp-", 0) == 0 || token.rfind("rp2-", 0) == 0) {
    // The two prefixes cannot be confused: the third character of "rp2-" is a digit, where "rp-"
    // has its dash.
    bool second = token.rfind("rp2-", 0) == 0;
    // Takes what follows the first dash, so "rp-Ug1" and "rp2-Ug1" both give "Ug1".
    std::string parent = token.substr(token.find('-') + 1);
    json items = json::array();
    // One reply to a page: j is 0 on the first and 1 on the second, which makes the ids "Ug1.r0"
    // and "Ug1.r1".
    for (int j = second ? 1 : 0; j < (second ? 2 : 1); ++j) {
      std::string key = "rkey-" + parent + "-" + std::to_string(j);
      items.push_back({{"commentViewModel", {{"commentViewModel", {{"commentKey", key}}}}}});
      // Replies have replyLevel 1 and empty texts for both counts. They have no toolbar surface
      // entity, so unlike threads they offer no createReplyParams.
      mutations.push_back({{"entityKey", key},
                           {"payload", {{"commentEntityPayload",
                                         {{"key", key},
                                          {"properties", {{"commentId", parent + ".r" + std::to_string(j)},
                                                          {"content", {{"content", "Reply " + std::to_string(j) + " to " + parent}}},
                                                          {"publishedTime", "1 day ago"}, {"replyLevel", 1}}},
                                          {"author", {{"displayName", "@replier"}, {"channelId", "UCreplier"},
                                                      {"avatarThumbnailUrl", "https://yt3.example/r.jpg"}}},
                                          {"toolbar", {{"likeCountNotliked", ""}, {"replyCount", ""}}}}}}}});
    }
    // Leads from the first reply page to the second, which adds no such item and so ends the
    // chain.
    if (!second) items.push_back(continuation_item("rp2-" + parent));
    endpoints.push_back({{"appendContinuationItemsAction", {{"continuationItems", items}}}});
  }
  return {{"onResponseReceivedEndpoints", endpoints},
          {"frameworkUpdates", {{"entityBatchUpdate", {{"mutations", mutations}}}}}};
}

// The values that /_fake/signin puts into cookies. kUser and kPage are left out because the
// signed-in home page shows them openly. A new cookie value must be added here too if tests are to
// know of it.
std::vector<std::string> FakeAccount::secret_values() { return {kSapisid, kSapisidHost, k1p, k3p, kLogin}; }

FakeAccount::FakeAccount(FakeYoutube& yt) : yt_(yt) {
  auto& h = yt_.http();
  // The handler holds this, so the object must outlive every request the server can still pass on,
  // and must not move.
  auto fn = [this](const Request& r) { return route(r); };
  for (const char* p : {"/", "/ServiceLogin", "/_fake/signin", "/logout", "/getAccountSwitcherEndpoint", "/_fake/forge",
                        "/_fake/account/log", "/_fake/ping", "/_fake/to-app"})
    h.route("GET", p, fn);
  // Binding a path is half of the work: route() compares paths itself, so a new one needs an entry
  // here, under the right method, and a branch there.
  for (const char* p : {"/youtubei/v1/account/account_menu", "/youtubei/v1/player", "/youtubei/v1/next",
                        "/youtubei/v1/comment/create_comment", "/youtubei/v1/comment/create_comment_reply",
                        "/_fake/account"})
    h.route("POST", p, fn);
}

// Also serves as the origin that auth_ok() compares and hashes, so it must keep the form of a
// browser origin, with the port and without a closing slash.
std::string FakeAccount::web_base() const { return "http://www.yt.localhost:" + std::to_string(yt_.port()); }
std::string FakeAccount::accounts_base() const { return "http://accounts.yt.localhost:" + std::to_string(yt_.port()); }

// Replaces the whole set at once. A request already in route() goes on with the copy it took at
// its start.
void FakeAccount::set_options(const FakeAccountOptions& o) {
  std::lock_guard g(lock_);
  options_ = o;
}

// All three lists are copied under one lock, so they belong to the same moment.
json FakeAccount::log() const {
  std::lock_guard g(lock_);
  return {{"posts", posts_}, {"checks", checks_}, {"events", events_}};
}

// Takes lock_ itself, so call it with the lock free, as route() does.
void FakeAccount::note(const std::string& event) {
  std::lock_guard g(lock_);
  events_.push_back(event);
}

bool FakeAccount::on_web(const Request& r) const {
  return r.header("host") == "www.yt.localhost:" + std::to_string(yt_.port());
}

// Either of the two SAPISID values is enough, so the answer does not depend on which cookie the
// browser lists first. The other sign-in cookies play no part here.
bool FakeAccount::signed_in(const Request& r) const {
  auto c = cookies_of(r);
  auto [b, e] = c.equal_range("SAPISID");
  for (auto it = b; it != e; ++it)
    if (it->second == kSapisid || it->second == kSapisidHost) return true;
  return false;
}

// Every part of the Authorization must hash the matching cookie with the web origin.
bool FakeAccount::auth_ok(const Request& r) {
  auto c = cookies_of(r);
  std::string origin = web_base();
  // Without a sign-in cookie or with another X-Origin the loop below is skipped, yet the failed
  // check is still recorded at the end.
  bool ok = signed_in(r) && r.header("x-origin") == origin;
  std::string auth = r.header("authorization");
  // Ties each scheme to the cookie whose value its digest must contain.
  std::map<std::string, std::string> names = {
      {"SAPISIDHASH", "SAPISID"}, {"SAPISID1PHASH", "__Secure-1PAPISID"}, {"SAPISID3PHASH", "__Secure-3PAPISID"}};
  int parts = 0;
  std::size_t i = 0;
  // Reads pairs of scheme and value parted by single blanks. For "SAPISIDHASH 17_ab SAPISID1PHASH
  // ..." sp is 11 and end is 17, so the value is the five characters "17_ab" and the next pair
  // starts at 18.
  while (ok && i < auth.size()) {
    auto sp = auth.find(' ', i);
    if (sp == std::string::npos) {
      ok = false;
      break;
    }
    std::string scheme = auth.substr(i, sp - i);
    auto end = auth.find(' ', sp + 1);
    std::string value = auth.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
    i = end == std::string::npos ? auth.size() : end + 1;
    auto us = value.find('_');
    // The scheme is checked here first because names[scheme] further down would add an empty entry
    // for an unknown one.
    if (!names.count(scheme) || us == std::string::npos) {
      ok = false;
      break;
    }
    // The time is only hashed along with the rest and not compared with a clock, so a test may use
    // a fixed one.
    std::string time = value.substr(0, us), rest = value.substr(us + 1);
    // A closing "_u" says that the user id is part of the hashed text: "ab_u" gives the digest
    // "ab" over "USER42 17 cookie origin", while plain "ab" is over "17 cookie origin". The length
    // test keeps a bare "_u" from becoming an empty digest.
    bool with_user = rest.size() > 2 && rest.substr(rest.size() - 2) == "_u";
    std::string digest = with_user ? rest.substr(0, rest.size() - 2) : rest;
    bool matched = false;
    // Two cookies can share the name SAPISID, and a client may have hashed either, so one match
    // among them is enough.
    auto [b, e] = c.equal_range(names[scheme]);
    for (auto it = b; it != e; ++it)
      if (digest == sha1_hex((with_user ? std::string(kUser) + " " : "") + time + " " + it->second + " " + origin))
        matched = true;
    if (!matched) ok = false;
    ++parts;
  }
  // An empty header has no pairs and fails here, as does one with fewer or more than three.
  ok = ok && parts == 3;
  // The lock is taken only now, so no hashing is done under it. Each call leaves one entry, passed
  // or failed, which lets a test count the requests that were checked.
  std::lock_guard g(lock_);
  checks_.push_back({{"path", r.path}, {"ok", ok}});
  return ok;
}

// The order of the branches matters. The control paths and the sign-in pages come before the test
// for the web host because they are reached through other hosts; what follows that test can rely
// on the host.
Response FakeAccount::route(const Request& r) {
  FakeAccountOptions o;
  {
    // A copy in a scope of its own: set_options(), log(), note() and auth_ok() take lock_ again
    // further down, so it must be free by then.
    std::lock_guard g(lock_);
    o = options_;
  }
  const std::string accounts_host = "accounts.yt.localhost:" + std::to_string(yt_.port());
  if (r.path == "/_fake/account" && r.method == "POST") {
    // With exceptions off, broken JSON gives a value that is not an object. The options then stay
    // as they were, and the answer is the same.
    json v = json::parse(r.body, nullptr, false);
    if (v.is_object()) {
      // Starts afresh, so a key left out falls back to the default given here and not to its
      // earlier setting. A test must send all the options it wants in one request.
      FakeAccountOptions n;
      n.signin_continues = v.value("signinContinues", true);
      n.menu_email = v.value("menuEmail", true);
      n.forge = v.value("forge", false);
      n.create_fail = v.value("createFail", "");
      n.signin_attack = v.value("signinAttack", "");
      n.player_depth = v.value("playerDepth", std::size_t(0));
      set_options(n);
    }
    return json_answer({{"ok", true}});
  }
  if (r.path == "/_fake/account/log") return json_answer(log());
  if (r.path == "/_fake/ping") {
    // Pages report to the test this way: case "link" with n 2 becomes the event "ping:link:2".
    note("ping:" + r.param("case") + ":" + r.param("n"));
    return Response{204, ""};
  }
  // The target of the "redirect" case below: the page asks for an http address and the server's
  // answer names the app's.
  if (r.path == "/_fake/to-app") {
    Response res;
    res.status = 302;
    res.headers.emplace("Location", "quillmoor://app/index.html");
    return res;
  }
  // Must stand before the plain sign-in branch, which has the same path and would otherwise take
  // the request.
  if (r.path == "/ServiceLogin" && !o.signin_attack.empty()) {
    if (r.header("host") != accounts_host) return Response{404, "not here"};
    // Each way a page can ask its window for another address, aimed at the app's own page.
    const std::string& c = o.signin_attack;
    // Stays empty for a name not listed, and the page then only sends its pings.
    std::string go;
    if (c == "script") go = "location.href = 'quillmoor://app/index.html';";
    if (c == "link") go = "document.getElementById('a').click();";
    if (c == "redirect") go = "location.href = '/_fake/to-app';";
    if (c == "form") go = "document.getElementById('f').submit();";
    if (c == "history") go = "try { history.pushState({}, '', 'quillmoor://app/index.html'); } catch (e) {} location.replace('quillmoor://app/index.html');";
    if (c == "open") go = "window.open('quillmoor://app/index.html', '_self');";
    // The key starts at character 8, behind "picture:". The two modes report apart, as
    // "picture-load" and "pictureanonymous-load", or with "-error" in place of "-load".
    if (c.rfind("picture:", 0) == 0)  // a local picture by its key, as a plain and as a CORS request
      go = "['', 'anonymous'].forEach(function (mode) { var i = new Image(); if (mode) i.crossOrigin = mode;"
           " i.onload = function () { fetch('/_fake/ping?case=picture' + mode + '-load&n=0'); };"
           " i.onerror = function () { fetch('/_fake/ping?case=picture' + mode + '-error&n=0'); };"
           " i.src = 'qmfile://localhost/" + c.substr(8) + "'; });";
    Response res;
    // The page pings every 100 ms and runs its step at the second tick, after that tick's ping is
    // sent. Higher numbers in the log therefore show that the page was still running after the
    // attempt.
    res.body = "<!doctype html><title>Sign in</title><h1>Sign in - Google Accounts</h1>"
               "<a id=a href=\"quillmoor://app/index.html\">in</a>"
               "<form id=f action=\"quillmoor://app/index.html\" method=get><input name=x value=1></form>"
               "<script>var n = 0; setInterval(function () { n++; fetch('/_fake/ping?case=" + c +
               "&n=' + n); if (n === 2) { " + go + " } }, 100);</script>";
    return res;
  }
  if (r.path == "/ServiceLogin") {
    if (r.header("host") != accounts_host) return Response{404, "not here"};
    Response res;
    // Leads from the accounts host to the web host, since the cookies are set by the web host's
    // answer, which then redirects to the address in continue.
    std::string go = web_base() + "/_fake/signin?continue=" + r.param("continue");
    // With signin_continues off the page stays where it is, as if waiting for the user. Otherwise
    // it moves on after 300 ms; dump() turns the address into a quoted script string.
    res.body = "<!doctype html><title>Sign in</title><h1>Sign in - Google Accounts</h1>" +
               (o.signin_continues ? "<script>setTimeout(function(){location.href=" + json(go).dump() + "},300)</script>"
                                   : std::string("<p>Use your Google Account</p>"));
    return res;
  }
  if (r.path == "/_fake/forge") {
    Response res;
    // Dumped twice: here the object becomes text, and below that text becomes a quoted script
    // string, which the page encodes for the query.
    std::string forged = json({{"signedIn", true}, {"name", "Forged Name"}, {"email", "forged@example.com"}}).dump();
    res.body = "<script>var d=encodeURIComponent(" + json(forged).dump() +
               ");location.href='https://answer.quillmoor.invalid/?d='+d;"
               "setTimeout(function(){location.href='https://answer.quillmoor.invalid/00000000000000000000000000000000?d='+d},100)"
               "</script>";
    return res;
  }
  if (!on_web(r)) {
    // The feeds' own tests reach the fake by its address: its player answers stay theirs.
    if (r.path == "/youtubei/v1/player") return yt_.serve_player_request(r);
    return Response{404, "unknown host"};
  }
  if (r.path == "/_fake/signin") {
    Response res;
    res.status = 302;
    std::string cont = r.param("continue");
    // An empty continue leads to the home page.
    res.headers.emplace("Location", cont.empty() ? "/" : cont);
    // These cookies name the parent domain, so the browser sends them to the www and the accounts
    // host alike.
    auto dom = [](const char* n, const char* v, bool http_only) {
      return std::string(n) + "=" + v + "; Domain=yt.localhost; Path=/; Max-Age=86400" + (http_only ? "; HttpOnly" : "");
    };
    // Has no Domain, so it belongs to the www host alone. The browser keeps it beside the domain
    // cookie of the same name and sends both, which is why cookies_of() keeps duplicates.
    res.headers.emplace("Set-Cookie", std::string("SAPISID=") + kSapisidHost + "; Path=/; Max-Age=86400");
    res.headers.emplace("Set-Cookie", dom("SAPISID", kSapisid, false));
    res.headers.emplace("Set-Cookie", dom("__Secure-1PAPISID", k1p, false));
    res.headers.emplace("Set-Cookie", dom("__Secure-3PAPISID", k3p, false));
    res.headers.emplace("Set-Cookie", dom("LOGIN_INFO", kLogin, true));
    return res;
  }
  if (r.path == "/logout") {
    Response res;
    res.status = 302;
    res.headers.emplace("Location", "/");
    // A browser replaces a cookie only when name, domain and path agree, so these must repeat the
    // Domain and Path used at sign-in.
    for (const char* n : {"SAPISID", "__Secure-1PAPISID", "__Secure-3PAPISID", "LOGIN_INFO"})
      res.headers.emplace("Set-Cookie", std::string(n) + "=; Domain=yt.localhost; Path=/; Max-Age=0");
    // Removes the host-only SAPISID, which the loop above cannot reach. If it stayed, signed_in()
    // would still say yes after logout.
    res.headers.emplace("Set-Cookie", "SAPISID=; Path=/; Max-Age=0");
    return res;
  }
  if (r.path == "/") {
    note("home");
    bool in = signed_in(r);
    json cfg = {{"LOGGED_IN", in},
                {"INNERTUBE_CLIENT_VERSION", "2.20270105.01.00"},
                {"INNERTUBE_CONTEXT", {{"client", {{"clientName", "WEB"}, {"clientVersion", "2.20270105.01.00"}}}}},
                {"SESSION_INDEX", 0}};
    if (in) {
      // The ids exist only in the signed-in page. A signed-out client finds LOGGED_IN false and
      // neither key.
      cfg["DATASYNC_ID"] = std::string(kPage) + "||" + kUser;
      cfg["DELEGATED_SESSION_ID"] = kPage;
    }
    json initial = {{"topbar", {{"desktopTopbarRenderer",
                                 {{"logo", {{"topbarLogoRenderer", {{"iconImage", {{"iconType", in ? "YOUTUBE_PREMIUM_LOGO" : "YOUTUBE_LOGO"}}}}}}},
                                  {"topbarButtons", json::array({{{"topbarMenuButtonRenderer",
                                                                   {{"avatar", thumbs("https://yt3.example/topbar")}}}}})}}}}}};
    Response res;
    res.body = "<!doctype html><html><head><title>YouTube</title><script>var ytcfg={data_:{},get:function(k){return this.data_[k]},"
               "set:function(o){for(var k in o)this.data_[k]=o[k]}};ytcfg.set(" +
               cfg.dump() + ");</script><script>var ytInitialData = " + initial.dump() +
               ";</script></head><body><p>Home</p>" +
               (o.forge ? "<iframe src=\"http://127.0.0.1:" + std::to_string(yt_.port()) + "/_fake/forge\"></iframe>" : "") +
               "</body></html>";
    return res;
  }
  if (r.path == "/youtubei/v1/account/account_menu") {
    // Cookies without a valid SAPISID get a 200 with a menu that lacks the account header, not an
    // error. A request with no cookies at all goes on to auth_ok(), fails there and gets the 401.
    if (!r.header("cookie").empty() && !signed_in(r))
      return json_answer({{"responseContext", json::object()},
                          {"actions", json::array({{{"openPopupAction", {{"popup", {{"multiPageMenuRenderer",
                                                    {{"sections", json::array({{{"multiPageMenuSectionRenderer", json::object()}}})}}}}}}}}})}});
    if (!auth_ok(r)) return Response{401, "unauthorized"};
    json head = {{"accountName", {{"simpleText", "Quill Tester"}}},
                 {"channelHandle", {{"simpleText", "@quilltester"}}},
                 {"accountPhoto", thumbs("https://yt3.example/photo")}};
    // When this is left out, the address can still be found in the account switcher's answer.
    if (o.menu_email) head["email"] = {{"simpleText", "quill@example.com"}};
    return json_answer({{"actions", json::array({{{"openPopupAction",
                                                  {{"popup", {{"multiPageMenuRenderer",
                                                               {{"header", {{"activeAccountHeaderRenderer", head}}}}}}}}}}})}});
  }
  if (r.path == "/getAccountSwitcherEndpoint") {
    note("switcher");
    // The cookie alone is enough here; no Authorization is checked, so the request leaves no entry
    // in checks_.
    if (!signed_in(r)) return Response{401, "unauthorized"};
    json item = {{"accountName", {{"simpleText", "Quill Tester"}}},
                 {"accountByline", {{"simpleText", "quill@example.com"}}},
                 {"channelHandle", {{"simpleText", "@quilltester"}}},
                 {"isSelected", true},
                 {"accountPhoto", thumbs("https://yt3.example/photo")}};
    // Placed before the signed-in account in the list, so a reader has to go by isSelected and not
    // take the first entry.
    json other = {{"accountName", {{"simpleText", "Brand Account"}}}, {"accountByline", {{"simpleText", "brand@example.com"}}},
                  {"isSelected", false}};
    json sw = {{"data", {{"actions", json::array({{{"getMultiPageMenuAction",
                 {{"menu", {{"multiPageMenuRenderer", {{"sections", json::array({{{"accountSectionListRenderer",
                   {{"contents", json::array({{{"accountItemSectionRenderer", {{"contents", json::array({{{"accountItem", other}},
                                                                                                       {{"accountItem", item}}})}}}}})},
                    {"header", {{"googleAccountHeaderRenderer", {{"email", {{"simpleText", "quill@example.com"}}},
                                                                 {"name", {{"simpleText", "Quill Tester"}}}}}}}}}}})}}}}}}}}})}}}};
    Response res;
    res.content_type = "application/json";
    // The first line keeps the body from being valid JSON, so a client must cut it off before
    // parsing.
    res.body = ")]}'\n" + sw.dump();
    return res;
  }
  if (r.path == "/youtubei/v1/player") {
    json body = json::parse(r.body, nullptr, false);
    std::string vid = body.is_object() ? body.value("videoId", "") : "";
    // Just the members' video is handled here; FakeYoutube answers the others. A body that is not
    // an object counts as having an empty id.
    if (vid != kMembersVideo) return yt_.serve_player_request(r);
    if (o.player_depth > 0) {
      Response deep;
      deep.content_type = "application/json";
      // Written as text because only the nesting matters: a depth of 3 gives "x":[[[]]].
      deep.body = "{\"playabilityStatus\":{\"status\":\"OK\"},\"x\":" + std::string(o.player_depth, '[') +
                  std::string(o.player_depth, ']') + "}";
      return deep;
    }
    // Without a sign-in cookie auth_ok() is not called, so no check is logged for a signed-out
    // request.
    bool member = signed_in(r) && auth_ok(r);
    // Sent to members and others alike; only the status tells them apart. The length is a text in
    // seconds, and 3723 is 1:02:03.
    json details = {{"videoId", vid}, {"title", "Members stream replay"}, {"lengthSeconds", "3723"},
                    {"viewCount", "1234"}, {"channelId", "UCmembers00000000000000"}, {"author", "Members Channel"}};
    json status = member ? json{{"status", "OK"}}
                         : json{{"status", "UNPLAYABLE"},
                                {"reason", "This video is available to this channel's members on level: Gold (or any "
                                           "higher level). Join this channel to get access to members-only content "
                                           "and other exclusive perks."}};
    return json_answer({{"playabilityStatus", status},
                        {"videoDetails", details},
                        {"microformat", {{"playerMicroformatRenderer", {{"publishDate", "2026-01-05"}}}}}});
  }
  if (r.path == "/youtubei/v1/next") {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Response{400, "bad"};
    // A continuation wins over a videoId when a body has both.
    if (body.contains("continuation")) return json_answer(fake_comments_answer(body.value("continuation", "")));
    return json_answer(fake_watch_answer(body.value("videoId", "")));
  }
  if (r.path == "/youtubei/v1/comment/create_comment" || r.path == "/youtubei/v1/comment/create_comment_reply") {
    bool reply = r.path.find("reply") != std::string::npos;
    // Noted before the check, so a refused attempt appears in events while posts_ holds accepted
    // ones only.
    note(reply ? "reply" : "comment");
    bool ok = auth_ok(r);
    json body = json::parse(r.body, nullptr, false);
    if (!ok || !body.is_object()) return Response{401, "unauthorized"};
    std::string id;
    {
      // The number and the entry are made under one lock, so ids stay unique and posts_ follows
      // their order. Comments and replies draw on the same counter.
      std::lock_guard g(lock_);
      id = (reply ? "NEWR" : "NEWC") + std::to_string(next_id_++);
      posts_.push_back({{"kind", reply ? "reply" : "comment"},
                        {"text", body.value("commentText", "")},
                        {"params", body.value(reply ? "createReplyParams" : "createCommentParams", "")},
                        {"id", id}});
    }
    // The failures come after the post is recorded, so the log shows it although the client is
    // told otherwise. They differ in kind: a 500, a 200 that is not JSON, and a 200 whose JSON
    // holds an error.
    if (o.create_fail == "status") return Response{500, "{}"};
    if (o.create_fail == "html") return Response{200, "<html>oops</html>"};
    if (o.create_fail == "error") return json_answer({{"error", {{"code", 400}}}});
    // The action's name follows the kind of post. The new comment is given by its id alone, the
    // same one that posts_ recorded, without text or author.
    return json_answer({{"actions", json::array({{{"runAttestationCommand", json::object()}},
                                                 {{reply ? "createCommentReplyAction" : "createCommentAction",
                                                   {{"contents", {{"commentThreadRenderer",
                                                                   {{"commentViewModel", {{"commentViewModel", {{"commentId", id}}}}}}}}}}}}})}});
  }
  return Response{404, "not found"};
}

}  // namespace qm::fakes
