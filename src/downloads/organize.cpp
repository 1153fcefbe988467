// Organizing the download folder towards the current layout, never overwriting anything.
#include <algorithm>
#include <map>
#include <set>

#include "core/dispatcher.h"
#include "downloads/library.h"
#include "downloads/rules.h"
#include "platform/file_ops.h"
#include "platform/page_paths.h"
#include "platform/trash.h"

namespace qm::downloads {
namespace {

// Follows symlinks, and an error counts as not regular.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
// Looks at the entry itself, so a dangling symlink also counts as taken and isn't used as a
// target.
bool exists_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}
// A symlink to a folder is not a real folder here, which keeps the passes below from moving files
// out of linked places.
bool real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}
// Takes a snapshot, so the callers can rename and remove entries while they loop. An unreadable
// folder gives an empty list, and an error midway gives what was read so far. Entries may be gone
// by the time they are used, hence the repeated regular() checks.
std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}
std::string stem_of(const fs::path& p) {
  std::string n = p.filename().string();
  auto dot = n.rfind('.');
  return dot == std::string::npos ? n : n.substr(0, dot);
}
// Changes ASCII letters and leaves the bytes of other UTF-8 characters alone.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
// Tells names of downloads still in progress, whatever their case: "a.mp4.part", "a.ytdl" and
// "a.temp.mp4" all match.
bool unfinished(const std::string& name) {
  std::string l = lower(name);
  auto ends = [&](const char* e) {
    std::string x(e);
    return l.size() >= x.size() && l.compare(l.size() - x.size(), x.size(), x) == 0;
  };
  return ends(".part") || ends(".ytdl") || l.find(".temp.") != std::string::npos;
}
// Cuts a name to its first (characters - 4) characters, as a title folder name.
std::string shorten(const std::string& name) {
  std::size_t chars = 0;
  // UTF-8 continuation bytes have 10 as their top bits, so counting the other bytes counts
  // characters.
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  std::size_t keep = chars > 4 ? chars - 4 : 0, seen = 0, i = 0;
  for (; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the kept ones, so no character is cut in
      // half. A name of 13 characters keeps its first 9.
      if (seen == keep) break;
      ++seen;
    }
  }
  return title_folder_name(name.substr(0, i));
}
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// caption_files of every file of a folder from one listing of it ("<stem>.<code>.vtt", the
// code without a dot): a top folder of thousands of loose files is read once, not once a file.
std::map<std::string, std::vector<std::pair<std::string, fs::path>>> captions_by_stem(
    const std::vector<fs::path>& entries) {
  std::map<std::string, std::vector<std::pair<std::string, fs::path>>> out;
  for (auto& e : entries)
    if (auto parts = caption_name_parts(e.filename().string())) out[parts->first].emplace_back(parts->second, e);
  // Sorted by code and then path, so captions are moved in the same order whatever order the
  // folder was listed in.
  for (auto& [stem, caps] : out) std::sort(caps.begin(), caps.end());
  return out;
}

// Holds the settings and the growing list of moves for one run of organize_downloads. Each pass
// reads the folder afresh and so sees what the passes before it moved.
struct Organizer {
  fs::path root;
  // Full paths that must stay where they are, compared as exact text.
  std::set<std::string> skip;
  // Channel name by video id.
  std::map<std::string, std::string> channels;
  std::size_t channel_budget;
  // Pairs of old and new path in the order the moves happened. Captions and pictures are moved
  // without an entry.
  nlohmann::ordered_json moves = nlohmann::ordered_json::array();

  bool skipped(const fs::path& p) const { return skip.count(p.string()) > 0; }
  void record(const fs::path& from, const fs::path& to) {
    moves.push_back({platform::path_text(from), platform::path_text(to)});
  }

  // The captions of a moved file follow it under its new stem, never over a file.
  void move_captions(const std::vector<std::pair<std::string, fs::path>>& caps, const fs::path& to) {
    std::string stem = stem_of(to);
    for (auto& [code, file] : caps) {
      fs::path dest = to.parent_path() / (stem + "." + code + ".vtt");
      // A failed rename is ignored: the media has already moved, and the caption just stays
      // behind.
      if (!exists_nofollow(dest)) (void)platform::rename_no_replace(file, dest);
    }
  }

  // Moves media lying directly in the root to "<title>/<stem>.<ext>". Names that
  // parse_download_name can't read stay put.
  void loose_files() {
    const auto entries = listing(root);
    const auto captions = captions_by_stem(entries);
    for (auto& p : entries) {
      if (!regular(p) || !is_downloaded_media(p) || skipped(p)) continue;
      auto name = parse_download_name(stem_of(p));
      if (!name) continue;
      std::string ext = media_extension(p);
      std::string folder = title_folder_name(name->title);
      std::string stem = stem_of(p);
      auto target = [&] { return root / folder / (stem + "." + ext); };
      // Brings the path down to 240 UTF-16 units in steps. The file name first becomes "<folder>
      // [<id>]"; if that is still too long the folder loses four characters and the loop tries
      // again. A folder under 13 characters isn't cut further, and the file is then left alone
      // below.
      while (utf16_length(target().string()) > 240) {
        stem = folder + " [" + name->id + "]";
        if (utf16_length(target().string()) <= 240) break;
        if (char_count(folder) < 13) break;
        folder = shorten(folder);
      }
      fs::path to = target();
      if (utf16_length(to.string()) > 240 || exists_nofollow(to)) continue;
      std::error_code ec;
      fs::create_directories(to.parent_path(), ec);
      if (ec) continue;
      std::vector<std::pair<std::string, fs::path>> caps;
      // The caption map was built before the loop, so two files with one stem, such as an mp4 and
      // an m4a, find the same captions. The first to move takes them.
      if (auto c = captions.find(stem_of(p)); c != captions.end())
        for (auto& cap : c->second)
          if (regular(cap.second)) caps.push_back(cap);  // not taken along by an earlier file
      // rename_no_replace gives a true value on failure. The media goes first, so when it can't
      // move its picture and captions stay beside it.
      if (platform::rename_no_replace(p, to)) continue;
      fs::path old_pic = thumbnail_path(p), new_pic = thumbnail_path(to);
      if (regular(old_pic) && !exists_nofollow(new_pic)) (void)platform::rename_no_replace(old_pic, new_pic);
      move_captions(caps, to);
      record(p, to);
    }
  }

  // Moves title folders from the root into their channel's folder. The first media file listed
  // decides the video id, and with it the channel, for the whole folder.
  void title_folders() {
    for (auto& dir : listing(root)) {
      if (!real_dir(dir)) continue;
      auto entries = listing(dir);
      std::vector<fs::path> media;
      for (auto& e : entries)
        if (regular(e) && is_downloaded_media(e)) media.push_back(e);
      if (media.empty()) continue;
      auto id = video_id_of_file(media[0]);
      auto it = id ? channels.find(*id) : channels.end();
      if (it == channels.end() || trim(it->second).empty()) continue;
      // One skipped file holds back the whole folder, since the usual move renames the folder
      // itself.
      if (std::any_of(media.begin(), media.end(), [&](const fs::path& m) { return skipped(m); })) continue;
      if (std::any_of(entries.begin(), entries.end(),
                      [](const fs::path& e) { return unfinished(e.filename().string()); }))
        continue;
      fs::path channel = root / channel_folder_name(it->second, channel_budget);
      // The folder may already be the channel's own, with media lying loose in it; it must not be
      // moved into itself.
      if (same_folder(channel, dir)) continue;
      std::size_t longest = 0;
      for (auto& e : entries) longest = std::max(longest, utf16_length(e.filename().string()));
      std::string n = dir.filename().string();
      // Measures the longest file name the folder would hold, with 1 for the separator: a folder
      // path of 150 units takes names of up to 99.
      auto fits = [&] { return utf16_length((channel / n).string()) + 1 + longest <= 250; };
      while (!fits() && char_count(n) >= 13) n = shorten(n);
      if (!fits()) continue;
      std::error_code ec;
      fs::create_directories(channel, ec);
      if (ec) continue;
      fs::path dest = channel / n;
      if (!exists_nofollow(dest)) {
        if (platform::rename_no_replace(dir, dest)) {
          // The channel folder may have been created just above, so it is cleared away if the
          // failed move left it empty.
          remove_emptied_folders(channel, root);
          continue;
        }
        // The entries were listed before the rename, so they still give the old paths to record.
        for (auto& e : entries)
          if (is_downloaded_media(e)) record(e, dest / e.filename());
        continue;
      }
      // The target folder exists, so the two are merged file by file. A file whose name is taken
      // stays in the old folder, which is then removed just if it ended up empty.
      for (auto& e : entries) {
        fs::path to = dest / e.filename();
        if (exists_nofollow(to) || !regular(e)) continue;
        if (!platform::rename_no_replace(e, to) && is_downloaded_media(e)) record(e, to);
      }
      remove_emptied_folders(dir, root);
    }
  }

  // Moves files from "<channel>/Audio/<title>" to "<channel>/Videos/<title>", keeping their names.
  // When the name is taken, media stays where it is, but a picture that already has its
  // counterpart there goes to the trash.
  void audio_folders() {
    for (auto& c : listing(root)) {
      if (!real_dir(c) || !real_dir(c / "Audio")) continue;
      for (auto& t : listing(c / "Audio")) {
        if (!real_dir(t)) continue;
        fs::path dest_dir = c / "Videos" / t.filename();
        for (auto& f : listing(t)) {
          if (!regular(f) || skipped(f) || unfinished(f.filename().string())) continue;
          fs::path to = dest_dir / f.filename();
          if (!exists_nofollow(to)) {
            std::error_code ec;
            fs::create_directories(dest_dir, ec);
            // Captions are looked up before the rename, while f is still at its old path. Those
            // the listing reaches first move as ordinary files; those taken along here fail the
            // regular() check when their turn comes.
            auto caps = is_downloaded_media(f) ? caption_files(f) : decltype(caption_files(f)){};
            if (!ec && !platform::rename_no_replace(f, to) && is_downloaded_media(to)) {
              move_captions(caps, to);
              record(f, to);
            }
          } else if (!is_downloaded_media(f) && thumbnail_path(to) == to) {
            (void)platform::recycle_file(f);
          }
        }
        remove_emptied_folders(t, root);
      }
    }
  }

  // Gathers files of the same video, by id, next to the oldest copy. They take its base name and
  // keep their own quality suffix, so different versions end up side by side.
  void copies() {
    std::map<std::string, std::vector<fs::path>> groups;
    for (auto& p : find_downloads(root, 3))
      if (auto id = video_id_of_file(p)) groups[*id].push_back(p);
    for (auto& [id, paths] : groups) {
      if (paths.size() < 2) continue;
      fs::path keeper = *oldest_copy(paths);
      std::string base = strip_quality_suffix(stem_of(keeper));
      fs::path kdir = keeper.parent_path(), kpic = thumbnail_path(keeper);
      for (auto& p : paths) {
        if (p == keeper) continue;
        std::string pbase = strip_quality_suffix(stem_of(p));
        // Already beside the keeper under the same base name.
        if (pbase == base && same_folder(p.parent_path(), kdir)) continue;
        if (skipped(p)) continue;
        // The part that strip_quality_suffix cut off: if 20 bytes of a 26-byte stem remain, the
        // last 6 are the suffix.
        std::string suffix = stem_of(p).substr(pbase.size());
        fs::path to = kdir / (base + suffix + "." + media_extension(p));
        if (exists_nofollow(to) || utf16_length(to.string()) > 255) continue;
        auto caps = caption_files(p);
        if (platform::rename_no_replace(p, to)) continue;
        move_captions(caps, to);
        record(p, to);
        fs::path old_pic = thumbnail_path(p);
        if (regular(old_pic) && old_pic != kpic) {
          // The picture may serve several copies. The paths are the old ones, so copies moved
          // earlier in this loop no longer count as users.
          bool used = std::any_of(paths.begin(), paths.end(), [&](const fs::path& q) {
            return q != p && regular(q) && thumbnail_path(q) == old_pic;
          });
          if (!used) {
            // The keeper's own picture wins and the spare goes to the trash; without one, the
            // spare becomes the keeper's.
            if (regular(kpic)) (void)platform::recycle_file(old_pic);
            else (void)platform::rename_no_replace(old_pic, kpic);
          }
        }
        remove_emptied_folders(p.parent_path(), root);
      }
    }
  }
};

}  // namespace

// The order of the passes matters: loose files get title folders first, which the next pass can
// put under a channel. One file may thus appear in the result more than once, so its entries must
// be applied in order. A folder that doesn't exist gives an empty list.
nlohmann::ordered_json organize_downloads(const std::string& folder, const std::vector<std::string>& skip,
                                          const std::map<std::string, std::string>& channels) {
  Organizer o;
  o.root = fs::path(folder);
  o.skip = std::set<std::string>(skip.begin(), skip.end());
  o.channels = channels;
  o.channel_budget = template_budgets(utf16_length(folder)).channel;
  std::error_code ec;
  if (!fs::is_directory(o.root, ec)) return o.moves;
  o.loose_files();
  o.title_folders();
  o.audio_folders();
  o.copies();
  return o.moves;
}

}  // namespace qm::downloads
