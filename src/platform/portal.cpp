#include "platform/portal.h"

#include <gio/gio.h>

#include <string>

namespace qm::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

struct State {
  bool started = false;
  GDBusConnection* bus = nullptr;
  std::string owner;  // unique name of the portal now; signals from anyone else are dropped
  std::optional<ColorScheme> value;
  std::function<void(ColorScheme)> changed;
};

State& st() {
  static State s;
  return s;
}

// The portal wraps the value in one variant (ReadOne) or two (the older Read).
std::optional<ColorScheme> scheme_of(GVariant* v) {
  GVariant* cur = g_variant_ref(v);
  while (g_variant_is_of_type(cur, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(cur);
    g_variant_unref(cur);
    cur = inner;
  }
  std::optional<ColorScheme> out;
  if (g_variant_is_of_type(cur, G_VARIANT_TYPE_UINT32)) {
    guint32 n = g_variant_get_uint32(cur);
    if (n <= 2) out = static_cast<ColorScheme>(n);
    else out = ColorScheme::no_preference;  // values the portal may add later mean nothing to us
  }
  g_variant_unref(cur);
  return out;
}

void store(std::optional<ColorScheme> v) {
  if (!v) return;
  bool differs = st().value != v;
  st().value = v;
  if (differs && st().changed) st().changed(*v);
}

void on_read(GObject* src, GAsyncResult* res, gpointer data) {
  bool old_method = GPOINTER_TO_INT(data) != 0;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!reply) {
    // Portals before version 2 of the interface only have Read.
    bool unknown = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(err);
    if (unknown && !old_method && st().bus)
      g_dbus_connection_call(st().bus, kPortalName, kPortalPath, kSettings, "Read",
                             g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                             G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_read, GINT_TO_POINTER(1));
    return;
  }
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  store(scheme_of(v));
  g_variant_unref(v);
  g_variant_unref(reply);
}

void read_now() {
  g_dbus_connection_call(st().bus, kPortalName, kPortalPath, kSettings, "ReadOne",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000,
                         nullptr, on_read, GINT_TO_POINTER(0));
}

void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  st().owner = owner ? owner : "";
  read_now();
}

void on_vanished(GDBusConnection*, const gchar*, gpointer) { st().owner.clear(); }

void on_setting_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer) {
  // Anyone on the bus can send a signal that names the portal's interface; only the portal counts.
  if (!sender || st().owner.empty() || st().owner != sender) return;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* v = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &v);
  if (std::string(ns) == kNamespace && std::string(key) == kKey) store(scheme_of(v));
  g_variant_unref(v);
}

void on_bus(GObject*, GAsyncResult* res, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(res, nullptr);
  if (!bus) return;  // no session bus: the system's choice is never known
  st().bus = bus;
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // Not started on our behalf: that brings up the whole portal stack (and its file
  // system) just for one value. A portal that comes later is read when it appears.
  g_bus_watch_name_on_connection(bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished, nullptr,
                                 nullptr);
}

}  // namespace

std::optional<ColorScheme> system_color_scheme() { return st().value; }

void watch_system_color_scheme(std::function<void(ColorScheme)> changed) {
  if (st().started) return;
  st().started = true;
  st().changed = std::move(changed);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace qm::platform
