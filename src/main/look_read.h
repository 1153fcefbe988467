// Reading look.json, the one file that says how the main window looks before
// any page exists, and the flag that records what this start applied.
#pragma once
#include <atomic>
#include <filesystem>
#include <optional>

#include "platform/invocation.h"

namespace qm {

// Whether the see-through look was applied at this start; written once by the
// setup hook before the main window exists and never changed afterwards.
extern std::atomic<bool> acrylic_applied;

// The application data folder joined with "look.json"; nothing without that folder.
std::optional<std::filesystem::path> look_path();
// The parsed file; an empty object when there is no path, no readable file or no JSON in it.
json read_look();
json read_look_at(const std::optional<std::filesystem::path>& path);
// True exactly when look.json is an object whose "acrylic" is the JSON value true.
bool look_acrylic();
bool look_acrylic_in(const json& look);

}  // namespace qm
