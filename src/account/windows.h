// Signing in and out in windows of their own that share the one web profile.
#pragma once
#include <optional>
#include <string>

namespace qm::account {

// The sign-in address; lang goes along as hl only when usable.
std::string sign_in_address(const std::optional<std::string>& lang);
// The window's title: title when usable, else "Sign in to YouTube".
std::string sign_in_title(const std::optional<std::string>& title);
// 1 to 10 bytes of ASCII letters, digits and "-".
bool usable_lang(const std::optional<std::string>& lang);

// Both throw CommandError with the framework's text when the window cannot be built.
void youtube_sign_in(const std::optional<std::string>& title, const std::optional<std::string>& lang);
void youtube_sign_out();

}  // namespace qm::account
