/*
 * Turns the web view's YouTube cookies into a Netscape cookies file that lasts as long as its
 * CookiesFile owner. write_cookies_file collects the cookies, stops when no login cookie is among
 * them, renders the text and passes it to write_cookies_text, which creates the file under a
 * random name. A file whose owner never ran its destructor, say after a crash, is left for
 * delete_cookie_files, which goes by name alone.
 */
#include "account/cookies_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace qm::account {

std::string cookie_file_line(const SessionCookie& c, std::string_view web_host, std::string_view site) {
  std::string d = c.domain ? *c.domain : std::string(web_host);
  if (!d.empty() && d.front() == '.') d.erase(0, 1);
  std::string domain;
  if (d.empty() || d.front() == '.') {
    domain = d;
  } else {
    // The labels before the site domain in the web host ("www."): the web host itself is host-only.
    std::string_view prefix = web_host.size() > site.size() ? web_host.substr(0, web_host.size() - site.size())
                                                            : std::string_view();
    bool has_site = !site.empty() && d.find(site) != std::string::npos;
    bool web_prefixed = !prefix.empty() && d.compare(0, prefix.size(), prefix) == 0;
    domain = has_site && !web_prefixed ? "." + d : d;
  }
  std::string line;
  if (c.http_only.value_or(false)) line += "#HttpOnly_";
  line += domain;
  line += '\t';
  line += !domain.empty() && domain.front() == '.' ? "TRUE" : "FALSE";
  line += '\t';
  line += c.path ? *c.path : "/";
  line += '\t';
  line += c.secure.value_or(false) ? "TRUE" : "FALSE";
  line += '\t';
  // Zero marks a session cookie in this format; a missing or negative expiry is written the same
  // way.
  line += std::to_string(c.expires && *c.expires > 0 ? *c.expires : 0);
  line += '\t';
  line += c.name;
  line += '\t';
  line += c.value;
  return line;
}

std::string cookie_file_text(const Cookies& cookies, std::string_view web_host, std::string_view site) {
  std::string out = "# Netscape HTTP Cookie File\n";
  for (const auto& c : cookies) {
    // A tab or newline inside a field would shift the columns or start another line, so such a
    // cookie is left out whole.
    if (!is_clean_cookie(c)) continue;
    out += cookie_file_line(c, web_host, site);
    out += '\n';
  }
  return out;
}

CookiesFile::~CookiesFile() { reset(); }

CookiesFile& CookiesFile::operator=(CookiesFile&& o) noexcept {
  // Without this check, moving an owner onto itself would delete its own file. Otherwise the old
  // file goes first, and the source is emptied so that one owner remains.
  if (this != &o) {
    reset();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

void CookiesFile::reset() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::optional<fs::path> cookies_folder() {
  auto local = platform::local_data_dir();
  if (!local) return std::nullopt;
  return *local / "tools";
}

CookiesFile write_cookies_text(const fs::path& folder, std::string_view suffix, std::string_view text) {
  if (!platform::ensure_dir(folder, 0700)) return {};
  // The folder holds the session's cookies while a download runs: ours alone.
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in place of the folder is refused even
  // when it leads to a directory.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid == ::geteuid() && (st.st_mode & 077)) ::chmod(folder.c_str(), 0700);
  std::string token = platform::random_hex(8);
  if (token.empty()) return {};
  fs::path p = folder / ("cookies-" + std::string(suffix) + "-" + token + ".txt");
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // Ownership starts only once O_EXCL has proved the file new: the failure returns below then
  // delete it through the destructor, while a failed open never removes a file that was already
  // there.
  CookiesFile file(p);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {};  // the owner deletes the part written
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return {};
  return file;
}

CookiesFile write_cookies_file(std::string_view suffix) {
  Cookies cookies = webview_cookies();
  if (!has_login_cookie(cookies)) return {};
  std::string text = cookie_file_text(cookies, web_host(), site_domain());
  auto folder = cookies_folder();
  if (!folder) return {};
  return write_cookies_text(*folder, suffix, text);
}

bool is_cookies_file_name(std::string_view name) {
  // Twelve bytes are the 8 of the prefix plus the 4 of the suffix, so the two cannot overlap:
  // cookies-.txt just passes.
  return name.size() > 7 && name.substr(0, 8) == "cookies-" && name.size() >= 12 &&
         name.substr(name.size() - 4) == ".txt";
}

void delete_cookie_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!is_cookies_file_name(name)) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

void delete_cookie_files() {
  if (auto folder = cookies_folder()) delete_cookie_files(*folder);
}

}  // namespace qm::account
