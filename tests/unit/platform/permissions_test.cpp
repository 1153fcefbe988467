/*
 * Checks which windows may use which platform operations, which addresses pass the URL and
 * app-origin checks, and how locale settings become language tags. The larger tests pair each
 * input with its expected answer in a table, and the failure message names the input. The language
 * tests work in two steps: first one locale name into one tag, then the choice among the
 * environment variables that supply such names. Those variables belong to the whole process, so a
 * guard clears them around each case.
 */
#include <gtest/gtest.h>

#include "platform/permissions.h"
#include "platform/system.h"

using qm::platform::Op;
using qm::platform::op_permitted;

// Labels match exactly, case included, so "Main" is refused what "main" may do. A pair without a
// row, such as menu with folder_dialog, is not checked here.
TEST(Permissions, TablePerWindow) {
  struct Row {
    const char* label;
    Op op;
    bool allowed;
  } rows[] = {
      {"main", Op::read_window, true},       {"main", Op::window_controls, true},
      {"main", Op::move_resize, true},       {"main", Op::on_top_and_size, false},
      {"main", Op::folder_dialog, true},     {"main", Op::open_url, true},
      {"main", Op::reveal_file, true},       {"pip", Op::read_window, true},
      {"pip", Op::window_controls, false},   {"pip", Op::move_resize, true},
      {"pip", Op::on_top_and_size, true},    {"pip", Op::folder_dialog, false},
      {"pip", Op::open_url, true},           {"pip", Op::reveal_file, true},
      {"menu", Op::read_window, true},       {"menu", Op::window_controls, false},
      {"menu", Op::move_resize, false},      {"menu", Op::open_url, false},
      {"toast", Op::window_controls, false}, {"toast", Op::on_top_and_size, false},
      {"toast", Op::reveal_file, false},     {"yt-login", Op::read_window, false},
      {"yt-comment", Op::open_url, false},   {"Main", Op::read_window, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(op_permitted(r.label, r.op), r.allowed) << r.label << " op " << static_cast<int>(r.op);
}

TEST(Permissions, OnlyTheFourAppWindowsReachCommands) {
  for (const char* l : {"main", "pip", "menu", "toast"}) EXPECT_TRUE(qm::platform::is_app_window(l)) << l;
  for (const char* l : {"yt-login", "yt-logout", "yt-account", "yt-comment", "", "MAIN", "setup"})
    EXPECT_FALSE(qm::platform::is_app_window(l)) << l;
}

TEST(Permissions, UrlScope) {
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/x", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"quillmoor://app/index.html", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {"https:///path", false},
      {"mailto:", false},
      {"", false},
      {"www.youtube.com", false},
      {" https://x.com", false},
  };
  for (const auto& r : rows) EXPECT_EQ(qm::platform::url_in_scope(r.url), r.ok) << r.url;
}

TEST(Permissions, AppOriginUris) {
  EXPECT_TRUE(qm::platform::is_app_origin_uri("quillmoor://app/index.html"));
  EXPECT_TRUE(qm::platform::is_app_origin_uri("quillmoor://app/menu.html?x#y"));
  EXPECT_FALSE(qm::platform::is_app_origin_uri("quillmoor://app.evil/index.html"));
  EXPECT_FALSE(qm::platform::is_app_origin_uri("quillmoor://other/index.html"));
  EXPECT_FALSE(qm::platform::is_app_origin_uri("https://www.youtube.com/"));
  EXPECT_FALSE(qm::platform::is_app_origin_uri("quillmoor://app"));
}

// The encoding after the dot and the modifier after the @ are dropped, and the underscore becomes
// a hyphen. C and POSIX name no language and give an empty tag.
TEST(Languages, LocaleNamesBecomeLanguageTags) {
  struct Row {
    const char* locale;
    const char* tag;
  } rows[] = {
      {"de_DE.UTF-8", "de-DE"}, {"pt_BR", "pt-BR"}, {"fr", "fr"}, {"sr_RS@latin", "sr-RS"},
      {"C", ""},                {"POSIX", ""},      {"C.UTF-8", ""}, {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(qm::platform::locale_to_language_tag(r.locale), r.tag) << r.locale;
}

namespace {
// Clears all four variables before setting its own, so the machine's locale can't leak into a
// case. Earlier values are not put back: afterwards the variables are unset.
struct EnvGuard {
  explicit EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* n : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(n);
    for (auto& [k, v] : vars) setenv(k, v, 1);
  }
  ~EnvGuard() {
    for (const char* n : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(n);
  }
};
}  // namespace

TEST(Languages, EnvironmentOrder) {
  {
    EnvGuard g{{"LANG", "de_DE.UTF-8"}};
    EXPECT_EQ(qm::platform::preferred_languages_from_env(), (std::vector<std::string>{"de-DE"}));
  }
  {
    EnvGuard g{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}};
    EXPECT_EQ(qm::platform::preferred_languages_from_env(), (std::vector<std::string>{"fr-FR"}));
  }
  {
    // LC_ALL outranks LC_MESSAGES, which outranks LANG; the winner replaces the others and isn't
    // joined with them.
    EnvGuard g{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}};
    EXPECT_EQ(qm::platform::preferred_languages_from_env(), (std::vector<std::string>{"ja-JP"}));
  }
  {
    // LANGUAGE is a colon-separated list that keeps its order. The one de-DE comes from its last
    // entry, and LANG adds no second.
    EnvGuard g{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:pt:de_DE"}};
    EXPECT_EQ(qm::platform::preferred_languages_from_env(), (std::vector<std::string>{"pt-BR", "pt", "de-DE"}));
  }
  {
    // LANGUAGE means nothing under the C locale.
    EnvGuard g{{"LANG", "C"}, {"LANGUAGE", "de"}};
    EXPECT_TRUE(qm::platform::preferred_languages_from_env().empty());
  }
}
