// Walking YouTube's page data: a member several objects deep, or the text there.
#pragma once
#include <initializer_list>
#include <string>

#include "platform/invocation.h"

namespace qm::json_path {

// The value at path below v, or nullptr when any step is missing or not an object.
inline const json* member(const json* v, std::initializer_list<const char*> path) {
  for (const char* k : path) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(k);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

// The text at path below v, or nullptr when it is missing or not text.
inline const std::string* text_at(const json* v, std::initializer_list<const char*> path) {
  const json* t = member(v, path);
  return t && t->is_string() ? t->get_ptr<const std::string*>() : nullptr;
}

// The same two from a value: the member (or nullptr), and its text or "" when it is
// missing or not text.
inline const json* at(const json& v, std::initializer_list<const char*> path) { return member(&v, path); }
inline std::string text_at(const json& v, std::initializer_list<const char*> path) {
  const std::string* t = text_at(&v, path);
  return t ? *t : std::string();
}

}  // namespace qm::json_path
