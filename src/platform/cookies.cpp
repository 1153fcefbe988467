/*
 * Lets a thread other than the main one read a window's cookies, though WebKit is asked and
 * answers on the main loop. read_cookies posts the request and sleeps on a condition variable;
 * on_cookies converts the list, stores it and wakes the sleeper. Both sides share ownership of one
 * record, since either may finish first.
 */
#include "platform/cookies.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/app.h"

namespace qm::platform {
namespace {

struct Pending {
  // Guards done and result. done with no result means the read failed.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::vector<StoredCookie>> result;
};

StoredCookie from_soup(SoupCookie* c) {
  StoredCookie out;
  if (const char* v = soup_cookie_get_name(c)) out.name = v;
  if (const char* v = soup_cookie_get_value(c)) out.value = v;
  if (const char* v = soup_cookie_get_domain(c)) out.domain = std::string(v);
  if (const char* v = soup_cookie_get_path(c)) out.path = std::string(v);
  // A cookie without an expiry date gives null here, which leaves expires unset.
  if (GDateTime* e = soup_cookie_get_expires(c)) out.expires = g_date_time_to_unix(e);
  out.secure = soup_cookie_get_secure(c) != FALSE;
  out.http_only = soup_cookie_get_http_only(c) != FALSE;
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = "strict"; break;
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = "lax"; break;
    case SOUP_SAME_SITE_POLICY_NONE: out.same_site = "none"; break;
  }
  return out;
}

void on_cookies(GObject* source, GAsyncResult* res, gpointer data) {
  // The waiter may have given up; the shared record outlives it.
  std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
  GError* err = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, &err);
  std::optional<std::vector<StoredCookie>> result;
  if (err) {
    g_error_free(err);
  } else {
    // A null list without an error means no cookies apply, so the caller gets an empty vector and
    // not none.
    result.emplace();
    for (GList* l = list; l; l = l->next) result->push_back(from_soup(static_cast<SoupCookie*>(l->data)));
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  }
  auto& p = **holder;
  std::lock_guard g(p.m);
  p.result = std::move(result);
  p.done = true;
  p.cv.notify_all();
}

}  // namespace

std::optional<std::vector<StoredCookie>> read_cookies(std::string_view label, const std::string& uri,
                                                      std::chrono::milliseconds limit) {
  if (on_main_thread()) return std::nullopt;
  auto pending = std::make_shared<Pending>();
  // Owned copies, as the caller may time out and return before the posted work runs.
  std::string wanted(label);
  post_main([pending, wanted, uri] {
    Window* w = find_window(wanted);
    WebKitWebView* view = w ? web_view_of(w) : nullptr;
    WebKitWebsiteDataManager* mgr = view ? webkit_web_view_get_website_data_manager(view) : nullptr;
    if (!mgr) {
      std::lock_guard g(pending->m);
      // Ends the wait at once with no result, where the caller would otherwise sleep for the whole
      // limit.
      pending->done = true;
      pending->cv.notify_all();
      return;
    }
    WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(mgr);
    // The shared pointer is itself put on the heap so that its share of the record passes through
    // the plain data pointer; on_cookies deletes it.
    webkit_cookie_manager_get_cookies(cm, uri.c_str(), nullptr, on_cookies, new std::shared_ptr<Pending>(pending));
  });
  std::unique_lock l(pending->m);
  // Testing done also covers an answer that came before the wait began, and wakeups without cause.
  if (!pending->cv.wait_for(l, limit, [&] { return pending->done; })) return std::nullopt;
  return std::move(pending->result);
}

}  // namespace qm::platform
