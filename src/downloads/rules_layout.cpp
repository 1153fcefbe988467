// The download folder's layout: names read back into titles and ids,
// sidecars, the depth-limited walk and the index file.
#include <sys/stat.h>

#include <algorithm>

#include "downloads/rules.h"
#include "platform/files.h"
#include "platform/json_read.h"

namespace qm::downloads {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '-' || c == '_';
}

std::string stem_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// "T [abcdefghijk] 1080p HDR" becomes "T [abcdefghijk]". When the part before " HDR" doesn't end
// in a quality, the whole stem comes back, " HDR" included.
std::string strip_quality_suffix(std::string_view stem) {
  std::string_view rest = stem;
  if (rest.size() > 3 && rest.size() >= 4 && rest.substr(rest.size() - 4) == " HDR") rest.remove_suffix(4);
  auto sp = rest.rfind(' ');
  // The space must directly follow "]", so a title that merely ends in " 720p" keeps its ending.
  if (sp == std::string_view::npos || sp == 0 || rest[sp - 1] != ']') return std::string(stem);
  std::string_view q = rest.substr(sp + 1);
  if (q.size() < 3 || q.size() > 5 || q.back() != 'p') return std::string(stem);
  std::string_view digits = q.substr(0, q.size() - 1);
  if (!std::all_of(digits.begin(), digits.end(), digit)) return std::string(stem);
  return std::string(rest.substr(0, sp));
}

bool is_video_id11(std::string_view id) { return id.size() == 11 && std::all_of(id.begin(), id.end(), id_char); }

std::optional<DownloadName> parse_download_name(std::string_view stem) {
  std::string s = strip_quality_suffix(stem);
  if (s.empty() || s.back() != ']') return std::nullopt;
  s.pop_back();
  // The last " [" is taken, so brackets in the title survive: "A [b] [abcdefghijk]" gives the
  // title "A [b]".
  auto open = s.rfind(" [");
  if (open == std::string::npos) return std::nullopt;
  std::string id = s.substr(open + 2);
  if (!is_video_id11(id)) return std::nullopt;
  return DownloadName{s.substr(0, open), id};
}

std::string media_extension(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

bool is_media_extension(std::string_view e) {
  return e == "mp4" || e == "webm" || e == "mkv" || e == "mov" || e == "m4v" || e == "m4a" || e == "mp3" ||
         e == "opus" || e == "ogg";
}

bool is_downloaded_media(const fs::path& path) {
  return is_media_extension(media_extension(path)) && parse_download_name(stem_of(path)).has_value();
}

std::optional<std::string> video_id_of_file(const fs::path& path) {
  auto n = parse_download_name(stem_of(path));
  if (!n) return std::nullopt;
  return n->id;
}

// The quality is dropped, so "T [abcdefghijk] 720p.mp4" and "T [abcdefghijk] 1080p.mp4" share one
// picture. has_other_copy relies on this to recognise copies.
fs::path thumbnail_path(const fs::path& media) {
  return media.parent_path() / (strip_quality_suffix(stem_of(media)) + ".jpg");
}

std::optional<std::pair<std::string, std::string>> caption_name_parts(std::string_view name) {
  constexpr std::string_view tail = ".vtt";
  if (name.size() <= tail.size() || name.substr(name.size() - tail.size()) != tail) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - tail.size());
  auto dot = rest.rfind('.');
  // Refuses a name with no code ("T.vtt"), an empty stem (".en.vtt") and an empty code ("T..vtt").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  return std::pair<std::string, std::string>(rest.substr(0, dot), rest.substr(dot + 1));
}

// The stem is compared whole, quality included, so unlike the picture a caption file belongs to
// one quality only. A folder that can't be read gives an empty list, and an error midway keeps
// what was found so far.
std::vector<std::pair<std::string, fs::path>> caption_files(const fs::path& media) {
  std::vector<std::pair<std::string, fs::path>> out;
  fs::path dir = media.parent_path();
  if (dir.empty()) return out;
  std::string stem = stem_of(media);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto parts = caption_name_parts(it->path().filename().string());
    if (parts && parts->first == stem) out.emplace_back(parts->second, it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Another copy is a different media file in the same folder whose picture path is the same. A
// folder that can't be listed answers false, just like one with no copy.
bool has_other_copy(const fs::path& media) {
  fs::path dir = media.parent_path();
  if (dir.empty()) return false;
  fs::path pic = thumbnail_path(media);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == media || !is_downloaded_media(p) || thumbnail_path(p) != pic) continue;
    std::error_code fec;
    if (fs::is_regular_file(p, fec)) return true;
  }
  return false;
}

void walk_files(const fs::path& folder, int depth, const std::function<void(const fs::path&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    // symlink_status describes the link itself, so a link to a folder is handed to each and not
    // entered; links can't lead the walk in circles or out of the folder.
    auto st = it->symlink_status(fec);
    if (fec) continue;
    if (fs::is_directory(st)) {
      if (depth > 0) walk_files(it->path(), depth - 1, each);
      continue;
    }
    each(it->path());
  }
}

std::vector<fs::path> find_downloads(const fs::path& folder, int depth) {
  std::vector<fs::path> out;
  walk_files(folder, depth, [&](const fs::path& p) {
    std::error_code ec;
    // is_regular_file does follow links, so a link to a media file counts as a download, while a
    // link to a folder with a media name is dropped.
    if (is_downloaded_media(p) && fs::is_regular_file(p, ec)) out.push_back(p);
  });
  return out;
}

std::optional<fs::path> oldest_copy(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  std::optional<fs::file_time_type> best_time;
  // A set best with an empty best_time means an unreadable file was chosen, and nothing later can
  // replace it. Between equal times the strict comparison keeps the earlier path.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    auto t = fs::last_write_time(paths[i], ec);
    if (ec) {
      // Unreadable counts as older than any time; the first of those wins.
      if (!best || best_time) {
        best = i;
        best_time.reset();
      }
      continue;
    }
    if (!best || (best_time && t < *best_time)) {
      best = i;
      best_time = t;
    }
  }
  return paths[*best];
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto text = [](const fs::path& p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  // Equal text is enough even when the folder doesn't exist. Otherwise stat follows links, so a
  // link and its target count as the same folder.
  if (text(a) == text(b)) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An absent, unreadable or damaged index and one without a files object all give null, so callers
// can't tell them apart. An empty files object is still an object, which is enough for
// known_download_root to accept the folder.
nlohmann::json read_download_index(const fs::path& folder) {
  auto text = platform::read_file(folder / kIndexFileName);
  if (!text) return nullptr;
  // A file nested deeper than any index reads as damaged; what is read is moved out, never copied.
  nlohmann::json v = platform::read_json(*text);
  if (v.is_discarded() || !v.is_object()) return nullptr;
  auto it = v.find("files");
  if (it == v.end() || !it->is_object()) return nullptr;
  return std::move(*it);
}

std::string index_text(const nlohmann::json& files) {
  nlohmann::json doc = nlohmann::json::object();
  doc["about"] = kIndexAbout;
  doc["files"] = files;
  doc["version"] = 1;
  // File names may hold bytes that aren't valid UTF-8. With the default handler dump would throw
  // on them; here they are written as the replacement character.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace qm::downloads
