/*
 * Works straight on the files of a download folder and answers the page's commands about them. A
 * scan labels a file from the folder's index when its entry is usable and asks ffprobe otherwise.
 * Moving and deleting check the file's name and place before touching anything and collect its
 * captions while the media file is still there. The media file then goes first and its failure
 * ends the call, while failures with captions and pictures are passed over; emptied folders are
 * removed last. Between calls only the set of video ids whose picture was already tried is kept.
 */
#include "downloads/library.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/roots.h"
#include "feeds/youtube_web.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_read.h"
#include "platform/page_paths.h"
#include "platform/process.h"
#include "platform/shell_os.h"
#include "platform/show_folder.h"
#include "platform/trash.h"
#include "platform/volumes.h"

namespace qm::downloads {
namespace {

// Links are followed, so a link to a file counts and a dangling one doesn't. An error reads as no
// file.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_video_extension(std::string_view e) {
  return e == "mp4" || e == "webm" || e == "mkv" || e == "mov" || e == "m4v";
}

std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (auto& p : paths) out.push_back(p.string());
  return out;
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 names stay as they are.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// ffmpeg and ffprobe read "file:" plus an absolute path, so a name that looks like an option or a protocol stays a file.
std::string file_arg(const fs::path& p) { return "file:" + fs::absolute(p).lexically_normal().string(); }

// The error text is dropped: callers take an empty answer as "no facts" and go on. The raised nice
// value lets other work go ahead of the probing.
std::optional<platform::RunResult> probe(std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = ffprobe_path().string();
  cmd.args = std::move(args);
  cmd.nice = 10;
  std::string err;
  return platform::run(cmd, &err);
}

// Zero, negatives, fractions and text give nothing. Unsigned is tested first because nlohmann
// counts an unsigned number as an integer too, and reading a very large one as signed would change
// its value.
std::optional<std::uint64_t> positive_whole(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > 0) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() > 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// ---- Plain rules ------------------------------------------------------------------------

std::uint64_t frame_rate_of(std::string_view r) {
  auto slash = r.find('/');
  if (slash == std::string_view::npos) return 0;
  auto num = read_number(r.substr(0, slash)), den = read_number(r.substr(slash + 1));
  if (!num || !den) return 0;
  // A denominator below 1 is raised to 1, so "0/0" becomes 0/1 and not a NaN. "60000/1001" gives
  // 59.94, which rounds to 60.
  double rate = *num / std::max(*den, 1.0);
  // Written as a negation so that a NaN is refused along with zero and negatives.
  if (!(rate > 0)) return 0;
  return static_cast<std::uint64_t>(std::llround(rate));
}

std::pair<std::optional<std::uint64_t>, std::string> media_label_from_probe(std::string_view text) {
  auto doc = platform::read_json(text);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array() ||
      doc["streams"].empty())
    return {std::nullopt, "Audio"};
  const auto& s = doc["streams"][0];
  // Looks before it indexes: on a const JSON object, [] with a key that isn't there is undefined
  // behaviour.
  auto member = [&](const char* k) -> const nlohmann::json* {
    if (!s.is_object() || !s.contains(k)) return nullptr;
    return &s[k];
  };
  auto side = [&](const char* k) -> std::optional<std::uint64_t> {
    auto* v = member(k);
    return v ? positive_whole(*v) : std::nullopt;
  };
  auto w = side("width"), h = side("height");
  std::optional<std::uint64_t> shorter;
  // The shorter side names the quality, so 1920x1080 and an upright 1080x1920 both give 1080. A
  // height alone is enough; a width alone leaves no label.
  if (h) shorter = w ? std::min(*w, *h) : *h;
  std::uint64_t fps = 0;
  if (auto* r = member("avg_frame_rate"); r && r->is_string()) fps = frame_rate_of(r->get<std::string>());
  // These are ffprobe's names for the PQ and HLG transfer curves.
  bool hdr = false;
  if (auto* t = member("color_transfer"); t && t->is_string())
    hdr = *t == "smpte2084" || *t == "arib-std-b67";
  if (!shorter) return {std::nullopt, ""};
  std::string label = std::to_string(*shorter) + "p";
  // Ordinary rates such as 24, 25 and 30 are left out of the label. A 1920x1080 stream at
  // 60000/1001 with smpte2084 becomes "1080p60 HDR".
  if (fps >= 31) label += std::to_string(fps);
  if (hdr) label += " HDR";
  return {shorter, label};
}

double seconds_from_probe(std::string_view out) {
  auto v = read_number(platform::utf8_lossy(out));
  return v && *v > 0 ? *v : 0;
}

bool is_height_label(std::string_view l) {
  std::size_t i = 0;
  while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i;
  // Needs at least one digit and a "p" straight after the digits: "1080" and "p60" both fail.
  return i > 0 && i < l.size() && l[i] == 'p';
}

std::uint64_t modified_ms(std::int64_t seconds, long ns) {
  // A negative time would wrap to a huge number in the unsigned sum below. Otherwise 12 s and
  // 345678901 ns give 12345.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(ns / 1000000);
}

// ---- Scanning --------------------------------------------------------------------------------

nlohmann::ordered_json scan_downloads(const std::string& folder, const std::vector<std::string>& known) {
  // The page's texts of its paths: a name that is not UTF-8 is matched by its escaped text.
  std::set<std::string> known_set(known.begin(), known.end());  // paths compare exactly
  nlohmann::ordered_json out;
  std::error_code ec;
  bool found = fs::is_directory(folder, ec);
  // Without the folder the index is JSON null, and it goes into the answer like that.
  nlohmann::json index = found ? read_download_index(folder) : nlohmann::json(nullptr);
  auto files = nlohmann::ordered_json::array();
  for (auto& p : find_downloads(folder, 3)) {
    std::string ext = media_extension(p);
    bool audio = !is_video_extension(ext);
    std::string name = p.filename().string();
    std::string stem = name.substr(0, name.rfind('.'));
    auto parsed = parse_download_name(stem);
    // A name that doesn't parse as a download's is left out before any stat or ffprobe is spent on
    // it.
    if (!parsed) continue;
    struct stat st {};
    std::uint64_t modified = ::stat(p.c_str(), &st) == 0 ? modified_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) : 0;
    const nlohmann::json* entry = nullptr;
    if (index.is_object()) {
      // The index is keyed by the bare file name, not the path, so files of one name in different
      // subfolders share an entry.
      auto it = index.find(platform::path_text(name));
      if (it != index.end() && it->is_object()) entry = &*it;
    }
    std::uint64_t height = 0;
    std::string label;
    std::string text = platform::path_text(p);
    // A known file is still listed, with height 0 and an empty label, and costs no ffprobe run.
    if (known_set.count(text)) {
      // The page has its own record of it.
    } else if (entry && [&] {
                 // An audio file takes whatever entry it has. A video needs both a positive height
                 // and a label such as "1080p60"; with height 1080 and the label "Best" it goes to
                 // ffprobe instead.
                 auto h = entry->contains("height") ? positive_whole((*entry)["height"]) : std::nullopt;
                 auto q = entry->contains("qualityLabel") && (*entry)["qualityLabel"].is_string()
                              ? std::optional<std::string>((*entry)["qualityLabel"].get<std::string>())
                              : std::nullopt;
                 return (h && (audio || (q && is_height_label(*q)))) || (!h && audio);
               }()) {
      height = entry->contains("height") ? positive_whole((*entry)["height"]).value_or(0) : 0;
      if (entry->contains("qualityLabel") && (*entry)["qualityLabel"].is_string())
        label = (*entry)["qualityLabel"].get<std::string>();
    } else if (audio) {
      label = "Audio";
    } else {
      // Starts one ffprobe for this file, the slow path of a scan. A file it can't label is listed
      // with height 0 and an empty label.
      auto [side, l] = media_label_of(p);
      height = side.value_or(0);
      label = l;
    }
    nlohmann::ordered_json f;
    f["path"] = std::move(text);
    f["title"] = platform::utf8_lossy(parsed->title);  // for reading: the path is what names the file
    f["videoId"] = parsed->id;
    f["modified"] = modified;
    f["height"] = height;
    f["label"] = label;
    files.push_back(std::move(f));
  }
  // A known path with no file goes to missing when its volume is there and to offline when the
  // volume is absent, so an unplugged drive doesn't make its downloads look deleted. The mounts
  // are read once, so one table judges all the paths.
  auto missing = nlohmann::ordered_json::array(), offline = nlohmann::ordered_json::array();
  auto mounts = platform::mount_table();
  for (auto& k : known) {
    // Only full paths are looked for on disk; any other text (a record from
    // elsewhere) has no drive, as a path with no root.
    bool full = platform::is_full_path(k);
    fs::path kp = platform::path_from_text(k);
    if (full && regular(kp)) continue;
    (!full || platform::volume_absent(kp, mounts) ? offline : missing).push_back(k);
  }
  out["files"] = std::move(files);
  out["missing"] = std::move(missing);
  out["offline"] = std::move(offline);
  out["folderFound"] = found;
  out["index"] = nlohmann::ordered_json(index);
  return out;
}

// Files that can't be looked up add nothing, and a path given twice counts twice.
std::uint64_t files_size(const std::vector<std::string>& paths) {
  std::uint64_t sum = 0;
  for (auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) sum += static_cast<std::uint64_t>(st.st_size);
  }
  return sum;
}

std::optional<std::string> find_moved_folder(const std::string& folder) {
  auto found = platform::find_on_other_drive(folder, kIndexFileName);
  if (!found) return std::nullopt;
  return found->string();
}

std::optional<std::uint64_t> disk_free(const std::string& path) {
  auto mounts = platform::mount_table();
  fs::path p = fs::path(path).lexically_normal();
  // The volume is checked before the climb below. Without this, the path of an unplugged drive
  // would climb to a folder on the system disk and answer with that disk's space.
  if (!p.is_absolute() || !platform::folder_present(platform::volume_root(p, mounts), mounts)) return std::nullopt;
  std::error_code ec;
  // Climbs to the nearest folder that exists, so a download folder not made yet still gets an
  // answer. The root is its own parent, and that comparison ends the loop there.
  while (!fs::is_directory(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  return platform::free_bytes(p);
}

// ---- Media facts ------------------------------------------------------------------------------

std::pair<std::optional<std::uint64_t>, std::string> media_label_of(const fs::path& path) {
  // Asks for the first picture stream only, and for just the fields media_label_from_probe reads.
  // A file with sound alone therefore gives no streams and the label "Audio".
  auto r = probe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height,avg_frame_rate,color_transfer", "-of", "json", file_arg(path)});
  // A probe that didn't run gives an empty label, which stays distinct from "Audio".
  if (!r) return {std::nullopt, ""};
  return media_label_from_probe(r->out);
}

nlohmann::ordered_json media_info(const std::vector<std::string>& paths) {
  auto out = nlohmann::ordered_json::array();
  // Paths beyond the first 500 are ignored, which bounds the number of ffprobe runs in one call.
  std::size_t n = std::min<std::size_t>(paths.size(), 500);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& p = paths[i];
    std::string ext = media_extension(p);
    // Skipped paths leave no gap in the answer, so entries must be matched by path and not by
    // position.
    if (!is_media_extension(ext)) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    double seconds = 0;
    // Without ffprobe the file is still listed with its size, and seconds stays 0.
    if (regular(ffprobe_path())) {
      auto r = probe({"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file_arg(p)});
      if (r) seconds = seconds_from_probe(r->out);
    }
    nlohmann::ordered_json f;
    f["path"] = platform::path_text(p);
    f["size"] = static_cast<std::uint64_t>(st.st_size);
    f["seconds"] = seconds;
    out.push_back(std::move(f));
  }
  return out;
}

// ---- Moving, deleting, recycling ---------------------------------------------------------------

void recycle_file(const fs::path& path) {
  if (auto err = platform::recycle_file_with_code(path))
    throw CommandError("Couldn't move \u201c" + path.filename().string() + "\u201d to the Trash: " + err->message);
}

// Works in two passes: it first climbs at most three levels to find root, then removes emptied
// folders from the deepest up. With root /v and start /v/A/B, steps is 2, so B goes and then A,
// but never /v itself.
void remove_emptied_folders(const fs::path& start, const std::optional<fs::path>& root) {
  if (start.empty() || !root || root->empty()) return;
  fs::path s = start.lexically_normal(), r = root->lexically_normal();
  int steps = -1;
  fs::path at = s;
  for (int i = 0; i <= 3; ++i) {
    if (same_folder(at, r)) {
      steps = i;
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  // 0 means start is root itself and -1 that root wasn't met; in both cases nothing is removed.
  if (steps <= 0) return;
  fs::path dir = s;
  for (int i = 0; i < steps; ++i) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    bool other = false;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
      if (ec) return;
      std::string n = lower_ascii(it->path().filename().string());
      std::error_code fec;
      // The entry's own status is used, so a link with one of these names counts as other content
      // and keeps the folder.
      if ((n == "thumbs.db" || n == "desktop.ini") && fs::is_regular_file(it->symlink_status(fec))) {
        leftovers.push_back(it->path());
      } else {
        other = true;
        break;
      }
    }
    // A folder with anything else in it stays, and so must its parents. The leftovers are removed
    // only after the whole folder was read, so a folder that stays keeps them.
    if (other) return;
    for (auto& f : leftovers) fs::remove(f, ec);
    // fs::remove takes a folder only when it is empty, so a file that arrived since the reading
    // stops the climb.
    if (!fs::remove(dir, ec) || ec) return;
    dir = dir.parent_path();
  }
}

std::string move_download(const std::string& path_text, const std::string& folder_text, const std::string& old_folder) {
  fs::path path(path_text), folder(folder_text);
  // A downloaded file by its name (a video id in it), as the scan finds them.
  if (!is_downloaded_media(path)) throw CommandError("Only downloaded videos can be moved.");
  std::string name = path.filename().string();
  if (!regular(path)) throw CommandError("\u201c" + name + "\u201d isn't there any more.");
  if (!platform::lies_inside(old_folder, path)) throw CommandError(kOutsideDownloadFolder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError("The new folder isn't there.");
  // The whole folder path below the old folder is kept, one to three levels deep.
  fs::path place;
  fs::path dir = path.parent_path();
  fs::path walk = dir;
  std::vector<fs::path> names;
  // Climbs from the file's folder to the old one, noting names on the way. For /old/A/B/x.mp4 it
  // notes B, then A, and joins them in reverse to A/B.
  for (int level = 0; level <= 3; ++level) {
    if (same_folder(walk, old_folder)) {
      for (auto it = names.rbegin(); it != names.rend(); ++it) place /= *it;
      break;
    }
    // The fourth folder looked at is the last. When it isn't the old folder either, the file goes
    // straight into the new folder.
    if (level == 3 || !walk.has_parent_path() || walk.parent_path() == walk) {
      place.clear();
      break;
    }
    names.push_back(walk.filename());
    walk = walk.parent_path();
  }
  fs::path dest_dir = place.empty() ? folder : folder / place;
  if (!place.empty()) {
    fs::create_directories(dest_dir, ec);
    if (ec || !fs::is_directory(dest_dir))
      throw CommandError("Couldn't make a folder for \u201c" + name + "\u201d: " + platform::os_error_text(ec.value()));
  }
  fs::path dest = dest_dir / name;
  // Looks at the entry itself, so even a dangling link counts as taken.
  if (fs::exists(fs::symlink_status(dest, ec))) throw CommandError("There's already a \u201c" + name + "\u201d in the new folder.");
  auto captions = caption_files(path);
  // The only move whose failure is reported. Nothing else has moved by then, so the download stays
  // whole at its old place.
  if (auto err = platform::move_file(path, dest))
    throw CommandError("Couldn't move \u201c" + name + "\u201d: " + *err);
  std::string dest_stem = dest.filename().string();
  dest_stem = dest_stem.substr(0, dest_stem.rfind('.'));
  // Each caption is named anew from the media file's stem and its code, as in "x.en.vtt". One that
  // can't be moved stays behind and doesn't fail the call.
  for (auto& [code, file] : captions) (void)platform::move_file(file, dest_dir / (dest_stem + "." + code + ".vtt"));
  fs::path old_pic = thumbnail_path(path), new_pic = thumbnail_path(dest);
  // A picture already at the new place is kept. The old one is copied when another copy of the
  // download remains beside it, and moved otherwise.
  if (regular(old_pic) && !fs::exists(fs::symlink_status(new_pic, ec))) {
    if (has_other_copy(path)) (void)platform::copy_file_keeping_time(old_pic, new_pic);
    else (void)platform::move_file(old_pic, new_pic);
  }
  remove_emptied_folders(dir, fs::path(old_folder));
  return dest.string();
}

namespace {

// Deleting for good, where the drive has no trash and the user said yes: the
// download's own files, each only when it lies inside the download folder, and
// only in a folder the app knows as a download folder.
void delete_for_good(const fs::path& path, const fs::path& real, const std::string& folder) {
  auto root = known_download_root(folder);
  if (!root) throw CommandError(kOutsideDownloadFolder);
  std::string name = path.filename().string();
  // Captions, picture and the last-copy answer are all settled before the unlink, while the media
  // file can still be found.
  auto captions = caption_files(path);
  fs::path pic = thumbnail_path(path);
  bool last_copy = !has_other_copy(path);
  if (::unlink(real.c_str()) != 0)
    throw CommandError("Couldn't delete \u201c" + name + "\u201d: " + platform::os_error_text(errno));
  // Each companion is resolved under the root on its own, because the check made for the media
  // file says nothing about where a caption or picture link leads.
  auto gone = [&](const fs::path& f) {
    if (auto r = platform::real_below(*root, f); r && regular(*r)) ::unlink(r->c_str());
  };
  for (auto& [code, file] : captions) gone(file);
  // The picture stays while another copy of the download is there to use it.
  if (last_copy) gone(pic);
  remove_emptied_folders(real.parent_path(), *root);
}

}  // namespace

// All checks throw before anything is touched, so a refused call leaves the folder as it was.
void delete_download(const std::string& path_text, const std::optional<std::string>& folder, bool for_good) {
  fs::path path(path_text);
  // Only a downloaded video (a video id in its name, as the scan's test), and
  // only inside the download folder, links resolved: never a file elsewhere
  // reached through "..", a link or a path from another folder.
  if (!is_downloaded_media(path)) throw CommandError("Only downloaded videos can be deleted here.");
  if (!regular(path)) throw CommandError("That file isn't there any more.");
  auto real = folder && plain_absolute(path_text) ? platform::real_below(*folder, path) : std::nullopt;
  if (!real) throw CommandError(kOutsideDownloadFolder);
  // The trash is always tried first where there is one; only a drive without one deletes for good.
  if (for_good && !platform::can_recycle(path)) return delete_for_good(path, *real, *folder);
  auto captions = caption_files(path);
  // Throws on failure, so captions and picture stay with a media file that couldn't be recycled.
  // Failures after this line are passed over.
  recycle_file(path);
  for (auto& [code, file] : captions) (void)platform::recycle_file(file);
  fs::path pic = thumbnail_path(path);
  if (!has_other_copy(path) && regular(pic)) (void)platform::recycle_file(pic);
  if (folder) remove_emptied_folders(path.parent_path(), fs::path(*folder));
}

// ---- Missing pictures ------------------------------------------------------------------------------

std::uint64_t save_missing_thumbnails(const std::string& folder) {
  // Shared by all calls for the life of the process: a video whose picture couldn't be had is not
  // asked for again until the app restarts.
  static std::mutex tried_lock;
  static std::set<std::string> tried;
  std::uint64_t saved = 0;
  for (auto& media : find_downloads(folder, 3)) {
    fs::path pic = thumbnail_path(media);
    auto id = video_id_of_file(media);
    if (!id) continue;
    std::error_code ec;
    // Checked before the id is marked as tried, so a picture that is already there doesn't use up
    // the one attempt.
    if (fs::exists(fs::symlink_status(pic, ec))) continue;
    {
      // The lock covers only the insert, not the download. A call running at the same time finds
      // the id taken and skips it, so no picture is fetched twice.
      std::lock_guard g(tried_lock);
      if (!tried.insert(*id).second) continue;
    }
    // The larger picture is tried first and hqdefault only when that gives no usable body. Once a
    // body is good the loop ends, even if saving it fails.
    for (const char* name : {"maxresdefault", "hqdefault"}) {
      std::string body;
      bool too_big = false;
      auto r = platform::stream_get(
          youtube_image_url("/vi/" + *id + "/" + name + ".jpg"), platform::StreamOptions{}, nullptr,
          [&](const char* d, std::size_t n) {
            // Tested before the chunk is added, so body never grows past 8 MiB; answering false
            // ends the transfer.
            if (body.size() + n > 8388608) {
              too_big = true;
              return false;
            }
            body.append(d, n);
            return true;
          });
      // A body under 1024 bytes is not taken for a picture, even when the request succeeded.
      if (r.outcome != platform::StreamResult::Outcome::ok || too_big || body.size() < 1024) continue;
      fs::path tmp = pic;
      tmp.replace_extension("jpg.part");
      // Both calls answer an error or nothing, hence the negations. The rename refuses to replace,
      // so a picture that appeared meanwhile is kept and the temporary file is removed.
      bool ok = !platform::write_file_atomic(tmp, body) && !platform::rename_no_replace(tmp, pic);
      if (ok) ++saved;
      else fs::remove(tmp, ec);
      break;
    }
  }
  return saved;
}

// ---- Captions of downloaded files ------------------------------------------------------------------------

nlohmann::ordered_json local_captions(const std::string& path) {
  // A file without captions answers an empty array, not null.
  auto out = nlohmann::ordered_json::array();
  for (auto& [code, file] : caption_files(path)) {
    nlohmann::ordered_json c;
    c["code"] = code;
    c["file"] = platform::path_text(file);
    out.push_back(std::move(c));
  }
  return out;
}

std::string read_caption(const std::string& file) {
  if (media_extension(file) != "vtt") throw CommandError("Not a caption file.");
  struct stat st {};
  // The size is looked at before the reading, so a file above 20000000 bytes is never loaded.
  if (::stat(file.c_str(), &st) != 0 || st.st_size > 20000000) throw CommandError("Couldn't read the captions.");
  auto text = platform::read_file(file);
  // errno may be 0 after a failed read, and EIO then keeps the message from reporting success.
  if (!text) throw CommandError(platform::os_error_text(errno ? errno : EIO));
  // The lossy conversion changes only invalid bytes, so any difference means the text isn't UTF-8.
  if (platform::utf8_lossy(*text) != *text) throw CommandError("stream did not contain valid UTF-8");
  return *text;
}

// ---- Commands ------------------------------------------------------------------------------------------------

void register_library_commands(Dispatcher& d) {
  // Every path a page names is a full path (platform/page_paths.h); the paths
  // answered go back as the page's texts of them.
  d.add("scan_downloads", Runs::blocking, [](Call& c) -> ojson {
    fs::path folder = c.path("folder");
    // Kept as the page's texts, since the scan compares them with texts; the skip list of
    // organize_downloads is turned into real paths instead.
    auto known = c.texts("known");
    return scan_downloads(folder.string(), known);
  });
  d.add("organize_downloads", Runs::blocking, [](Call& c) -> ojson {
    fs::path folder = c.path("folder");
    std::vector<std::string> skip;
    for (auto& t : c.texts("skip")) skip.push_back(platform::path_from_text(t).string());
    std::map<std::string, std::string> channels;
    if (auto v = c.opt_value("channels")) {
      if (!v->is_object()) c.bad_arg("channels", "invalid type: expected a map");
      // A channel whose name isn't text is dropped without failing the call.
      for (auto& [id, name] : v->items())
        if (name.is_string()) channels[id] = name.get<std::string>();
    }
    return organize_downloads(folder.string(), skip, channels);
  });
  d.add("files_size", Runs::blocking, [](Call& c) -> ojson { return files_size(texts_of(c.paths("paths"))); });
  d.add("find_moved_folder", Runs::blocking, [](Call& c) -> ojson {
    auto f = find_moved_folder(c.path("folder").string());
    return f ? ojson(platform::path_text(*f)) : ojson(nullptr);
  });
  d.add("media_info", Runs::blocking, [](Call& c) -> ojson { return media_info(texts_of(c.paths("paths"))); });
  d.add("media_label", Runs::blocking, [](Call& c) -> ojson {
    fs::path p = c.path("path");
    if (!is_video_extension(media_extension(p)) || !regular(p)) return "";
    // A failed probe answers an empty label here, not an error to the page.
    try {
      return media_label_of(p).second;
    } catch (const std::exception&) {
      return "";
    }
  });
  d.add("move_download", Runs::blocking, [](Call& c) -> ojson {
    fs::path path = c.path("path"), folder = c.path("folder");
    // Only from the download folder the file is in: without it nothing moves.
    auto old = c.opt_path("oldFolder");
    if (!old) throw CommandError(kOutsideDownloadFolder);
    return platform::path_text(move_download(path.string(), folder.string(), old->string()));
  });
  d.add("delete_download", Runs::blocking, [](Call& c) -> ojson {
    fs::path path = c.path("path");
    auto folder = c.opt_path("folder");
    // Only inside the download folder: without it nothing is deleted.
    std::optional<std::string> folder_text;
    if (folder) folder_text = folder->string();
    // Without forGood the file can only go to the trash, and a drive that has none gives an error.
    delete_download(path.string(), folder_text, c.opt_boolean("forGood").value_or(false));
    return nullptr;
  });
  // These touch a volume that may hang (a stalled mount): the blocking pool keeps the window alive.
  d.add("can_recycle", Runs::blocking, [](Call& c) -> ojson { return platform::can_recycle(c.path("path").string()); });
  d.add("disk_free", Runs::blocking, [](Call& c) -> ojson {
    auto f = disk_free(c.path("path").string());
    // null means the space can't be known, which the page can tell from a full disk's 0.
    return f ? ojson(*f) : ojson(nullptr);
  });
  // The one command here that runs on the main thread and not in the blocking pool.
  d.add("open_folder", Runs::main, [](Call& c) -> ojson {
    fs::path folder = c.path("folder");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      throw CommandError("The download folder isn't there. If it's on a drive, plug it in.");
    if (auto err = platform::show_folder(folder)) throw CommandError(*err);
    return nullptr;
  });
  d.add("save_missing_thumbnails", Runs::blocking,
        [](Call& c) -> ojson { return save_missing_thumbnails(c.path("folder").string()); });
  d.add("local_captions", Runs::blocking, [](Call& c) -> ojson { return local_captions(c.path("path").string()); });
  d.add("read_caption", Runs::blocking, [](Call& c) -> ojson { return read_caption(c.path("file").string()); });
}

}  // namespace qm::downloads
