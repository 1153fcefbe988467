// The outside programs: their folder, fetching them from their releases,
// unpacking the ffmpeg build, the weekly self-update and the script runtime.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "platform/app.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/known_folders.h"
#include "platform/page_paths.h"
#include "platform/process.h"
#include "platform/shell_os.h"
#include "platform/temp.h"

namespace qm::downloads {

// Once true, update_downloader_once returns at once. Both a completed setup and the first update
// check set it.
std::atomic<bool> update_checked{false};

namespace {

// Guards the function held in sink(). Take it before using the reference sink() returns.
std::mutex sink_lock;
EventSink& sink() {
  static EventSink s = [](const std::string& name, nlohmann::ordered_json payload) {
    // Progress comes with each line yt-dlp prints, many a second for each download.
    if (name == "download-progress" || name == "download-stage")
      platform::emit_all_paced(name, std::move(payload));
    else
      platform::emit_all(name, std::move(payload));
  };
  return s;
}

// Follows symbolic links, and counts a path that can't be examined as not there.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string sys_error(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// The unpacking step passes zero for both counts, as it has no byte total to show.
void progress(const std::string& label, std::uint64_t received, std::uint64_t total) {
  nlohmann::ordered_json p;
  p["label"] = label;
  p["received"] = received;
  p["total"] = total;
  emit_event("setup-progress", std::move(p));
}

// Two lower-case digits for each byte, high half first: 0xAF gives "af". fetch_tool compares the
// result as plain text, so the case matters.
std::string hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 15]);
  }
  return s;
}

}  // namespace

// The environment is read on the first call only, so a later change has no effect. Trailing
// slashes are dropped because the addresses built on it begin with one.
const std::string& github_base() {
  static const std::string base = [] {
    const char* v = std::getenv("QM_GITHUB_BASE");
    std::string b = (v && *v) ? v : "https://github.com";
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
  }();
  return base;
}
std::string ytdlp_release_url() { return github_base() + "/yt-dlp/yt-dlp/releases/latest/download/" + kYtdlpAsset; }
std::string ytdlp_sums_url() { return github_base() + "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS"; }
std::string ffmpeg_release_url() {
  return github_base() + "/yt-dlp/FFmpeg-Builds/releases/download/latest/" + kFfmpegAsset;
}
std::string ffmpeg_sums_url() { return github_base() + "/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256"; }

void set_event_sink(EventSink s) {
  std::lock_guard g(sink_lock);
  sink() = std::move(s);
}

// The sink is copied under the lock and called after it is released. A sink that itself emits an
// event or sets a new sink would otherwise deadlock on sink_lock. One that has just been replaced
// may still receive an event already under way.
void emit_event(const std::string& name, nlohmann::ordered_json payload) {
  EventSink s;
  {
    std::lock_guard g(sink_lock);
    s = sink();
  }
  s(name, std::move(payload));
}

// Always gives some path, so callers need no empty case; the last one merely stands in when
// neither folder is available.
fs::path tools_folder() {
  if (auto local = platform::local_data_dir()) return *local / "tools";
  if (auto tmp = platform::private_temp_dir()) return *tmp / "tools";
  return fs::path("/nonexistent/quillmoor/tools");
}
fs::path downloader_path() { return tools_folder() / "yt-dlp"; }
fs::path ffmpeg_path() { return tools_folder() / "ffmpeg"; }
fs::path ffprobe_path() { return tools_folder() / "ffprobe"; }

account::CookiesFile write_cookies_file(const std::string& suffix) { return account::write_cookies_file(suffix); }

// Returns nothing on success, else a message for the user. The body is written to a ".part" file
// and hashed as it arrives, and dest is replaced only after the digest matches, so a failed
// download leaves an existing dest as it was.
std::optional<std::string> fetch_tool(const std::string& url, const fs::path& dest, const std::string& label,
                                      const std::string& sums_url, const std::string& asset) {
  // The release's own list of checksums comes first: without it nothing downloaded is trusted.
  platform::HttpOptions small;
  // The checksum list is held in memory, so it is limited to 1 MiB.
  small.max_body = 1u << 20;
  small.max_redirects = 10;
  small.gzip = false;
  platform::HttpClient client(small);
  platform::HttpRequest sums_req;
  sums_req.url = sums_url;
  auto sums = client.perform(sums_req);
  if (sums.outcome != platform::HttpResponse::Outcome::ok)
    return "Couldn't download " + label + ": " + sums.error;
  if (sums.status < 200 || sums.status >= 300)
    return "Couldn't download " + label + ": the server answered with error " + std::to_string(sums.status);
  std::optional<std::string> expected = checksum_for(sums.body, asset);

  fs::path tmp = dest;
  // Only the last extension changes: "ffmpeg.tar.xz" becomes "ffmpeg.tar.part", and "yt-dlp"
  // becomes "yt-dlp.part". Staying in dest's folder lets the final rename replace dest in one
  // step.
  tmp.replace_extension("part");
  platform::UniqueFd fd;
  std::string save_error;
  std::uint64_t received = 0, total = 0;
  auto last = std::chrono::steady_clock::now();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  bool opened = false;

  auto on_answer = [&](int, const std::string& length) {
    total = parse_content_length(length);
    last = std::chrono::steady_clock::now();
    // O_TRUNC discards what an earlier attempt left under this name, and O_NOFOLLOW makes the open
    // fail if the name is a symbolic link.
    fd = platform::UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) save_error = platform::os_error_text(errno);
    opened = true;
  };
  auto on_chunk = [&](const char* data, std::size_t n) {
    if (!opened) on_answer(200, "");
    if (!fd.valid()) return false;
    std::size_t off = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until the whole chunk is stored.
    while (off < n) {
      ssize_t w = ::write(fd.get(), data + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        save_error = platform::os_error_text(errno);
        return false;
      }
      off += static_cast<std::size_t>(w);
    }
    // Hashed only once the chunk is fully written, so the digest covers the same bytes as the
    // file.
    EVP_DigestUpdate(md.get(), data, n);
    received += n;
    auto now = std::chrono::steady_clock::now();
    // Limits progress events to about five a second, however small the chunks are.
    if (now - last > std::chrono::milliseconds(200)) {
      progress(label, received, total);
      last = now;
    }
    return true;
  };
  auto r = platform::stream_get(url, platform::StreamOptions{}, on_answer, on_chunk);
  // Without a chunk the file may never have been opened, and the check below would then report a
  // save error with no reason.
  if (r.outcome == platform::StreamResult::Outcome::ok && !opened) on_answer(r.status, "");  // an empty body
  switch (r.outcome) {
    case platform::StreamResult::Outcome::request:
      return "Couldn't download " + label + ": " + r.error;
    case platform::StreamResult::Outcome::interrupted:
      return "Download of " + label + " was interrupted: " + r.error;
    case platform::StreamResult::Outcome::sink:
      return "Couldn't save " + label + ": " + save_error;
    case platform::StreamResult::Outcome::ok:
      break;
  }
  if (!fd.valid()) return "Couldn't save " + label + ": " + save_error;
  // The data is flushed to disk before the rename, so that a crash can't leave dest naming a file
  // whose contents were never stored.
  if (::fsync(fd.get()) != 0) return "Couldn't save " + label + ": " + platform::os_error_text(errno);
  fd.reset();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // An asset missing from the list ends here as well, with the same message as a wrong digest.
  if (!expected || *expected != hex(digest, len)) return "Couldn't download " + label + ": the checksum didn't match.";
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return "Couldn't save " + label + ": " + platform::os_error_text(errno);
  return std::nullopt;
}

// Returns nothing when the tools are in place, else a message. A program already present is
// skipped, so calling again after a failure fetches only what is still missing.
std::optional<std::string> setup_downloader() {
  fs::path tools = tools_folder();
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec || !fs::is_directory(tools)) {
    // The path can fail the folder test without an error being set; this supplies a reason for the
    // message.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return "Couldn't create " + tools.string() + ": " + sys_error(ec);
  }
  if (!regular(downloader_path())) {
    if (auto e = fetch_tool(ytdlp_release_url(), downloader_path(), "yt-dlp", ytdlp_sums_url(), kYtdlpAsset)) return e;
    ::chmod(downloader_path().c_str(), 0755);
  }
  if (!regular(ffmpeg_path())) {
    fs::path archive = tools / "ffmpeg.tar.xz";
    if (auto e = fetch_tool(ffmpeg_release_url(), archive, "ffmpeg", ffmpeg_sums_url(), kFfmpegAsset)) return e;
    progress("Unpacking ffmpeg", 0, 0);
    fs::path unpack = tools / "ffmpeg-unpack";
    // Clears what an interrupted unpacking left, since the search below would otherwise find old
    // files among the new.
    fs::remove_all(unpack, ec);
    ec.clear();
    fs::create_directory(unpack, ec);
    if (ec) return sys_error(ec);
    // Uses its own error code so that the outer ec is left alone.
    auto cleanup = [&] {
      std::error_code e2;
      fs::remove_all(unpack, e2);
      fs::remove(archive, e2);
    };
    if (auto e = platform::unpack_archive(archive, unpack)) {
      cleanup();
      return std::string("Couldn't unpack ffmpeg.");
    }
    std::optional<fs::path> bin;
    {
      // The archive holds its programs one level down, as in "<build>/bin", so this takes the
      // first entry with a "bin" folder inside. Neither the entry nor its "bin" may be a symbolic
      // link, which could lead outside the unpacked tree.
      fs::directory_iterator it(unpack, ec), end;
      if (ec) return sys_error(ec);
      for (; it != end; it.increment(ec)) {
        if (ec) return sys_error(ec);
        std::error_code e2;
        auto st = fs::symlink_status(it->path() / "bin", e2);
        if (!e2 && fs::is_directory(st) && !fs::is_symlink(it->symlink_status(e2))) {
          bin = it->path() / "bin";
          break;
        }
      }
    }
    if (!bin) {
      cleanup();
      return std::string("The ffmpeg download looked different than expected.");
    }
    fs::directory_iterator it(*bin, ec), end;
    if (ec) return sys_error(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) return sys_error(ec);
      std::string name = it->path().filename().string();
      // The lower-case copy serves only the ffplay comparison; the file keeps its own name when
      // moved.
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // The programs are the executable regular files (the ".exe" files of other systems).
      struct stat st {};
      // lstat does not follow links, so a symbolic link fails the regular-file test and is
      // skipped. Any one of the three execute bits is enough.
      if (lower == "ffplay" || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          !(st.st_mode & 0111))
        continue;
      fs::path to = tools / name;
      if (::rename(it->path().c_str(), to.c_str()) != 0) return platform::os_error_text(errno);
      ::chmod(to.c_str(), 0755);
    }
    cleanup();
  }
  if (regular(ffmpeg_path())) {
    // Counts as this run's update check, so the downloader is not asked to update itself right
    // after setup.
    update_checked = true;
    return std::nullopt;
  }
  return std::string("ffmpeg didn't install properly.");
}

void update_downloader_once() {
  // The exchange lets exactly one caller through even when several downloads start together; the
  // others return without waiting for the update to finish.
  if (update_checked.exchange(true)) return;
  struct stat st {};
  if (::stat(downloader_path().c_str(), &st) != 0) return;
  // The program file's modification time stands for the time of its last update.
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  if (!update_due(modified, std::chrono::system_clock::now())) return;
  platform::Command cmd;
  cmd.program = downloader_path().string();
  cmd.args = {"-U"};
  std::string err;
  (void)platform::run(cmd, &err);
}

// Gives either the option and its value or an empty list, so the result can be added to a command
// line as it is.
std::vector<std::string> js_runtime_args() {
  // Older yt-dlp builds refuse an option they do not know: ask each program file once.
  static std::mutex lock;
  // Maps the program's path to its modification time, size and answer. When any of these file
  // details differ, as after a self-update, the program is asked again.
  static std::map<std::string, std::tuple<long, long, off_t, bool>> known;
  fs::path prog = downloader_path();
  struct stat st {};
  if (::stat(prog.c_str(), &st) != 0) return {};
  bool supported = false;
  {
    // Held while the program runs, so callers arriving together wait for one answer instead of
    // each starting their own "--help".
    std::lock_guard g(lock);
    auto it = known.find(prog.string());
    if (it != known.end() && std::get<0>(it->second) == st.st_mtim.tv_sec &&
        std::get<1>(it->second) == st.st_mtim.tv_nsec && std::get<2>(it->second) == st.st_size) {
      supported = std::get<3>(it->second);
    } else {
      platform::Command cmd;
      cmd.program = prog.string();
      cmd.args = {"--help"};
      std::string err;
      auto r = platform::run(cmd, &err);
      supported = r && r->exit_code == 0 && help_lists_option(r->out, "--js-runtimes");
      known[prog.string()] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, supported};
    }
  }
  if (!supported) return {};
  // Searched for on each call, not remembered, so a runtime installed while the app is running is
  // found.
  auto runtime = js_runtime_in_path(std::getenv("PATH"), [](const fs::path& p) { return regular(p); });
  if (!runtime) return {};
  return {"--js-runtimes", *runtime};
}

std::optional<fs::path> default_download_folder() {
  auto videos = platform::videos_dir();
  if (!videos) return std::nullopt;
  return *videos / "quillmoor";
}

// Ready needs both yt-dlp and ffmpeg. With no videos folder to build the default from, it throws
// instead of returning a partial status.
nlohmann::ordered_json downloader_status() {
  nlohmann::ordered_json out;
  out["ready"] = regular(downloader_path()) && regular(ffmpeg_path());
  auto folder = default_download_folder();
  if (!folder) throw CommandError("unknown path");
  out["defaultFolder"] = platform::path_text(*folder);
  return out;
}

}  // namespace qm::downloads
