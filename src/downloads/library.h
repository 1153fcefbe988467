// The local library: scanning the download folder, media facts by ffprobe,
// moving and deleting downloads with their sidecars, missing pictures, and
// the captions beside downloaded files.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

namespace fs = std::filesystem;

// ---- Plain rules -----------------------------------------------------------------
// (shorter side, label) from ffprobe's stream JSON: (none, "Audio") without a
// picture stream, (none, "") when the text is not JSON... see media_label_of.
std::pair<std::optional<std::uint64_t>, std::string> media_label_from_probe(std::string_view json_text);
// "30000/1001" → 30; "0/0" → 0; not num/den → 0.
std::uint64_t frame_rate_of(std::string_view avg_frame_rate);
// ffprobe's "format=duration" answer as seconds (0 unless finite and above 0).
double seconds_from_probe(std::string_view out);
// Text starting with ASCII digits then "p" ("1080p60 HDR").
bool is_height_label(std::string_view label);
// Milliseconds since 1970 of a time in seconds and nanoseconds; 0 before 1970.
std::uint64_t modified_ms(std::int64_t seconds, long nanoseconds);

// ---- Operations -----------------------------------------------------------------------
nlohmann::ordered_json scan_downloads(const std::string& folder, const std::vector<std::string>& known);
std::uint64_t files_size(const std::vector<std::string>& paths);
std::optional<std::string> find_moved_folder(const std::string& folder);
// Free bytes on the path's volume (nearest existing folder); nothing when the volume is absent.
std::optional<std::uint64_t> disk_free(const std::string& path);
std::pair<std::optional<std::uint64_t>, std::string> media_label_of(const fs::path& path);
nlohmann::ordered_json media_info(const std::vector<std::string>& paths);

// Throws CommandError "Couldn't move “{name}” to the Trash: {reason}".
void recycle_file(const fs::path& path);
void remove_emptied_folders(const fs::path& start, const std::optional<fs::path>& root);
// Both act only on a downloaded video (a video id in its name) inside the download folder
// it comes from (old_folder, folder), links resolved; anything else answers
// kOutsideDownloadFolder.
std::string move_download(const std::string& path, const std::string& folder, const std::string& old_folder);
// To the trash; with for_good (the user agreed that a drive without a trash deletes
// for good) the download's own files go for good there, only inside `folder`.
void delete_download(const std::string& path, const std::optional<std::string>& folder, bool for_good = false);
std::uint64_t save_missing_thumbnails(const std::string& folder);
nlohmann::ordered_json local_captions(const std::string& path);
std::string read_caption(const std::string& file);

// The move list [[from, to], ...] of the media files it moved.
nlohmann::ordered_json organize_downloads(const std::string& folder, const std::vector<std::string>& skip,
                                          const std::map<std::string, std::string>& channels);

// What a killed run may leave: "<file>.moving" beside a move's destination (the
// file a download, its picture or one of its caption files), and in the
// runtime folder a download's "quillmoor-info-<pid>-<id>.info.json".
bool is_moving_leftover_name(std::string_view name);
bool is_info_leftover_name(std::string_view name);
// Removes the index's stale temporary files in the download folder and the
// ".moving" files down to three folders below it made before run_start
// (regular files only, links never followed).
void sweep_download_folder(const fs::path& folder, const timespec& run_start);
// Removes the info files made before run_start in the runtime folder.
void sweep_runtime_folder(const fs::path& dir, const timespec& run_start);

void register_library_commands(Dispatcher& d);

}  // namespace qm::downloads
