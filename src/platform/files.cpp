#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

std::optional<fs::path> xdg_base(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return fs::path(v);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / fallback_under_home;
  return std::nullopt;
}

std::mutex& writer_lock_for(const fs::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard g(table_lock);
  auto& slot = locks[fs::absolute(path).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The system's own words for the failure, as callers pass them on to the user.
std::string errno_text() { return std::strerror(errno); }

// Temporary files of this path that a killed write left behind (".<name>.<hex>.tmp").
// Called under the path's writer lock, so no live write of this process owns one.
void remove_stale_temporaries(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  std::string prefix = "." + name + ".";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry.size() <= prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - 4, 4, ".tmp") != 0)
      continue;
    std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
    if (middle.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::error_code fec;
    if (it->is_symlink(fec) || it->is_regular_file(fec)) ::unlink(it->path().c_str());
  }
}

// The marker path of the test hold named `what`, when $QM_TEST_HOLD is "<what>:<path>".
// One variable for every hold, so a test build stops at one point only.
std::optional<std::string> test_hold_path(std::string_view what) {
  const char* v = std::getenv("QM_TEST_HOLD");
  if (!v || !*v) return std::nullopt;
  std::string_view spec(v);
  auto colon = spec.find(':');
  if (colon == std::string_view::npos || spec.substr(0, colon) != what) return std::nullopt;
  return std::string(spec.substr(colon + 1));
}

// For tests that kill the app inside a write. With QM_TEST_HOLD "write:<file>", that file
// holding "<absolute path>\n<point>", the next write of that path stops at the point
// ("opened": the temporary file made, "half": half its bytes written, "written": all of
// them, "synced": flushed, not yet renamed), takes the file away, names its temporary file
// in "<file>.held" and waits there until the process is killed. Otherwise it does nothing.
class WriteHold {
 public:
  explicit WriteHold(const fs::path& path) {
    static const std::optional<std::string> flag = test_hold_path("write");
    if (!flag || flag->empty() || flag->front() != '/') return;
    auto text = read_file(*flag);
    if (!text) return;
    auto nl = text->find('\n');
    if (nl == std::string::npos || text->substr(0, nl) != fs::absolute(path).lexically_normal().string()) return;
    flag_ = *flag;
    point_ = text->substr(nl + 1);
    while (!point_.empty() && (point_.back() == '\n' || point_.back() == ' ')) point_.pop_back();
  }
  std::size_t first_part(std::size_t size) const { return point_ == "half" ? size / 2 : size; }
  void at(std::string_view point, const fs::path& tmp) const {
    if (flag_.empty() || point != point_) return;
    ::unlink(flag_.c_str());
    std::string held = flag_ + ".held";
    int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string name = tmp.string();
      (void)!::write(fd, name.data(), name.size());
      ::close(fd);
    }
    for (;;) ::pause();
  }

 private:
  std::string flag_;
  std::string point_;
};

}  // namespace

void hold_here_for_tests(std::string_view what) {
  auto marker = test_hold_path(what);
  if (!marker) return;
  int fd = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (;;) ::pause();
}

std::optional<fs::path> app_data_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> local_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

bool ensure_dir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return false;
  ::chmod(dir.c_str(), mode);
  return true;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view bytes, int* error_number) {
  // The system's words for the failure, and its number for callers that tell cases apart.
  auto failed = [&] {
    if (error_number) *error_number = errno;
    return errno_text();
  };
  std::lock_guard g(writer_lock_for(path));
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  remove_stale_temporaries(dir, path.filename().string());
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    std::ostringstream name;
    name << "." << path.filename().string() << "." << std::hex << rng() << ".tmp";
    tmp = dir / name.str();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return failed();
  }
  if (fd < 0) {
    if (error_number) *error_number = EEXIST;
    return std::string(std::strerror(EEXIST));
  }
  // Keep the mode of the file being replaced, else the usual 0644 for user files.
  struct stat st {};
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  ::fchmod(fd, mode);
  const WriteHold hold(path);
  hold.at("opened", tmp);
  auto write_all = [&](std::string_view part) -> std::optional<std::string> {
    const char* p = part.data();
    size_t left = part.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::string err = failed();
        ::close(fd);
        ::unlink(tmp.c_str());
        return err;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return std::nullopt;
  };
  const size_t first = hold.first_part(bytes.size());
  if (auto err = write_all(bytes.substr(0, first))) return err;
  hold.at("half", tmp);
  if (auto err = write_all(bytes.substr(first))) return err;
  hold.at("written", tmp);
  if (::fsync(fd) != 0) {
    std::string err = failed();
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  hold.at("synced", tmp);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = failed();
    ::unlink(tmp.c_str());
    return err;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, nullptr);
}

bool is_atomic_write_temp_name(std::string_view n) {
  constexpr std::string_view tail = ".tmp";
  if (n.size() < 1 + 1 + 1 + 1 + tail.size() || n[0] != '.' || n.substr(n.size() - tail.size()) != tail) return false;
  std::string_view rest = n.substr(1, n.size() - 1 - tail.size());  // "name.<hex>"
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view hex = rest.substr(dot + 1);
  // The writer's random part: a 64-bit number in lower-case hex.
  if (hex.empty() || hex.size() > 16) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t remove_atomic_write_leftovers(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_atomic_write_temp_name(it->path().filename().string())) continue;
    // Links are never followed, and never removed: only files this writer made.
    std::error_code sec;
    if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void remove_write_leftovers_of(const fs::path& path) {
  std::lock_guard g(writer_lock_for(path));
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  remove_stale_temporaries(dir, path.filename().string());
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace qm::platform
