// Formats, starting a download, its worker threads and outcome, pausing,
// freezing, resuming, cancelling, stop-all and the clean-up of what a
// stopped download left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/roots.h"
#include "feeds/links.h"
#include "feeds/youtube_web.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/page_paths.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "platform/trash.h"

namespace qm::downloads {
namespace {

// The five download tables, each behind its own lock; no code holds two at once.
struct Tables {
  // Maps a download id to its child's pid, from just after the spawn until just before the reap.
  // Being in this table is what counts as running for pause and cancel.
  std::mutex running_lock;
  std::map<std::uint32_t, pid_t> running_processes;
  std::mutex making_lock;
  // The flag is true while the final file is being made. The entry lives until the worker's last
  // step, so its absence tells stop_all_downloads that the worker is done.
  std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> making_file_flags;
  std::mutex frozen_lock;
  // The pids suspended by pause_download, held until the download is unfrozen, cancelled or
  // stopped.
  std::map<std::uint32_t, std::vector<pid_t>> frozen_downloads;
  std::mutex cancelled_lock;
  // Marks tell the worker why its child ended. They are added before the kill and taken once the
  // child has exited.
  std::vector<std::uint32_t> cancelled_marks;
  std::mutex paused_lock;
  std::vector<std::uint32_t> paused_marks;
};
// Allocated once and not freed, so detached workers can still use the tables while the program's
// static objects are being destroyed.
Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

// Ids start at 1 and are not reused within a run, short of the counter wrapping round.
std::atomic<std::uint32_t> next_download_id{1};

// Follows symbolic links; a missing or unreadable path answers false instead of throwing.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Removes every copy of the mark, since pausing twice can add it twice: taking 3 from {3, 5, 3}
// leaves {5} and answers true.
bool take_mark(std::mutex& m, std::vector<std::uint32_t>& marks, std::uint32_t id) {
  std::lock_guard g(m);
  auto it = std::find(marks.begin(), marks.end(), id);
  if (it == marks.end()) return false;
  marks.erase(std::remove(marks.begin(), marks.end(), id), marks.end());
  return true;
}

void add_mark(std::mutex& m, std::vector<std::uint32_t>& marks, std::uint32_t id) {
  std::lock_guard g(m);
  marks.push_back(id);
}

// Finding and erasing happen under one lock, so of two callers only one gets the pids to resume.
std::optional<std::vector<pid_t>> take_frozen(std::uint32_t id) {
  auto& t = tables();
  std::lock_guard g(t.frozen_lock);
  auto it = t.frozen_downloads.find(id);
  if (it == t.frozen_downloads.end()) return std::nullopt;
  auto pids = std::move(it->second);
  t.frozen_downloads.erase(it);
  return pids;
}

// Signals go out while the pid is still in the table: the worker removes it
// before reaping, so the pid cannot belong to another process by then.
bool kill_running(std::uint32_t id) {
  auto& t = tables();
  std::lock_guard g(t.running_lock);
  auto it = t.running_processes.find(id);
  if (it == t.running_processes.end()) return false;
  platform::kill_group(it->second);
  return true;
}

std::string watch_url(const std::string& id) { return youtube_web_url("/watch?v=" + id); }

std::string lossy_trimmed_line(std::string_view bytes) { return trim(platform::utf8_lossy(bytes)); }

void wait_for_file_free(const fs::path&) {
  // Linux has no sharing violations: an open never waits for ffmpeg to let go.
}

// Runs the downloader a second time on the saved info JSON, fetching subtitles only. It blocks the
// worker until that ends, and gives up quietly when the JSON is missing, unreadable or yields no
// caption codes.
void download_captions(const fs::path& info, const fs::path& finished) {
  auto text = platform::read_file(info);
  if (!text) return;
  auto facts = read_caption_facts(*text);
  if (!facts) return;
  auto codes = caption_codes(*facts);
  if (codes.empty()) return;
  std::string joined;
  // Joins the codes with commas and no leading one, such as "en,de".
  for (auto& c : codes) joined += (joined.empty() ? "" : ",") + c;
  platform::Command cmd;
  cmd.program = downloader_path().string();
  cmd.cwd = finished.parent_path();
  cmd.args = {"--load-info-json", info.string(), "--skip-download", "--write-subs", "--write-auto-subs",
              "--sub-format", "vtt/best", "--ignore-errors", "--no-warnings", "--encoding", "utf-8",
              "--sub-langs", joined, "-o",
              "subtitle:" + template_literal(finished.stem().string()) + ".%(ext)s"};
  // The outcome is ignored: captions are an extra, and the event goes out even when the run fails.
  std::string err;
  (void)platform::run(cmd, &err);
  emit_event("captions-saved", platform::path_text(finished));
}

// Estimates progress of the final step from the size of the file being written, as the larger of
// the finished and half-made paths against the expected size. Runs on its own thread until the
// flag clears.
void stage_watcher(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::condition_variable> cv,
                   std::shared_ptr<std::mutex> m, fs::path finished, fs::path half, double expected,
                   std::uint32_t id) {
  std::optional<int> last;
  for (;;) {
    {
      std::unique_lock lk(*m);
      // Wakes every half second to measure, or at once when the worker clears the flag and
      // notifies.
      cv->wait_for(lk, std::chrono::milliseconds(500), [&] { return !flag->load(); });
    }
    if (!flag->load()) return;
    double size = static_cast<double>(largest_file_size({finished, half}));
    auto pct = stage_percent(size, expected);
    // Sends a percentage only when it changed, and looks at the flag again because the step may
    // have ended during the measuring.
    if (pct && flag->load() && pct != last) {
      last = pct;
      nlohmann::ordered_json p;
      p["id"] = id;
      p["percent"] = *pct;
      emit_event("download-stage", std::move(p));
    }
  }
}

// Everything the worker thread takes over from start_download. It can only be moved, as it owns
// the output pipe, the cookies file and the collector thread.
struct WorkerArgs {
  std::uint32_t id;
  pid_t pid;
  platform::UniqueFd out;
  bool video;
  fs::path root;
  account::CookiesFile cookies;  // deleted once the child has ended
  std::optional<fs::path> info;
  std::shared_ptr<std::string> error_output;
  std::thread collector;
};

// Follows one child from its first output line to its end. It reads stdout until it closes, stops
// the watcher, takes the pid out of the table, reaps the child, and then turns marks and exit code
// into a single download-finished event.
void download_worker(WorkerArgs a) {
  auto& t = tables();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard g(t.making_lock);
    t.making_file_flags[a.id] = flag;
  }
  ProgressTracker tracker(a.video, a.root, regular);
  auto cv = std::make_shared<std::condition_variable>();
  auto m = std::make_shared<std::mutex>();
  std::thread watcher;

  std::string pending;
  char buf[8192];
  auto handle_line = [&](std::string_view raw) {
    std::string line = lossy_trimmed_line(raw);
    if (line.size() < 4) return;
    auto step = tracker.feed(line);
    if (step.progress) {
      nlohmann::ordered_json p;
      p["id"] = a.id;
      p["part"] = step.part;
      p["parts"] = tracker.parts();
      p["percent"] = step.line.percent;
      p["speed"] = step.line.speed;
      p["eta"] = step.line.eta;
      p["done"] = step.line.done ? nlohmann::ordered_json(*step.line.done) : nlohmann::ordered_json(nullptr);
      p["total"] = step.line.total ? nlohmann::ordered_json(*step.line.total) : nlohmann::ordered_json(nullptr);
      emit_event("download-progress", std::move(p));
    }
    if (step.final_step) {
      // The flag must be true before the watcher starts, or the watcher would return at once. From
      // here on pause_download freezes the download instead of killing it.
      flag->store(true);
      fs::path finished = tracker.finished_file();
      // Relies on the final step being reported at most once: assigning over a std::thread that is
      // still joinable ends the program.
      watcher = std::thread(stage_watcher, flag, cv, m, finished, half_made_path(finished, tracker.ext()),
                            tracker.expected_size(), a.id);
    }
  };
  for (;;) {
    // An interrupted read is retried; end of output or another error ends the loop.
    ssize_t n = ::read(a.out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // A read may stop in mid-line, so only whole lines are handled and the rest waits: from
    // "ab\ncd" the line "ab" is fed and "cd" stays in pending.
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      handle_line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  // The last line may come without a newline.
  if (!pending.empty()) handle_line(pending);
  a.out.reset();

  {
    // Cleared under the watcher's mutex so the change cannot fall between its check and its sleep,
    // which would lose the notification.
    std::lock_guard lk(*m);
    flag->store(false);
  }
  cv->notify_all();
  if (watcher.joinable()) watcher.join();
  // Waits for the exit but leaves the child unreaped, so its pid stays reserved until it has left
  // the table and no signal can reach a stranger.
  int code = platform::wait_exit_keep(a.pid);
  {
    std::lock_guard g(t.running_lock);
    t.running_processes.erase(a.id);
  }
  platform::reap(a.pid);
  a.cookies.reset();
  // Both marks are taken whatever the outcome, so neither is left behind. If both were set, paused
  // wins below and the part files stay.
  bool paused = take_mark(t.paused_lock, t.paused_marks, a.id);
  bool cancelled = take_mark(t.cancelled_lock, t.cancelled_marks, a.id);
  // The collector writes error_output, so it must be joined before the text is read.
  if (a.collector.joinable()) a.collector.join();
  std::string err = platform::utf8_lossy(*a.error_output);

  nlohmann::ordered_json done;
  done["id"] = a.id;
  done["path"] = nullptr;
  done["error"] = nullptr;
  done["partial"] = nullptr;
  bool finished = false;
  // Drops the unfinished result but leaves the part files, and gives the page the record it needs
  // to resume or to clean up later.
  if (paused) {
    drop_half_made(tracker.part_list(), tracker.keep(), tracker.ext());
    done["error"] = "Paused";
    done["partial"] = tracker.partial_json();
  } else if (cancelled) {
    // Without stems no file is known to belong to this download, so there is nothing to clean.
    if (!tracker.stems().empty())
      clean_partial_files({tracker.root().string(), tracker.folder(), tracker.stems(), tracker.keep()});
    done["error"] = "Cancelled";
  } else if (code != 0 || !tracker.finished_path()) {
    done["error"] = downloader_error_text(err);
  } else {
    done["path"] = platform::path_text(*tracker.finished_path());
    finished = true;
  }
  // Sent before the captions are fetched, so the page need not wait for them.
  emit_event("download-finished", done);
  if (finished && a.info) {
    fs::path info_file = a.info->string() + ".info.json";
    if (regular(info_file)) download_captions(info_file, *tracker.finished_path());
  }
  if (a.info) remove_quietly(a.info->string() + ".info.json");
  {
    // Comes last because stop_all_downloads takes the missing entry to mean this worker has
    // finished its file work.
    std::lock_guard g(t.making_lock);
    t.making_file_flags.erase(a.id);
  }
}

}  // namespace

// Missing paths and anything but regular files count as 0, so an empty list or no file at all
// gives 0.
std::uint64_t largest_file_size(const std::vector<fs::path>& paths) {
  std::uint64_t best = 0;
  for (auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) best = std::max<std::uint64_t>(best, st.st_size);
  }
  return best;
}

// Asks the downloader for the video's JSON and blocks until it has ended. Each failure is thrown
// as a CommandError with text for the user.
nlohmann::ordered_json get_formats(const std::string& video_id, const std::optional<std::string>& video_codec,
                                   const std::optional<std::string>& audio_codec, bool hdr) {
  if (!is_video_id(video_id)) throw CommandError("Invalid video id.");
  update_downloader_once();
  account::CookiesFile cookies = write_cookies_file("formats");
  platform::Command cmd;
  cmd.program = downloader_path().string();
  if (cookies) cmd.args = {"--cookies", cookies.path().string()};
  for (const char* a : {"-J", "--no-playlist", "--no-warnings", "--encoding", "utf-8"}) cmd.args.push_back(a);
  for (auto& a : js_runtime_args()) cmd.args.push_back(a);
  cmd.args.push_back(watch_url(video_id));
  std::string error;
  auto r = platform::run(cmd, &error);
  // The cookies file goes as soon as the child has ended, before any of the errors below can be
  // thrown.
  cookies.reset();
  if (!r) throw CommandError("Couldn't start the downloader: " + error);
  if (r->exit_code != 0) throw CommandError(downloader_error_text(platform::utf8_lossy(r->err)));
  auto facts = read_video_facts(r->out);
  if (!facts) throw CommandError("The downloader sent something unexpected.");
  Formats f = formats_answer(*facts, video_codec.value_or(""), audio_codec.value_or(""), hdr);
  // Audio alone is still a usable answer, so this fails only when both qualities and audio size
  // are missing.
  if (f.qualities.empty() && f.audioSize == 0)
    throw CommandError("YouTube didn't offer any downloadable qualities for this video.");
  return formats_json(f);
}

// Builds the yt-dlp command line. A height above 0 selects video, merged or remuxed to mp4; 0
// selects audio converted to mp3. The working directory must be the download folder, because -P is
// ".".
std::vector<std::string> download_arguments(const StartArgs& a, const OutputTemplates& t,
                                            const std::optional<fs::path>& cookies,
                                            const std::optional<fs::path>& info_base) {
  CodecKeys keys = codec_keys(a.videoCodec, a.audioCodec);
  bool video = a.height > 0;
  std::vector<std::string> v;
  if (cookies) v.insert(v.end(), {"--cookies", cookies->string()});
  // "bv*+ba/b" takes the best video format joined with the best audio, or else the best single
  // file; -S decides what counts as best.
  v.insert(v.end(), {"-f", video ? "bv*+ba/b" : "ba", "-S", video ? format_sort(a.height, keys, a.hdr) : "abr",
                     "--no-playlist", "--newline", "--progress", "--no-mtime", "--windows-filenames", "--encoding",
                     "utf-8", "--ffmpeg-location", tools_folder().string(),
                     // yt-dlp rewrites and expands the -P folder: it runs inside the folder instead.
                     "-P", ".", "-o", t.file, "-o", t.picture});
  // The field is filled only when the pattern matches: HDR10 or HLG sets qm_hdr, SDR leaves it
  // unset.
  if (video && a.hdr) v.insert(v.end(), {"--parse-metadata", "video:%(dynamic_range)s:(?P<qm_hdr>HDR.*|HLG)"});
  if (video && !a.is_short)
    v.insert(v.end(), {"--parse-metadata", "live_status:(?P<qm_live>was_live|post_live|is_live)"});
  // The cleaning below works on this copy of the title, so the title field itself stays unchanged.
  v.insert(v.end(), {"--parse-metadata", "title:(?P<qm_name>.+)"});
  for (auto& [pattern, replacement] : title_cleaning())
    v.insert(v.end(), {"--replace-in-metadata", "qm_name", pattern, replacement});
  v.insert(v.end(), {"--embed-thumbnail", "--write-thumbnail", "--convert-thumbnails", "jpg"});
  if (video)
    v.insert(v.end(), {"--merge-output-format", "mp4", "--remux-video", "mp4"});
  else
    v.insert(v.end(), {"-x", "--audio-format", "mp3", "--audio-quality", "192K", "--embed-metadata"});
  // These lines are what the worker's tracker reads. --print makes yt-dlp quiet, so --progress
  // above is needed to keep progress coming. The j conversion writes the path as JSON, which keeps
  // even a name with a line break on one line.
  v.insert(v.end(), {"--progress-template", kProgressTemplate, "--print", "video:QMD %(duration)s", "--print",
                     "after_move:QMF %(filepath)j"});
  // The info JSON is wanted only for the captions fetched after a finished video.
  if (video && info_base)
    v.insert(v.end(), {"--write-info-json", "-o", "infojson:" + template_literal(info_base->string()) + ".%(ext)s"});
  for (auto& x : js_runtime_args()) v.push_back(x);
  v.push_back(watch_url(a.videoId));
  return v;
}

// Answers once the child is running. Errors up to the spawn are thrown; later ones arrive in the
// download-finished event.
std::uint32_t start_download(const StartArgs& a) {
  if (!is_video_id(a.videoId)) throw CommandError("Invalid video id.");
  fs::path folder(a.folder);
  std::error_code ec;
  // A relative folder would depend on the program's own working directory.
  if (!folder.is_absolute()) throw CommandError("Couldn't create the folder " + a.folder + ".");
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    // Tests for the folder itself instead of the error code, so one that appeared in the meantime
    // is accepted.
    if (!fs::is_directory(folder, ec)) throw CommandError("Couldn't create the folder " + a.folder + ".");
  }
  OutputTemplates templates = output_templates(folder, a.videoId, a.height, a.channel, a.hdr, a.is_short);
  std::uint32_t id = next_download_id.fetch_add(1);
  std::optional<fs::path> info;
  if (a.height > 0) {
    fs::path tmp = platform::private_temp_dir().value_or(fs::temp_directory_path());
    // The pid and the id together keep the name apart from other downloads and from another
    // running copy of the program.
    info = tmp / ("quillmoor-info-" + std::to_string(::getpid()) + "-" + std::to_string(id));
  }
  account::CookiesFile cookies = write_cookies_file(std::to_string(id));
  platform::Command cmd;
  cmd.program = downloader_path().string();
  cmd.args = download_arguments(a, templates, cookies ? std::optional<fs::path>(cookies.path()) : std::nullopt, info);
  cmd.cwd = folder;
  std::string error;
  auto child = platform::spawn(cmd, &error);
  if (!child) {
    cookies.reset();
    throw CommandError("Couldn't start the downloader: " + error);
  }
  auto& t = tables();
  {
    // Must happen before the worker starts: a child that ends quickly would otherwise be erased
    // first and then entered, leaving a dead pid in the table.
    std::lock_guard g(t.running_lock);
    t.running_processes[id] = child->pid;
  }
  auto error_output = std::make_shared<std::string>();
  // Ownership of the descriptor passes to the collector thread, which closes it.
  int err_fd = child->err.release();
  WorkerArgs w;
  // Drains stderr while the worker reads stdout; a full error pipe would otherwise block the child
  // and stall both.
  w.collector = std::thread([err_fd, error_output] {
    *error_output = platform::read_all(err_fd);
    ::close(err_fd);
  });
  w.id = id;
  w.pid = child->pid;
  w.out = std::move(child->out);
  w.video = a.height > 0;
  w.root = folder;
  w.cookies = std::move(cookies);
  w.info = info;
  w.error_output = error_output;
  std::thread(download_worker, std::move(w)).detach();
  return id;
}

// Pauses in one of two ways. While the final file is being made, the whole process tree is
// suspended so that work is not lost ("frozen"); before that the child is killed and its part
// files remain for a resume ("stopped"). An id that is not running also answers "stopped".
std::string pause_download(std::uint32_t id) {
  auto& t = tables();
  {
    std::lock_guard g(t.running_lock);
    if (!t.running_processes.count(id)) return "stopped";
  }
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard g(t.making_lock);
    // Copies the shared pointer, so the flag outlives the table entry if the worker finishes
    // meanwhile.
    if (auto it = t.making_file_flags.find(id); it != t.making_file_flags.end()) flag = it->second;
  }
  if (flag && flag->load()) {
    bool already;
    {
      std::lock_guard g(t.frozen_lock);
      already = t.frozen_downloads.count(id) > 0;
    }
    // A download that is frozen already skips this block and is stopped below.
    if (!already) {
      std::optional<std::vector<pid_t>> pids;
      {
        std::lock_guard g(t.running_lock);
        // Looked up again because the child may have ended since the first check. Holding
        // running_lock keeps the worker from reaping it while its tree is being suspended.
        if (auto it = t.running_processes.find(id); it != t.running_processes.end())
          pids = platform::suspend_tree(it->second);
      }
      if (pids) {
        std::lock_guard g(t.frozen_lock);
        t.frozen_downloads[id] = std::move(*pids);
        return "frozen";
      }
    }
  }
  // The mark goes in before the kill; the other way round, the worker could see the exit first and
  // report an error.
  add_mark(t.paused_lock, t.paused_marks, id);
  kill_running(id);
  return "stopped";
}

// Answers false when the download was not frozen, which includes one that was cancelled or resumed
// already.
bool unfreeze_download(std::uint32_t id) {
  auto pids = take_frozen(id);
  if (!pids) return false;
  for (pid_t p : *pids) platform::set_suspended(p, false);
  return true;
}

void cancel_download(std::uint32_t id) {
  auto& t = tables();
  {
    std::lock_guard g(t.running_lock);
    // With no child running there would be no worker left to take the mark.
    if (!t.running_processes.count(id)) return;
  }
  add_mark(t.cancelled_lock, t.cancelled_marks, id);
  // Taking the pids also clears the frozen entry, so no later unfreeze can signal pids that have
  // ended.
  if (auto pids = take_frozen(id))
    for (pid_t p : *pids) platform::set_suspended(p, false);
  kill_running(id);
}

// Ends every download as paused, then waits for the workers of the frozen ones, which still have
// half-made files to remove.
void stop_all_downloads() {
  auto& t = tables();
  std::map<std::uint32_t, std::vector<pid_t>> frozen;
  {
    std::lock_guard g(t.frozen_lock);
    // Empties the table in one step, so an unfreeze arriving now finds nothing to resume.
    frozen.swap(t.frozen_downloads);
  }
  for (auto& [id, pids] : frozen) {
    add_mark(t.paused_lock, t.paused_marks, id);
    // Killed before being resumed, so the signal is already waiting when the processes can run
    // again.
    kill_running(id);
    for (pid_t p : pids) platform::set_suspended(p, false);
  }
  // Downloads still fetching end too, without waiting: their part files stay for a later Resume.
  std::vector<std::uint32_t> fetching;
  {
    std::lock_guard g(t.running_lock);
    // Frozen downloads were dealt with above and would otherwise get a second mark.
    for (auto& [id, pid] : t.running_processes)
      if (!frozen.count(id)) fetching.push_back(id);
  }
  for (auto id : fetching) {
    add_mark(t.paused_lock, t.paused_marks, id);
    kill_running(id);
  }
  // At most 50 sleeps of 100 ms, so about 5 seconds; it returns earlier once every frozen
  // download's worker has removed its flag.
  for (int sleeps = 0; sleeps < 50; ++sleeps) {
    bool any = false;
    {
      std::lock_guard g(t.making_lock);
      for (auto& [id, _] : frozen)
        if (t.making_file_flags.count(id)) any = true;
    }
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Clears away an unfinished result after a pause. If a separate part file is still on disk, the
// finished file is taken as incomplete and removed, unless `keep` names it. The half-made file is
// removed in either case, and the parts themselves are left alone.
void drop_half_made(const std::vector<ProgressTracker::Part>& parts, const std::vector<std::string>& keep,
                    std::string_view ext) {
  if (parts.empty()) return;
  fs::path finished = final_path_of_part(parts.back().path, ext);
  for (auto& part : parts) {
    // A part with the same path as the finished file says nothing about whether the merge was
    // completed.
    if (part.path == finished || !regular(part.path)) continue;
    if (regular(finished) && std::find(keep.begin(), keep.end(), finished.string()) == keep.end()) {
      wait_for_file_free(finished);
      remove_quietly(finished);
    }
    // One surviving part settles the question, so the others need no look.
    break;
  }
  fs::path half = half_made_path(finished, ext);
  wait_for_file_free(half);
  remove_quietly(half);
}

namespace {

// The clean-up itself, on the real paths of a download folder and of a folder inside it.
void clean_in(const fs::path& root, const fs::path& folder, const Partial& p) {
  // Lists into a vector first, so moving files away does not disturb a running directory
  // iteration. symlink_status leaves links out, and an unreadable folder gives an empty or shorter
  // list.
  auto files = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (fs::is_regular_file(it->symlink_status(fec))) out.push_back(it->path());
    }
    return out;
  };
  std::vector<std::string> stems;
  for (auto& s : p.stems)
    if (usable_stem(s) && s != "." && s != "..") stems.push_back(s);
  // keep names files as the download saw them: compared by the folder they are in
  // (resolved like the folder itself) and their own name.
  std::vector<fs::path> keep;
  for (auto& k : p.keep) {
    fs::path kp(k);
    if (!kp.is_absolute() || !kp.has_filename()) continue;
    // Only the parent folder is resolved, not the file itself, so the result compares equal to the
    // paths listed from the resolved folder. Entries outside the root are dropped.
    if (auto dir = platform::real_within(root, kp.parent_path())) keep.push_back(*dir / kp.filename());
  }
  auto kept = [&](const fs::path& f) { return std::find(keep.begin(), keep.end(), f) != keep.end(); };
  for (auto& file : files()) {
    std::string name = file.filename().string();
    for (auto& stem : stems) {
      // The stem must be followed by a dot: "abc" matches "abc.mp4" and "abc.f1.mp4", but not
      // "abcd.mp4" or a file named just "abc".
      if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '.') {
        if (!kept(file)) {
          wait_for_file_free(file);
          (void)platform::recycle_file(file);
        }
        // The first matching stem decides, so a file is not recycled twice.
        break;
      }
    }
  }
  for (auto& stem : stems) {
    // The extension is added only because the id is read from a file name.
    auto id = video_id_of_file(stem + ".mp4");
    if (!id) continue;
    // Listed afresh, since the pass above may have moved files away.
    auto now = files();
    bool other_copy = std::any_of(now.begin(), now.end(), [&](const fs::path& f) {
      return is_media_extension(media_extension(f)) && video_id_of_file(f) == id;
    });
    // Another media file with the same video id still uses the pictures and captions, so they
    // stay.
    if (other_copy) continue;
    for (auto& f : now) {
      std::string ext = media_extension(f);
      bool sidecar = ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "png" || ext == "vtt" || ext == "srt";
      if (sidecar && video_id_of_file(f) == id) (void)platform::recycle_file(f);
    }
  }
  fs::path dir = folder;
  // Removes folders left empty, going up at most four levels and stopping at the root. With root
  // /d and folder /d/a/b, b goes, then a, and /d stays.
  for (int i = 0; i < 4; ++i) {
    if (!inside_root(root, dir) || same_folder(dir, root) || dir.parent_path() == dir) break;
    std::error_code ec;
    if (!fs::is_empty(dir, ec) || ec) break;
    if (!fs::remove(dir, ec) || ec) break;
    dir = dir.parent_path();
  }
}

}  // namespace

// The quiet variant, used by the worker on its own download's paths: anything that does not
// resolve inside the root is skipped without an error.
void clean_partial_files(const Partial& p) {
  // Only ever inside the download folder the download was started with, links resolved.
  std::error_code ec;
  fs::path root = fs::canonical(p.root, ec);
  if (ec || !fs::path(p.folder).is_absolute()) return;
  auto folder = platform::real_within(root, p.folder);
  if (!folder || !fs::is_directory(*folder, ec)) return;
  clean_in(root, *folder, p);
}

// The variant for records sent by the page. The root must be a known download folder and the
// folder a plain absolute path that resolves inside it; otherwise it throws before touching a
// file.
void clean_partial_checked(const Partial& p) {
  auto root = known_download_root(p.root);
  if (!root || !plain_absolute(p.folder)) throw CommandError(kOutsideDownloadFolder);
  auto folder = platform::real_within(*root, p.folder);
  std::error_code ec;
  if (!folder) throw CommandError(kOutsideDownloadFolder);
  if (!fs::is_directory(*folder, ec)) return;  // already gone: nothing to clean
  clean_in(*root, *folder, p);
}

void write_download_index(const std::string& folder, const nlohmann::json& files) {
  std::error_code ec;
  // A missing folder or a value that is not an object is ignored without an error; only a failed
  // write is reported.
  if (!fs::is_directory(folder, ec) || !files.is_object()) return;
  // The atomic write leaves either the old index or the new one, not a half-written file.
  if (auto err = platform::write_file_atomic(fs::path(folder) / kIndexFileName, index_text(files)))
    throw CommandError("Couldn't save the download folder's index: " + *err);
}

}  // namespace qm::downloads
