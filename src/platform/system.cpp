/*
 * Connects the app to the desktop: it turns locale variables into language tags, sets the default
 * window icon, runs the file chooser and hands addresses and files to other programs. The chooser
 * is asynchronous: pick_folder returns once the dialog is shown, and on_pick_response later
 * delivers the answer and frees the state. Chosen folders collect in one list behind picked_lock,
 * which folders_picked copies out. Opening and revealing return nothing on success and an error
 * text otherwise.
 */
#include "platform/system.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/app.h"
#include "platform/chooser_report.h"
#include "platform/permissions.h"
#include "platform/show_folder.h"

namespace qm::platform {

// The cuts come before the C/POSIX test so that "C.UTF-8" gives an empty tag too.
// "de_DE.UTF-8@euro" shrinks to "de_DE.UTF-8", then to "de_DE", and leaves as "de-DE".
std::string locale_to_language_tag(std::string_view locale) {
  std::string_view s = locale;
  if (auto at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  if (auto dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  if (s.empty() || s == "C" || s == "POSIX") return {};
  std::string out(s);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

std::vector<std::string> preferred_languages_from_env() {
  std::vector<std::string> out;
  auto add = [&](std::string_view loc) {
    std::string tag = locale_to_language_tag(loc);
    if (tag.empty()) return;
    for (auto& t : out)
      if (t == tag) return;
    out.push_back(tag);
  };
  // LANGUAGE is honoured only when a locale is set at all, as gettext does.
  const char* lc_all = std::getenv("LC_ALL");
  const char* lc_msg = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  // A variable set to an empty string counts as unset, but LC_ALL=C still wins over LANG, and then
  // neither LANGUAGE nor the locale contributes a tag.
  const char* locale = (lc_all && *lc_all) ? lc_all : (lc_msg && *lc_msg) ? lc_msg : lang;
  if (const char* language = std::getenv("LANGUAGE"); language && *language && locale && *locale &&
                                                      locale_to_language_tag(locale) != "") {
    std::string_view l = language;
    // With only LANGUAGE=de:en and LANG=de_DE.UTF-8 set, the loop adds "de" and "en", then the
    // locale adds "de-DE"; add drops exact repeats, so the first position wins.
    while (!l.empty()) {
      auto c = l.find(':');
      add(l.substr(0, c));
      if (c == std::string_view::npos) break;
      l = l.substr(c + 1);
    }
  }
  if (locale && *locale) add(locale);
  return out;
}

void set_default_icon_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader, so it goes to GTK, which takes its own reference, before
    // the loader is released.
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pb);
  }
  g_object_unref(loader);
}

namespace {
struct PickState {
  std::function<void(std::optional<std::string>)> done;
  ChooserReport* report = nullptr;
  bool directory = true;
};

std::mutex picked_lock;
std::vector<std::string>& picked() {
  // Allocated once and never freed, so no static destructor can take the list from a thread still
  // using it at exit.
  static auto* v = new std::vector<std::string>();
  return *v;
}

// The folder is noted before done runs, so the callback already finds it in folders_picked(), and
// picked_lock is free again by then. An accepted dialog that yields no local file name is answered
// like a cancelled one.
void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<PickState*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = f;
      g_free(f);
    }
  }
  if (st->report) st->report->answered(path);
  if (path && st->directory) note_folder_picked(*path);
  st->done(path);
  delete st;
  g_object_unref(dialog);
}
}  // namespace

void pick_folder(Window* parent, const std::string& title, const std::string& default_path, bool directory,
                 std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent ? gtk_window_of(parent) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  std::error_code ec;
  if (!default_path.empty() && std::filesystem::is_directory(default_path, ec))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), default_path.c_str());
  else if (const char* home = g_get_home_dir(); home && std::filesystem::is_directory(home, ec))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), home);
  // Modal to its window: keys pressed while it is up (Enter among them) never reach the
  // page below, where they would press its focused button again.
  if (parent) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  // on_pick_response deletes this state and drops the dialog's reference made above, so neither
  // may be used after the answer.
  auto* st = new PickState{std::move(done), ChooserReport::start(title), directory};
  g_signal_connect(dlg, "response", G_CALLBACK(on_pick_response), st);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

std::vector<std::string> folders_picked() {
  std::lock_guard g(picked_lock);
  return picked();
}

void note_folder_picked(const std::string& folder) {
  std::lock_guard g(picked_lock);
  auto& v = picked();
  if (std::find(v.begin(), v.end(), folder) == v.end()) v.push_back(folder);
}

std::optional<std::string> open_url(const std::string& url) {
  if (!url_in_scope(url)) return std::string("this address cannot be opened");
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "cannot open the address";
    if (err) g_error_free(err);
    return msg;
  }
  return std::nullopt;
}

std::optional<std::string> reveal_item(const std::string& path) {
  if (path.empty()) return std::string("no path given");
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GError* err = nullptr;
  const bool shown = file_manager_show("ShowItems", uri);
  std::optional<std::string> out;
  if (!shown) {
    // When no file manager answered, the parent folder is opened instead; "/" has no parent, so it
    // is opened itself.
    GFile* parent = g_file_get_parent(file);
    GFile* target = parent ? parent : file;
    char* dir_uri = g_file_get_uri(target);
    if (!g_app_info_launch_default_for_uri(dir_uri, nullptr, &err)) {
      out = err ? err->message : "cannot show the file";
      if (err) g_error_free(err);
    }
    g_free(dir_uri);
    if (parent) g_object_unref(parent);
  }
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace qm::platform
