/*
 * Shows a tray icon with a menu through an AppIndicator, with its state kept in one function-local
 * Tray. The first successful tray_show creates the indicator; later calls keep it and swap the
 * menu, title and callback, until tray_remove clears them. A click goes from the GTK item to
 * on_item, which reads the id stored on that item and passes it to the current callback. Nothing
 * here locks the shared Tray, and GTK expects its calls on the main thread.
 */
#include "platform/tray_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "platform/embedded.h"
#include "platform/files.h"

namespace qm::platform {
namespace {

constexpr const char* kIndicatorId = "quillmoor";
constexpr const char* kIconName = "quillmoor-tray";

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference
  std::function<void(const std::string&)> picked;
};

Tray& tray() {
  static Tray t;
  return t;
}

// The host loads the image by name from a folder, so the embedded icon is written
// to the user's private runtime folder once.
std::optional<std::filesystem::path> icon_folder() {
  // The initialiser runs once per process and its outcome is kept, a failure included, so a folder
  // that could not be written is not tried again.
  static std::optional<std::filesystem::path> folder = []() -> std::optional<std::filesystem::path> {
    std::optional<std::string> png;
    for (int size : {64, 48, 32, 128, 256})
      if ((png = embedded::icon_png(size))) break;
    if (!png) return std::nullopt;
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier / "tray";
    if (!ensure_dir(dir, 0700)) return std::nullopt;
    remove_atomic_write_leftovers(dir);
    if (write_file_atomic(dir / (std::string(kIconName) + ".png"), *png)) return std::nullopt;
    return dir;
  }();
  return folder;
}

void on_item(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qm-id"));
  // The callback is looked up at click time, so tray_show can replace it without reconnecting
  // items.
  if (id && tray().picked) tray().picked(id);
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : items) {
    GtkWidget* mi = nullptr;
    if (it.id.empty()) {
      mi = gtk_separator_menu_item_new();
    } else {
      // Plain label: no mnemonic, no markup (the menu exporter escapes underscores itself).
      mi = gtk_menu_item_new_with_label(it.label.c_str());
      // The item owns this copy of the id and frees it with itself, so a click does not depend on
      // the caller's vector.
      g_object_set_data_full(G_OBJECT(mi), "qm-id", g_strdup(it.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(on_item), nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  // Turns the floating reference into one of our own, which keeps the menu object valid until
  // tray_show or tray_remove drops it.
  g_object_ref_sink(menu);
  return menu;
}

}  // namespace

// A missing bus, an error or no reply within 2000 ms all count as no host; the caller is blocked
// meanwhile.
bool tray_host_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

bool tray_exists() { return tray().indicator != nullptr; }

std::optional<std::string> tray_show(const std::string& tip, const std::vector<TrayMenuItem>& menu,
                                     std::function<void(const std::string& id)> picked) {
  Tray& t = tray();
  GtkWidget* m = build_menu(menu);
  t.picked = std::move(picked);
  if (t.indicator) {
    // The indicator gets the new menu before the old one is destroyed, so it is not left holding a
    // dead menu.
    app_indicator_set_menu(t.indicator, GTK_MENU(m));
    app_indicator_set_title(t.indicator, tip.c_str());
    if (t.menu) {
      // A menu stays alive inside its pop-up window until destroyed.
      gtk_widget_destroy(t.menu);
      g_object_unref(t.menu);
    }
    t.menu = m;
    return std::nullopt;
  }
  auto folder = icon_folder();
  AppIndicator* ind =
      folder ? app_indicator_new_with_path(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           folder->c_str())
             : app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) {
    g_object_unref(m);
    return std::string("the tray icon could not be created");
  }
  // The tooltip: StatusNotifierItem hosts show the item's title there.
  app_indicator_set_title(ind, tip.c_str());
  app_indicator_set_menu(ind, GTK_MENU(m));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  t.indicator = ind;
  t.menu = m;
  return std::nullopt;
}

void tray_remove() {
  Tray& t = tray();
  if (t.indicator) {
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    t.indicator = nullptr;
  }
  if (t.menu) {
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
    t.menu = nullptr;
  }
  // Also releases whatever the callback captured.
  t.picked = nullptr;
}

}  // namespace qm::platform
