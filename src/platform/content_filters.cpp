/*
 * Compiles, loads and deletes WebKit content filters in a store on disk, and switches them on or
 * off in the windows' content managers. Compiling and loading both end in on_filter, which passes
 * the filter to take_filter to be held in place of any older one with that id. The held filters
 * and the ids in force are kept in one shared record, from which attach_active_filters equips a
 * new window.
 */
#include "platform/content_filters.h"

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>

namespace qm::platform {
namespace {

// filters owns one reference to each filter. Every id in applied is also in filters: filter_apply
// refuses to switch on one that is not held, and filter_delete switches it off before dropping it.
struct Held {
  std::map<std::string, WebKitUserContentFilter*> filters;
  std::set<std::string> applied;
};
// Main thread only, like every WebKit object.
Held& held() {
  static Held h;
  return h;
}

// Allocated for one request and passed through WebKit as a plain pointer; the callback takes it
// back and frees it.
struct Pending {
  std::string id;
  FilterDone done;
  bool keep = true;  // hold the filter the answer brings
};

// Returns a new reference, which the callback releases once the request has finished.
WebKitUserContentFilterStore* store_at(const std::filesystem::path& dir) {
  return webkit_user_content_filter_store_new(dir.c_str());
}

// Takes over the caller's reference to f. The old filter leaves the managers before its reference
// is dropped, since removal needs the pointer. The id stays in applied, so new rules for a filter
// in force take effect at once.
void take_filter(const std::string& id, WebKitUserContentFilter* f) {
  auto& h = held();
  auto it = h.filters.find(id);
  if (it != h.filters.end()) {
    if (h.applied.count(id)) for_each_content_manager([&](WebKitUserContentManager* m) { webkit_user_content_manager_remove_filter(m, it->second); });
    webkit_user_content_filter_unref(it->second);
  }
  h.filters[id] = f;
  if (h.applied.count(id)) for_each_content_manager([&](WebKitUserContentManager* m) { webkit_user_content_manager_add_filter(m, f); });
}

void on_filter(GObject* src, GAsyncResult* res, gpointer data, bool saving) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(src);
  WebKitUserContentFilter* f = saving ? webkit_user_content_filter_store_save_finish(store, res, &err)
                                      : webkit_user_content_filter_store_load_finish(store, res, &err);
  g_object_unref(store);
  if (!f) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    p->done(text);
    return;
  }
  take_filter(p->id, f);
  p->done(std::nullopt);
}

}  // namespace

void filter_compile(const std::filesystem::path& dir, const std::string& id, const std::string& rules_json,
                    FilterDone done) {
  // g_bytes_new copies the rules, so rules_json need not outlive this call.
  GBytes* bytes = g_bytes_new(rules_json.data(), rules_json.size());
  webkit_user_content_filter_store_save(
      store_at(dir), id.c_str(), bytes, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) { on_filter(s, r, d, true); }, new Pending{id, std::move(done)});
  g_bytes_unref(bytes);
}

void filter_load(const std::filesystem::path& dir, const std::string& id, FilterDone done) {
  webkit_user_content_filter_store_load(
      store_at(dir), id.c_str(), nullptr, [](GObject* s, GAsyncResult* r, gpointer d) { on_filter(s, r, d, false); },
      new Pending{id, std::move(done)});
}

void filter_delete(const std::filesystem::path& dir, const std::string& id, FilterDone done) {
  // Must come before the erase below, because the managers can only be told to remove a filter
  // that is still held. From then on filter_held is false, even before the store has answered.
  filter_apply(id, false);
  auto& h = held();
  if (auto it = h.filters.find(id); it != h.filters.end()) {
    webkit_user_content_filter_unref(it->second);
    h.filters.erase(it);
  }
  webkit_user_content_filter_store_remove(
      store_at(dir), id.c_str(), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* err = nullptr;
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(src);
        bool ok = webkit_user_content_filter_store_remove_finish(store, res, &err);
        g_object_unref(store);
        // A filter already gone from the store is removed as asked.
        if (err) g_error_free(err);
        (void)ok;
        p->done(std::nullopt);
      },
      new Pending{id, std::move(done)});
}

bool filter_held(const std::string& id) { return held().filters.count(id) > 0; }
bool filter_applied(const std::string& id) { return held().applied.count(id) > 0; }

void filter_apply(const std::string& id, bool on) {
  auto& h = held();
  auto it = h.filters.find(id);
  bool now = h.applied.count(id) > 0;
  // Asking for the present state changes nothing, so a filter is not added to the managers twice.
  // Switching on an id that is not held is ignored too, and is not remembered for a later load.
  if (on == now || (on && it == h.filters.end())) return;
  if (on) {
    h.applied.insert(id);
    for_each_content_manager([&](WebKitUserContentManager* m) { webkit_user_content_manager_add_filter(m, it->second); });
  } else {
    h.applied.erase(id);
    if (it != h.filters.end())
      for_each_content_manager([&](WebKitUserContentManager* m) { webkit_user_content_manager_remove_filter(m, it->second); });
  }
}

void attach_active_filters(WebKitUserContentManager* ucm) {
  auto& h = held();
  for (const auto& id : h.applied)
    if (auto it = h.filters.find(id); it != h.filters.end()) webkit_user_content_manager_add_filter(ucm, it->second);
}

}  // namespace qm::platform
