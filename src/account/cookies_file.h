// The downloader's cookies file: the session's YouTube cookies in the
// Netscape format yt-dlp reads, one private file per call in `tools`.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"

namespace qm::account {

// One line of the file for a cookie (without the newline), for the given web host and site domain.
std::string cookie_file_line(const SessionCookie& c, std::string_view web_host, std::string_view site);
// The whole file: the header line, then a line per clean cookie.
std::string cookie_file_text(const Cookies& cookies, std::string_view web_host, std::string_view site);

// A written cookies file; it is deleted when the last owner lets it go.
class CookiesFile {
 public:
  CookiesFile() = default;
  explicit CookiesFile(std::filesystem::path p) : path_(std::move(p)) {}
  ~CookiesFile();
  CookiesFile(CookiesFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  CookiesFile& operator=(CookiesFile&& o) noexcept;
  CookiesFile(const CookiesFile&) = delete;
  CookiesFile& operator=(const CookiesFile&) = delete;
  explicit operator bool() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  void reset();  // deletes the file now

 private:
  std::filesystem::path path_;
};

// The `tools` folder of the local data folder (none when that cannot be found).
std::optional<std::filesystem::path> cookies_folder();
// Writes text as a new file "cookies-{suffix}-{random}.txt" in folder (made
// 0700 with its parents), created exclusively, never through a link, mode
// 0600. An empty answer when anything fails; nothing is left behind then.
CookiesFile write_cookies_text(const std::filesystem::path& folder, std::string_view suffix, std::string_view text);
// The session's cookies file, or an empty answer while not signed in (or on any failure).
CookiesFile write_cookies_file(std::string_view suffix);
// True for the names the sweep removes: longer than 7 bytes, "cookies-" ... ".txt".
bool is_cookies_file_name(std::string_view name);
// Removes every cookies file in folder; quiet about what it cannot remove.
void delete_cookie_files(const std::filesystem::path& folder);
void delete_cookie_files();

}  // namespace qm::account
