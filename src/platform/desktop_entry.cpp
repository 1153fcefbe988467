/*
 * Builds the text of a desktop entry and reads back the program an entry starts. Writing a command
 * applies two layers, exec_quote for the command line and then keyfile_escape for the file format.
 * Reading takes them off in reverse: GLib undoes the key-file escapes, the shell split removes the
 * quotes, and a loop resolves the percent codes.
 */
#include "platform/desktop_entry.h"

#include <glib.h>

namespace qm::platform {
namespace {

// A line break inside a value would end it and start another key. Bytes are compared unsigned, so
// UTF-8 bytes from 0x80 up pass.
bool has_control(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The key-file format's escapes for a string value.
std::string keyfile_escape(const std::string& s) {
  std::string out;
  // Only a leading space needs the escape, since a reader strips blanks after the equals sign.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') out += "\\\\";
    else if (c == ' ' && i == 0) out += "\\s";
    else out += c;
  }
  return out;
}

}  // namespace

std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> desktop_entry_text(const DesktopEntry& e) {
  for (const std::string* s : {&e.name, &e.comment, &e.program.native(), &e.working_dir.native(), &e.icon.native(),
                               &e.window_class})
    if (has_control(*s)) return std::nullopt;
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=" + keyfile_escape(e.name) + "\n";
  t += "Comment=" + keyfile_escape(e.comment) + "\n";
  // The order matters: /a$b becomes "/a\$b" by quoting, then "/a\\$b" in the file.
  t += "Exec=" + keyfile_escape(exec_quote(e.program.string())) + "\n";
  t += "Path=" + keyfile_escape(e.working_dir.string()) + "\n";
  t += "Icon=" + keyfile_escape(e.icon.string()) + "\n";
  t += "Terminal=false\n";
  t += "StartupWMClass=" + keyfile_escape(e.window_class) + "\n";
  return t;
}

std::optional<std::string> desktop_entry_program(const std::filesystem::path& file) {
  GKeyFile* kf = g_key_file_new();
  std::optional<std::string> out;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr)) {
      gint argc = 0;
      gchar** argv = nullptr;
      if (g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc > 0) {
        std::string prog;
        const char* a = argv[0];
        for (std::size_t i = 0; a[i]; ++i) {
          // Field codes: %% is a percent sign; any other code is no part of a path.
          if (a[i] == '%') {
            if (a[i + 1] == '%') {
              prog += '%';
              ++i;
            } else if (a[i + 1]) {
              ++i;
            }
            continue;
          }
          prog += a[i];
        }
        out = prog;
      }
      // argv is still null when the split failed, which g_strfreev accepts.
      g_strfreev(argv);
      g_free(exec);
    }
  }
  g_key_file_free(kf);
  return out;
}

}  // namespace qm::platform
