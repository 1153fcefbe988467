#include "platform/chooser_report.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace qm::platform {
namespace {

// The dialog GTK shows for a native chooser on this desktop: a visible file chooser
// dialog with the title asked for.
GtkWindow* find_dialog(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = static_cast<GtkWindow*>(l->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    const char* t = gtk_window_get_title(w);
    if (title.empty() || (t && title == t)) {
      found = w;
      break;
    }
  }
  g_list_free(all);
  return found;
}

// The completion list the location field shows under itself.
bool completion_list_shown(GtkWindow* dialog, GtkWidget* field) {
  bool shown = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !shown; l = l->next) {
    auto* w = static_cast<GtkWindow*>(l->data);
    shown = gtk_window_get_window_type(w) == GTK_WINDOW_POPUP && gtk_widget_get_visible(GTK_WIDGET(w)) &&
            gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_COMBO &&
            (gtk_window_get_attached_to(w) == field || gtk_window_get_transient_for(w) == dialog);
  }
  g_list_free(all);
  return shown;
}

}  // namespace

ChooserReport* ChooserReport::start(const std::string& title) {
  const char* file = std::getenv("QM_TEST_DIALOG_LOG");
  if (!file || *file != '/') return nullptr;
  static int count = 0;
  return new ChooserReport(file, title, ++count);
}

ChooserReport::ChooserReport(std::string file, std::string title, int n)
    : file_(std::move(file)), title_(std::move(title)), n_(n) {
  source_ = g_timeout_add(
      40,
      [](gpointer self) -> gboolean {
        static_cast<ChooserReport*>(self)->tick();
        return G_SOURCE_CONTINUE;
      },
      this);
}

ChooserReport::~ChooserReport() {
  if (source_) g_source_remove(source_);
}

void ChooserReport::write(const std::string& line) {
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string out = line + "\n";
  (void)!::write(fd, out.data(), out.size());
  ::close(fd);
}

void ChooserReport::tick() {
  GtkWindow* dialog = find_dialog(title_);
  if (!dialog) return;
  nlohmann::json j = {{"pid", ::getpid()}, {"n", n_}, {"title", title_}};
  GtkWidget* focus = gtk_window_get_focus(dialog);
  j["focus"] = focus ? G_OBJECT_TYPE_NAME(focus) : nullptr;
  if (focus && GTK_IS_ENTRY(focus)) {
    j["text"] = gtk_entry_get_text(GTK_ENTRY(focus));
    int from = 0, to = 0;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(focus), &from, &to);
    j["selection"] = {from, to};
    // The location field turns its inline completion on only once it has listed the folder
    // its text names, and completes (if at all) in that same step.
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
    j["loaded"] = completion && gtk_entry_completion_get_model(completion) &&
                  gtk_entry_completion_get_inline_completion(completion);
    // The field opens its completion list a moment after its text last changed (a timer of
    // its own): settled once that moment is well past and this timer has run twice more
    // since, so the field's timer, due earlier, has run in an earlier turn of the loop.
    std::string field = j["text"].get<std::string>() + '\0' + std::to_string(from) + ',' + std::to_string(to);
    const gint64 now = g_get_monotonic_time();
    if (field != field_) {
      field_ = field;
      changed_at_ = now;
      quiet_ticks_ = 0;
    } else if (now - changed_at_ >= 1000000) {
      ++quiet_ticks_;
    }
    j["settled"] = quiet_ticks_ >= 3;
    j["list"] = completion_list_shown(dialog, focus);
  }
  // The same question the dialog's answer asks, so the same answer.
  char* holds = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  j["holds"] = holds ? nlohmann::json(holds) : nlohmann::json(nullptr);
  g_free(holds);
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (line == last_) return;
  last_ = line;
  write(line);
}

void ChooserReport::answered(const std::optional<std::string>& path) {
  nlohmann::json j = {{"pid", ::getpid()}, {"n", n_}, {"title", title_}};
  j["answer"] = path ? nlohmann::json(*path) : nlohmann::json(nullptr);
  write(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  delete this;
}

}  // namespace qm::platform
