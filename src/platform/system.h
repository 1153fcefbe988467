// What the desktop offers the app: languages, the icon, the folder picker,
// opening addresses and showing files.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

class Window;

// The user's languages as web language tags ("de-DE", "pt-BR", "en"), in order,
// from LANGUAGE (a colon list), else LC_ALL, LC_MESSAGES, LANG. "C"/"POSIX" give nothing.
std::vector<std::string> preferred_languages_from_env();
// Turns one locale name ("de_DE.UTF-8@euro") into a language tag ("de-DE"); empty for C/POSIX.
std::string locale_to_language_tag(std::string_view locale);

// Sets the default icon of every window from PNG bytes (main thread).
void set_default_icon_png(const std::string& png);

// The folder picker; answers the chosen path, or nothing when cancelled (main thread).
// It starts in default_path when that is a folder, else in the user's home (never
// in Recent, where a typed path selects nothing).
void pick_folder(Window* parent, const std::string& title, const std::string& default_path, bool directory,
                 std::function<void(std::optional<std::string>)> done);
// The folders the user chose in the picker during this run, in order (any thread).
std::vector<std::string> folders_picked();
// For tests: as if the user had chosen the folder in the picker.
void note_folder_picked(const std::string& folder);

// Hands an address to the user's default program without any shell; an error text on failure.
std::optional<std::string> open_url(const std::string& url);
// Shows a file selected in the file manager (FileManager1 over D-Bus), else opens its folder.
std::optional<std::string> reveal_item(const std::string& path);

}  // namespace qm::platform
