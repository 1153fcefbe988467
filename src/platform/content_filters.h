// WebKit content filters: compiled into a store on disk, held in memory once
// loaded, and applied to every window's content manager while in force.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qm::platform {

using FilterDone = std::function<void(std::optional<std::string> error)>;

// Main thread only; `done` runs on the main thread when WebKit has answered.
void filter_compile(const std::filesystem::path& store, const std::string& id, const std::string& rules_json,
                    FilterDone done);
void filter_load(const std::filesystem::path& store, const std::string& id, FilterDone done);
void filter_delete(const std::filesystem::path& store, const std::string& id, FilterDone done);
bool filter_held(const std::string& id);
// A held filter put in force in every window, now and in windows made later; or taken off.
void filter_apply(const std::string& id, bool on);
bool filter_applied(const std::string& id);

// Called by window creation.
void attach_active_filters(WebKitUserContentManager* ucm);
void for_each_content_manager(const std::function<void(WebKitUserContentManager*)>& fn);

}  // namespace qm::platform
