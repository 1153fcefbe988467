/*
 * Answers yes or no from a window label, an operation or the text of an address. While
 * g_program_windows is null, the built-in labels and the switch apply; once set, that list
 * replaces both. op_permitted asks is_app_window first, so an unknown label is refused whatever
 * the operation.
 */
#include "platform/permissions.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/app.h"

namespace qm::platform {

namespace {
// Set once at start by a program other than the app; never changed afterwards.
std::vector<std::string>* g_program_windows = nullptr;
}  // namespace

// An empty list still counts as set, so every label is then refused.
void set_program_windows(std::vector<std::string> labels) {
  delete g_program_windows;
  g_program_windows = new std::vector<std::string>(std::move(labels));
}

bool is_app_window(std::string_view label) {
  if (g_program_windows) return std::find(g_program_windows->begin(), g_program_windows->end(), label) != g_program_windows->end();
  return label == "main" || label == "pip" || label == "menu" || label == "toast";
}

bool op_permitted(std::string_view label, Op op) {
  if (!is_app_window(label)) return false;
  if (g_program_windows) return op == Op::read_window;
  const bool main = label == "main", pip = label == "pip";
  switch (op) {
    case Op::read_window:
      return true;
    case Op::window_controls:
    case Op::folder_dialog:
      return main;
    case Op::move_resize:
    case Op::open_url:
    case Op::reveal_file:
      return main || pip;
    case Op::on_top_and_size:
      return pip;
  }
  return false;
}

bool url_in_scope(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // A colon further along does not make a scheme: "/a:b" fails here at the slash.
  for (char c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // A web address needs a host: "https://x".
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
  }
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

bool is_app_origin_uri(std::string_view uri) {
  // The added slash ends the host, so a longer host starting with the same text does not match.
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

bool is_app_scheme_uri(std::string_view uri) {
  std::string_view scheme = kAppScheme;
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  // Only uri is lowered, so kAppScheme has to be lowercase to match.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  return true;
}

}  // namespace qm::platform
