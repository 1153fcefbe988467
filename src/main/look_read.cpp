/*
 * Finds, reads and parses look.json afresh on each call, turning every failure into an empty
 * object so that callers see defaults, not errors.
 */
#include "main/look_read.h"

#include "platform/files.h"
#include "platform/json_read.h"

namespace qm {

std::atomic<bool> acrylic_applied{false};

std::optional<std::filesystem::path> look_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "look.json";
}

json read_look_at(const std::optional<std::filesystem::path>& path) {
  if (!path) return json::object();
  auto text = platform::read_file(*path);
  if (!text) return json::object();
  json v = platform::read_json(*text);
  if (v.is_discarded()) return json::object();
  // Valid JSON of another kind, such as an array, passes through; look_acrylic_in therefore checks
  // for an object itself.
  return v;
}

json read_look() { return read_look_at(look_path()); }

bool look_acrylic_in(const json& look) {
  if (!look.is_object()) return false;
  auto it = look.find("acrylic");
  return it != look.end() && it->is_boolean() && it->get<bool>();
}

bool look_acrylic() { return look_acrylic_in(read_look()); }

}  // namespace qm
