// The setup program's pure rules: the mode, sizes, the picker's answer, the
// installed copy, entry quoting and the entry's target test.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop_entry.h"
#include "platform/user_dirs.h"
#include "setup/installer.h"
#include "setup_env.h"

using namespace qm::setup;
using namespace qm::setup::testing;
namespace fs = std::filesystem;

// Two separate routes lead to uninstall mode. An argument must equal --uninstall exactly, in any
// position: "--uninstall=yes" and "--Uninstall" don't count. Otherwise the program's own name must
// begin with "uninstall" in any letter case, so "UnInstall" counts, while "quillmoor-uninstall"
// and " uninstall" with its leading space don't. A missing name means the normal mode.
TEST(SetupRules, UninstallModeFromSwitchOrOwnName) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> name;
    bool uninstall;
  } cases[] = {
      {{}, "quillmoor_setup", false},
      {{"--uninstall"}, "quillmoor_setup", true},
      {{"--foo", "--uninstall", "x"}, "quillmoor_setup", true},
      {{"--uninstall=yes"}, "quillmoor_setup", false},
      {{"--Uninstall"}, "quillmoor_setup", false},
      {{}, "uninstall-quillmoor", true},
      {{}, "UNINSTALL-QUILLMOOR", true},
      {{}, "UnInstall", true},
      {{}, "quillmoor-uninstall", false},
      {{}, " uninstall", false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uninstall_mode(c.args, c.name), c.uninstall) << (c.name ? *c.name : "(no name)");
}

// 9774592 bytes are 9.32 MiB and give 9.3. The two rows around 1.25 MiB fix the tie: 12.5 tenths
// must become 1.3, where rounding half to even would give 1.2, and one byte less must give 1.2.
TEST(SetupRules, SizeInMegabytesHasOneDecimalRoundedHalfAway) {
  const std::uint64_t MiB = 1048576;
  struct Case {
    std::uint64_t bytes;
    double mb;
  } cases[] = {
      {0, 0.0},
      {MiB, 1.0},
      {9774592, 9.3},
      {9774592 + 3 * MiB, 12.3},
      {MiB + MiB / 4, 1.3},       // 12.5 tenths exactly: the half goes up
      {MiB + MiB / 4 - 1, 1.2},   // just under the half
      {MiB * 12 + MiB / 2, 12.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(size_mb(c.bytes), c.mb) << c.bytes;
}

// The two byte counts are added before the division. 9774592 + 3000000 is 12774592, which over
// 1024 is 12475.19 and gives 12475; dividing each first would lose two fractions and give 9545 +
// 2929 = 12474.
TEST(SetupRules, EstimatedSizeIsKibibytesRoundedDown) {
  EXPECT_EQ(estimated_size(9774592, 3000000), 12475u);
  EXPECT_EQ(estimated_size(1023, 0), 0u);
  EXPECT_EQ(estimated_size(1024, 0), 1u);
  EXPECT_EQ(estimated_size(9774592, 0), 9545u);
}

// A cancelled picker and an empty path both give no answer. The last folder name is compared as a
// whole and without regard to case: "/srv/QUILLMOOR" is taken as picked, with its spelling kept,
// but "/srv/Quillmoor2" is a different name and gets the product folder added below it. The root
// must not end up with a doubled slash.
TEST(SetupRules, PickedFolderGetsTheProductFolder) {
  struct Case {
    std::optional<std::string> picked;
    std::optional<std::string> answer;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/srv/apps", "/srv/apps/Quillmoor"},
      {"/srv/Quillmoor", "/srv/Quillmoor"},
      {"/srv/QUILLMOOR", "/srv/QUILLMOOR"},
      {"/srv/quillmoor", "/srv/quillmoor"},
      {"/srv/Quillmoor2", "/srv/Quillmoor2/Quillmoor"},
      {"/", "/Quillmoor"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_answer(c.picked), c.answer) << c.picked.value_or("(null)");
}

// The picker opens in the suggested folder's parent when it exists, else in the home.
TEST(SetupRules, PickerStartsInAFolderThatExists) {
  TempHome h;
  const fs::path home = *h.places.home;
  // This is the one suggested parent that exists. TempHome makes neither .local/opt nor "gone", so
  // the rows that use them have to fall back.
  fs::create_directories(h.root / "opt");
  // A bare "Quillmoor" has no parent and goes to the home. "/" goes there too, although the parent
  // path of the root is the root itself and exists. When the home is unknown or missing as well,
  // the answer is an empty string and not a path that isn't there.
  struct Case {
    std::string current;
    std::optional<fs::path> home;
    std::string start;
  } cases[] = {
      {(h.root / "opt" / "Quillmoor").string(), home, (h.root / "opt").string()},
      {(home / ".local" / "opt" / "Quillmoor").string(), home, home.string()},  // a fresh home
      {(h.root / "gone" / "deeper" / "Quillmoor").string(), home, home.string()},
      {"Quillmoor", home, home.string()},
      {"/", home, home.string()},
      {"", home, home.string()},
      {(h.root / "gone" / "Quillmoor").string(), std::nullopt, ""},
      {(h.root / "gone" / "Quillmoor").string(), h.root / "no-home", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_start(c.current, c.home), c.start) << c.current;
}

// Every character a folder's name may hold, tried with the desktop's own launcher: an
// entry for a program in such a folder either starts it, or the folder is refused
// before anything is installed.
TEST(SetupRules, FoldersTheLauncherCannotStartAreRefused) {
  TempHome h;
  std::vector<std::string> names;
  // The range covers printable ASCII. The slash is left out because it separates folders and can't
  // be part of a name. Each character stands between two letters, so the effect of its position is
  // left to the extra names below.
  for (char c = 0x20; c < 0x7f; ++c)
    if (c != '/') names.push_back(std::string("a") + c + "b");
  // These cover what a single character in the middle can't show: spaces at the ends, a percent
  // sign at the end, whole field codes, multi-byte UTF-8, and several shell characters together.
  for (const char* extra : {" lead", "trail ", "100%", "%f %u %%", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80",
                            "say \"hi\" $HOME `id`"})
    names.push_back(extra);
  // The marker and the entry of one round share this number. It is raised where the entry is
  // named, so the marker's path has to be built before that.
  int i = 0;
  for (const auto& name : names) {
    const fs::path dir = h.root / "apps" / name / "Quillmoor";
    const fs::path marker = h.root / ("started-" + std::to_string(i));
    // The program is a script whose one effect is to create the marker, which proves that it
    // really ran. The marker's path holds just the temporary root and a number, so single quotes
    // are enough for it.
    write(dir / "quillmoor", "#!/bin/sh\n: > '" + marker.string() + "'\n");
    // The script needs its execute bit, or the launch would fail for a reason that has nothing to
    // do with the folder's name.
    fs::permissions(dir / "quillmoor", fs::perms::owner_all);
    qm::platform::DesktopEntry e;
    e.name = "Quillmoor";
    e.program = dir / "quillmoor";
    e.working_dir = dir;
    e.icon = dir / "quillmoor.png";
    auto text = qm::platform::desktop_entry_text(e);
    ASSERT_TRUE(text.has_value()) << name;
    const fs::path entry = h.root / ("entry-" + std::to_string(i++) + ".desktop");
    write(entry, *text);
    // The name under test is kept out of this shell command, which holds the entry's numbered path
    // alone. The name reaches the launcher through the entry's text, so the shell's own quoting
    // can't affect the result.
    const std::string command = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    // An exit status of zero counts as launched. If gio can't be run at all, every launch counts
    // as failed, and the comparison below then fails for each name that launcher_refusal accepts.
    const bool launched = std::system(command.c_str()) == 0;
    if (launched) {
      // The launcher spawns and returns; the program writes its marker a moment later.
      for (int k = 0; k < 3000 && !fs::exists(marker); ++k) g_usleep(10000);
      // The wait above lasts at most 3000 times 10 ms, or 30 seconds, and ends as soon as the
      // marker appears. A launcher that reports success without starting the program is caught
      // here.
      EXPECT_TRUE(fs::exists(marker)) << name;
    }
    // The check works both ways: accepting a folder that can't be launched fails, and so does
    // refusing one that can.
    EXPECT_EQ(launcher_refusal(dir.string()).has_value(), !launched) << name;
  }
  // The sentence is shown to the user, so its exact wording is fixed here, including the offending
  // character in quotes.
  EXPECT_EQ(launcher_refusal("/home/a/Apps 100%/Quillmoor"),
            "The app menu can't start Quillmoor from a folder with \"%\" in its name. Choose another folder.");
}

// With a home, the proposal goes under its .local/opt and the temporary folder plays no part.
// Without one, the product folder sits directly in the temporary folder.
TEST(SetupRules, ProposedFolderIsUnderTheHomeOrTheTemporaryFolder) {
  EXPECT_EQ(default_dir(fs::path("/home/ann"), "/tmp"), fs::path("/home/ann/.local/opt/Quillmoor"));
  EXPECT_EQ(default_dir(std::nullopt, "/var/tmp"), fs::path("/var/tmp/Quillmoor"));
}

// A relative or empty value counts as if the variable were not set, and the default under HOME
// applies: .local/share for data and .config for configuration.
TEST(SetupRules, RelativeXdgValuesAreIgnored) {
  struct Case {
    const char* value;
    std::string data;
  } cases[] = {{"/x/data", "/x/data"}, {"rel/data", "/h/.local/share"}, {"", "/h/.local/share"}};
  const char* old_home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the same variable.
  std::string keep_home = old_home ? old_home : "";
  setenv("HOME", "/h", 1);
  for (const auto& c : cases) {
    // Both variables get the same value, so one table serves both. The config expectation is
    // worked out below from the first character: a leading slash means the value is used as it
    // stands.
    setenv("XDG_DATA_HOME", c.value, 1);
    setenv("XDG_CONFIG_HOME", c.value, 1);
    EXPECT_EQ(qm::platform::xdg_data_home().value(), fs::path(c.data)) << c.value;
    EXPECT_EQ(qm::platform::xdg_config_home().value(),
              c.value[0] == '/' ? fs::path(c.value) : fs::path("/h/.config"));
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", keep_home.c_str(), 1);
}

// Spaces and UTF-8 are fine. "~/Quillmoor" is refused as relative, since no shell expands it here.
// Control characters matter because the path is written into a line-based desktop entry:
// "/a\nExec=evil" would otherwise add a line of its own. DEL (0x7f) counts as a control character
// too.
TEST(SetupRules, FolderMustBeAbsoluteAndFreeOfControlCharacters) {
  EXPECT_FALSE(bad_dir_reason("/home/a b/Quillmoor").has_value());
  EXPECT_FALSE(bad_dir_reason("/home/\xc3\xa9/Quillmoor").has_value());
  for (std::string bad : {std::string(""), std::string("rel/Quillmoor"), std::string("~/Quillmoor"),
                          std::string("/a\nExec=evil"), std::string("/a\tb"), std::string("/a\rb"),
                          std::string("/a\x7f")})
    EXPECT_TRUE(bad_dir_reason(bad).has_value()) << bad;
}

TEST(SetupRules, InstalledCopyNeedsAnAbsoluteLocationHoldingTheExecutable) {
  TempHome h;
  fs::path record = *uninstall_record_path(h.places);
  fs::path dir = h.root / "opt" / "Quillmoor";
  // The file's presence is what makes the folder count as an installation; its content plays no
  // part here.
  write(dir / "quillmoor", "exe");
  // The two fields are treated differently. A missing, relative or non-string location, or one
  // without the executable, means there is no copy, while a missing or non-string version still
  // gives a copy with an empty version. In the deeply nested rows the location and version are
  // good and the brackets balance, so the depth alone must cause the refusal.
  struct Case {
    std::string name;
    std::optional<std::string> record;
    std::optional<InstalledCopy> expect;
  } cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"unreadable entry", "{not json", std::nullopt},
      {"no location", R"({"DisplayVersion":"1.0.0"})", std::nullopt},
      {"relative location", R"({"InstallLocation":"opt/Quillmoor","DisplayVersion":"1.0.0"})", std::nullopt},
      {"location not a string", R"({"InstallLocation":7})", std::nullopt},
      {"no executable", R"({"InstallLocation":")" + (h.root / "elsewhere").string() + R"(","DisplayVersion":"1.0.0"})",
       std::nullopt},
      {"no version", R"({"InstallLocation":")" + dir.string() + R"("})", InstalledCopy{dir.string(), ""}},
      {"version not a string", R"({"InstallLocation":")" + dir.string() + R"(","DisplayVersion":1})",
       InstalledCopy{dir.string(), ""}},
      {"whole", R"({"InstallLocation":")" + dir.string() + R"(","DisplayVersion":"0.9.0"})",
       InstalledCopy{dir.string(), "0.9.0"}},
      // A record pointed at the home folder (or above it) names no copy, even with a program there.
      {"the home folder", R"({"InstallLocation":")" + h.places.home->string() + R"(","DisplayVersion":"1.0.0"})",
       std::nullopt},
      {"the home folder with a slash", R"({"InstallLocation":")" + h.places.home->string() + R"(/"})", std::nullopt},
      {"above the home", R"({"InstallLocation":")" + h.root.string() + R"("})", std::nullopt},
      {"the root", R"({"InstallLocation":"/"})", std::nullopt},
      // Nested far deeper than any record: damaged, like text that is not JSON.
      {"a member 100,000 levels deep", R"({"InstallLocation":")" + dir.string() + R"(","DisplayVersion":"0.9.0","x":)" +
                                           std::string(100000, '[') + std::string(100000, ']') + "}",
       std::nullopt},
      {"a member 1,000,000 levels deep", R"({"InstallLocation":")" + dir.string() + R"(","DisplayVersion":"0.9.0","x":)" +
                                             std::string(1000000, '[') + std::string(1000000, ']') + "}",
       std::nullopt},
  };
  // With a program of the right name in the home and in the folder above it, those rows can't pass
  // merely because the executable is missing. The rule about the home has to refuse them.
  write(*h.places.home / "quillmoor", "the user's own file");
  write(h.root / "quillmoor", "another file of the user's");
  for (const auto& c : cases) {
    // The record of the round before is dropped first, so the row without a record really runs
    // without one. Removing a file that isn't there is no error.
    fs::remove(record);
    if (c.record) write(record, *c.record);
    auto got = installed_copy(h.places);
    // This must stop the test on a mismatch, because the lines below read through both optionals.
    ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->dir, c.expect->dir) << c.name;
      EXPECT_EQ(got->version, c.expect->version) << c.name;
    }
  }
}

TEST(SetupRules, InfoAnswersItsKeysInOrder) {
  TempHome h;
  TestPayload t(5000);
  // The home is known, so the "/tmp" passed here must not show up in defaultDir.
  auto info = setup_info(true, h.places, t.payload, "/tmp");
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  // The order is not alphabetical, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "version", "installed", "defaultDir", "sizeMb"}));
  EXPECT_EQ(info["mode"], "uninstall");
  EXPECT_EQ(info["version"], "1.0.0");
  // A fresh home has no record. The key must still be present, with null as its value.
  EXPECT_TRUE(info["installed"].is_null());
  EXPECT_EQ(info["defaultDir"], (h.root / "home" / ".local" / "opt" / "Quillmoor").string());
  // The first tenth appears at 52429 bytes, half a tenth of a MiB, and this payload is far below
  // that.
  EXPECT_DOUBLE_EQ(info["sizeMb"].get<double>(), 0.0);  // a few kilobytes in all
}

// The Exec line, read back through GLib's key-file reader and its shell-like
// split, names the same program whatever the path holds.
TEST(SetupRules, ExecQuotingReadsBackToTheSamePath) {
  TempHome h;
  // Each path holds characters with a meaning in one of the layers the value passes through:
  // backslashes in the key file, quotes, dollar signs and backticks in the Exec quoting, and
  // percent signs as field codes. The apostrophe, the spaces and the UTF-8 must come through
  // unchanged.
  const std::string paths[] = {
      "/opt/Quillmoor/quillmoor",
      "/home/a b/Quillmoor/quillmoor",
      "/home/say \"hi\"/quillmoor",
      "/home/$HOME/quillmoor",
      "/home/`id`/quillmoor",
      "/home/back\\slash/quillmoor",
      "/home/100%/quillmoor",
      "/home/%f %u %%/quillmoor",
      "/home/it's/quillmoor",
      "/home/ leading and trailing /quillmoor",
      "/home/\xc3\xa9t\xc3\xa9/quillmoor",
  };
  int i = 0;
  for (const auto& p : paths) {
    qm::platform::DesktopEntry e;
    e.name = "Quillmoor";
    e.comment = "c";
    e.program = p;
    e.working_dir = fs::path(p).parent_path();
    e.icon = fs::path(p).parent_path() / "quillmoor.png";
    e.window_class = "Quillmoor";
    auto text = qm::platform::desktop_entry_text(e);
    ASSERT_TRUE(text.has_value()) << p;
    fs::path file = h.root / ("e" + std::to_string(i++) + ".desktop");
    write(file, *text);
    // This is the project's own reader, which must undo all the layers. The GLib check below is
    // independent, so a mistake shared by the project's writer and reader would still be noticed.
    EXPECT_EQ(qm::platform::desktop_entry_program(file), p) << *text;
    // GLib's own split of the Exec value (field codes aside) gives the same single argument.
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gchar* path = g_key_file_get_string(kf, "Desktop Entry", "Path", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    // Just the number of arguments is compared: a path with spaces must stay one argument. The
    // argument's text may still hold percent signs in their field-code form, which this split
    // doesn't undo.
    EXPECT_EQ(argc, 1) << exec;
    // Path is a plain string value without Exec quoting or field codes, so GLib must return the
    // folder exactly, percent signs included.
    EXPECT_EQ(std::string(path), fs::path(p).parent_path().string());
    // GLib allocated these, so each has to go back through its own function: g_strfreev for the
    // argument list and g_free for the strings.
    g_strfreev(argv);
    g_free(exec);
    g_free(path);
    g_key_file_free(kf);
  }
  // A line break in the program's path would add a key to the entry, so no text may be produced at
  // all.
  qm::platform::DesktopEntry bad;
  bad.program = "/a\nTerminal=true/quillmoor";
  EXPECT_FALSE(qm::platform::desktop_entry_text(bad).has_value());
}

TEST(SetupRules, ShortcutPointsIntoOnlyADirectChild) {
  TempHome h;
  // Writes an entry with nothing but a name and a program, and returns its path for the table.
  auto entry_for = [&](const std::string& name, const std::string& program) {
    qm::platform::DesktopEntry e;
    e.name = "Quillmoor";
    e.program = program;
    fs::path file = h.root / name;
    write(file, *qm::platform::desktop_entry_text(e));
    return file;
  };
  const fs::path dir = "/opt/Quillmoor";
  // The program's parent must be exactly the folder: one level deeper or one level up doesn't
  // count. Letter case matters here, unlike in the picker's rule. The test creates none of these
  // programs, so the answer has to come from the path in the entry. A missing entry is a plain no
  // and not an error.
  struct Case {
    std::string what;
    fs::path entry;
    bool into;
  } cases[] = {
      {"direct child", entry_for("a.desktop", "/opt/Quillmoor/quillmoor"), true},
      {"deeper", entry_for("b.desktop", "/opt/Quillmoor/bin/quillmoor"), false},
      {"elsewhere", entry_for("c.desktop", "/usr/bin/quillmoor"), false},
      {"parent of the folder", entry_for("d.desktop", "/opt/quillmoor"), false},
      {"other case", entry_for("e.desktop", "/opt/quillmoor/quillmoor"), false},
      {"missing", h.root / "none.desktop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_points_into(c.entry, dir), c.into) << c.what;
  // An entry without an Exec line names no program and so points nowhere.
  write(h.root / "noexec.desktop", "[Desktop Entry]\nType=Application\nName=Quillmoor\n");
  EXPECT_FALSE(shortcut_points_into(h.root / "noexec.desktop", dir));
}

#include "platform/permissions.h"

// The setup program's window table: only `setup` reaches the bridge, and of
// the framework's operations only reading its own window's state.
TEST(SetupRules, OnlyTheSetupWindowGetsTheBridge) {
  using qm::platform::Op;
  // This has to come first, since the checks below ask about the table it sets.
  qm::platform::set_program_windows({"setup"});
  EXPECT_TRUE(qm::platform::is_app_window("setup"));
  for (const char* other : {"main", "pip", "menu", "toast", "yt-login", ""})
    EXPECT_FALSE(qm::platform::is_app_window(other)) << other;
  EXPECT_TRUE(qm::platform::op_permitted("setup", Op::read_window));
  // Being in the table is not enough: these operations are refused even to the setup window.
  for (Op op : {Op::window_controls, Op::move_resize, Op::on_top_and_size, Op::folder_dialog, Op::open_url,
                Op::reveal_file})
    EXPECT_FALSE(qm::platform::op_permitted("setup", op));
  // The one operation that setup may use is still refused to a window outside the table.
  EXPECT_FALSE(qm::platform::op_permitted("main", Op::read_window));
}
