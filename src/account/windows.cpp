/*
 * Opens a visible window for signing in to YouTube and a hidden one that loads the logout page,
 * both on the shared web profile. When a page on a matching host finishes loading, a detached
 * thread reads the profile's cookies and closes the window once the login cookie has appeared or
 * gone. Closing is posted back to the main thread, where windows are looked up by label, and a
 * destroyed window announces the account change to the app.
 */
#include "account/windows.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "account/session.h"
#include "core/dispatcher.h"
#include "feeds/youtube_web.h"
#include "platform/app.h"
#include "platform/http.h"

namespace qm::account {
namespace {

// Which yt-logout is the current one (main thread only): a check or the timer
// closes the window it was started for, never a newer one.
std::uint64_t logout_generation = 0;

void close_login() {
  platform::post_main([] {
    if (platform::Window* w = platform::find_window("yt-login")) platform::destroy(w);
  });
}

// The generation is compared on the main thread, just before the lookup: a timer started for
// sign-out 1 that fires after sign-out 2 began finds 2 and leaves the newer window alone.
void close_logout(std::uint64_t generation) {
  platform::post_main([generation] {
    if (generation != logout_generation) return;
    if (platform::Window* w = platform::find_window("yt-logout")) platform::destroy(w);
  });
}

// The size test comes first because the subtraction would wrap around for a shorter s.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

platform::WindowOptions youtube_window(const std::string& label) {
  platform::WindowOptions o;
  o.label = label;
  o.on_destroyed = [] { platform::emit_all("youtube-account-changed", nullptr); };
  return o;
}

}  // namespace

bool usable_lang(const std::optional<std::string>& lang) {
  if (!lang || lang->empty() || lang->size() > 10) return false;
  for (char c : *lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string sign_in_address(const std::optional<std::string>& lang) {
  std::string url = youtube_hosts().accounts_base + "/ServiceLogin?service=youtube&passive=true&continue=" +
                    platform::url_encode(web_origin() + "/");
  // A usable lang holds only letters, digits and hyphens, so it needs no URL encoding.
  if (usable_lang(lang)) url += "&hl=" + *lang;
  return url;
}

std::string sign_in_title(const std::optional<std::string>& title) {
  if (!title || title->size() > 100) return "Sign in to YouTube";
  // One non-blank byte is enough, and the title is then used untrimmed; an empty or all-blank one
  // falls through to the default.
  for (char c : *title)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return *title;
  return "Sign in to YouTube";
}

void youtube_sign_in(const std::optional<std::string>& title, const std::optional<std::string>& lang) {
  platform::WindowOptions o = youtube_window("yt-login");
  o.page = sign_in_address(lang);
  o.title = sign_in_title(title);
  o.width = 520;
  o.height = 720;
  o.centered = true;
  o.on_load_finished = [](const std::string& uri) {
    std::string host = host_of(uri);
    if (host != web_host() && host != site_domain()) return;
    // webview_cookies waits for the main thread and answers empty when called on it, so the check
    // needs a thread of its own.
    std::thread([] {
      if (has_login_cookie(webview_cookies())) close_login();
    }).detach();
  };
  std::string error;
  bool ok = true;
  platform::run_on_main_sync([&] {
    // A sign-in window already open is only brought forward; it keeps its title and language.
    if (platform::Window* w = platform::find_window("yt-login")) {
      platform::focus(w);
      return;
    }
    ok = platform::create_window(o, &error) != nullptr;
  });
  if (!ok) throw command_error(error);
}

void youtube_sign_out() {
  platform::WindowOptions o = youtube_window("yt-logout");
  o.page = web_origin() + "/logout";
  o.visible = false;
  o.skip_taskbar = true;
  o.focus = false;
  std::string error;
  std::uint64_t generation = 0;
  bool ok = true;
  platform::run_on_main_sync([&] {
    if (platform::Window* w = platform::find_window("yt-logout")) platform::destroy(w);
    // Raised before the new window exists, so its load handler captures the new number and older
    // checks no longer match.
    generation = ++logout_generation;
    o.on_load_finished = [generation](const std::string& uri) {
      std::string host = host_of(uri), site = site_domain();
      if (!ends_with(host, site)) return;
      std::thread([generation] {
        if (!has_login_cookie(webview_cookies())) close_logout(generation);
      }).detach();
    };
    ok = platform::create_window(o, &error) != nullptr;
  });
  if (!ok) throw command_error(error);
  std::thread([generation] {
    // Closes the hidden window after 15 seconds even if no load ever showed the cookie gone.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    close_logout(generation);
  }).detach();
}

}  // namespace qm::account
