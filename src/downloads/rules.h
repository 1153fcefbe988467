// The download engine's rules as plain functions: formats and labels, yt-dlp
// command-line pieces and output templates, folder and file names, the
// progress lines yt-dlp prints, the names of part files, error sentences,
// caption codes and the download folder's layout. Nothing here spawns a
// program or talks to the network; the few that look at the disk say so.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::downloads {

namespace fs = std::filesystem;

// ---- What yt-dlp's -J answer says (filled by the JSON reader) --------------

// A JSON number as it was written: whole numbers keep their sign class.
struct JsonNumber {
  enum class Kind { unsigned_int, signed_int, fraction } kind = Kind::fraction;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  double as_double() const;
};

struct FormatFacts {
  std::optional<std::string> format_id, ext, vcodec, acodec, dynamic_range;
  std::optional<std::uint64_t> width, height, filesize, filesize_approx;
  std::optional<double> fps, abr, tbr;
};

struct VideoFacts {
  std::optional<std::string> title;
  std::optional<JsonNumber> duration;
  std::vector<FormatFacts> formats;  // empty also when `formats` is missing or not an array
};

// Reads yt-dlp's description of one video; nothing when the text is not a JSON object.
std::optional<VideoFacts> read_video_facts(std::string_view json_text);

// ---- Formats of a video -----------------------------------------------------

struct Variant {
  std::uint64_t height = 0;
  std::uint64_t fps = 0;
  std::string label;
  std::uint64_t size = 0;
  std::string codec;
  bool hdr = false;
  bool operator==(const Variant&) const = default;
};

struct Formats {
  std::string title;
  std::vector<Variant> qualities;
  std::map<std::string, std::vector<Variant>> variants;  // "h264-aac" ...
  std::uint64_t audioSize = 0;
};

// "h264", "h265", "vp9hdr", "vp9", "av1", "vp8", or "" for none.
std::string codec_family(std::string_view vcodec);
// "H.264", "H.265", "VP9", "AV1", "VP8" or "".
std::string codec_display_name(std::string_view vcodec);
// 6 for the first preference of the wished codec down to 1; 0 when not listed.
int codec_rank(std::string_view family, std::string_view wished_video_codec);
bool is_hdr_range(std::string_view dynamic_range);

Formats parse_formats(const VideoFacts& video, std::string_view video_codec, std::string_view audio_codec, bool hdr);
// parse_formats for the wished pair, with `variants` filled for all six pairs.
Formats formats_answer(const VideoFacts& video, std::string_view video_codec, std::string_view audio_codec, bool hdr);
std::string variant_label(std::uint64_t height, std::uint64_t fps, bool hdr, std::uint64_t size);
std::string size_label(std::uint64_t bytes);
nlohmann::ordered_json formats_json(const Formats& f);

// ---- Starting a download ------------------------------------------------------

struct CodecKeys {
  std::string video;  // "h264", "vp9", "av1"
  std::string audio;  // "aac", "opus"
};
CodecKeys codec_keys(const std::optional<std::string>& video_codec, const std::optional<std::string>& audio_codec);
std::string format_sort(std::uint64_t height, const CodecKeys& keys, bool hdr);

// Every "%" doubled: yt-dlp reads "%" as the start of a field.
std::string escape_percent(std::string_view text);
// A literal piece of an output template: "%" doubled, and "$" and "~" (which
// yt-dlp would expand as a variable or a home folder) written as a field
// that never exists with that character as its default.
std::string template_literal(std::string_view text);

std::string channel_folder_name(std::string_view name, std::size_t byte_budget);
std::string title_folder_name(std::string_view title);
std::size_t utf16_length(std::string_view utf8);
// Cuts to at most max_bytes of UTF-8, backing off to the start of a character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

struct Budgets {
  std::size_t room = 0, channel = 0, title = 0;
};
Budgets template_budgets(std::size_t folder_utf16_length);

struct OutputTemplates {
  std::string file;
  std::string picture;
};
// existing_copy: the oldest copy of this video already in the folder, if any.
OutputTemplates output_templates_for(const fs::path& folder, std::uint64_t height,
                                     const std::optional<std::string>& channel, bool hdr, bool is_short,
                                     const std::optional<fs::path>& existing_copy);
// As above, looking for an existing copy in the folder (find_downloads, depth 3).
OutputTemplates output_templates(const fs::path& folder, std::string_view video_id, std::uint64_t height,
                                 const std::optional<std::string>& channel, bool hdr, bool is_short);

// The title cleaning, as (pattern, replacement) pairs in order.
const std::vector<std::pair<std::string, std::string>>& title_cleaning();
inline constexpr const char* kProgressTemplate =
    "download:QMP %(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s|"
    "%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|"
    "%(progress.filename)j";

// ---- What yt-dlp prints while it downloads -----------------------------------

struct ProgressLine {
  double percent = 0;
  std::string speed, eta;
  std::optional<double> done, total;
  std::string file;  // through json_text_or_raw
};
// The rest of a "QMP " line (after the marker).
ProgressLine parse_progress_line(std::string_view rest);
std::string json_text_or_raw(std::string_view text);
// A decimal number, trimmed; nothing when it is not one or not finite.
std::optional<double> read_number(std::string_view text);
std::string trim(std::string_view text);

fs::path final_path_of_part(const fs::path& part, std::string_view ext);
// The finished file with "temp." before its extension.
fs::path half_made_path(const fs::path& finished, std::string_view ext);
std::string downloader_error_text(std::string_view error_output);

// What the worker learns from the progress lines of one download.
class ProgressTracker {
 public:
  struct Part {
    fs::path path;
    double size = 0;
  };
  struct Step {
    bool progress = false;       // send download-progress
    bool final_step = false;     // the final file is being made from here on
    std::uint32_t part = 1;
    ProgressLine line;
  };
  // is_file: whether a path is an existing regular file (the worker's disk check).
  ProgressTracker(bool video, fs::path root, std::function<bool(const fs::path&)> is_file);
  // One output line, already read as text and trimmed.
  Step feed(std::string_view line);

  std::uint32_t part() const { return part_; }
  std::uint32_t parts() const { return parts_; }
  double duration() const { return duration_; }
  const std::optional<std::string>& finished_path() const { return finished_; }
  const std::vector<Part>& part_list() const { return parts_seen_; }
  std::string ext() const { return video_ ? "mp4" : "mp3"; }
  // The Partial: root, folder, stems, keep.
  const fs::path& root() const { return root_; }
  const std::string& folder() const { return folder_; }
  const std::vector<std::string>& stems() const { return stems_; }
  const std::vector<std::string>& keep() const { return keep_; }
  nlohmann::ordered_json partial_json() const;
  bool final_started() const { return final_started_; }
  // The final step's files and the size it should reach.
  fs::path finished_file() const;
  double expected_size() const;

 private:
  bool video_;
  fs::path root_;
  std::function<bool(const fs::path&)> is_file_;
  std::uint32_t part_ = 1, parts_;
  double previous_percent_ = 0, duration_ = 0;
  std::optional<std::string> finished_;
  std::vector<Part> parts_seen_;
  std::string folder_;
  std::vector<std::string> stems_, keep_;
  bool final_started_ = false;
};

// The stage percent (0..99) of a final file of `size` bytes out of `expected`.
std::optional<int> stage_percent(double size, double expected);

// ---- Captions -----------------------------------------------------------------

struct CaptionFacts {
  std::vector<std::string> subtitles;           // keys in file order
  std::vector<std::string> automatic_captions;  // keys in file order
  std::optional<std::string> language;
};
std::optional<CaptionFacts> read_caption_facts(std::string_view json_text);
std::vector<std::string> caption_codes(const CaptionFacts& facts);

// ---- Outside programs -----------------------------------------------------------

// "deno", else "node", found as a regular file in one of PATH's folders (split at ":").
std::optional<std::string> js_runtime_in_path(const char* path_env,
                                              const std::function<bool(const fs::path&)>& is_file);
// Whether a yt-dlp --help text lists the option.
bool help_lists_option(std::string_view help, std::string_view option);
// The self-update is due when now is at or after the file's time and more than 7 days later.
bool update_due(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now);
// Content-Length as the total: optional "+", decimal digits, within 64 bits; else 0.
std::uint64_t parse_content_length(std::string_view text);
// The SHA-256 (lower-case hex) listed for a file name in a sums file ("<hex>  <name>" or "<hex> *<name>").
std::optional<std::string> checksum_for(std::string_view sums, std::string_view name);
// Whether an archive entry's name can be unpacked inside the target: relative, no "..".
bool safe_entry_name(std::string_view name);

// ---- Clean-up inside the download folder ------------------------------------------

// True when root is absolute and folder lies inside it (or is it), comparing
// lexically normalised components.
bool inside_root(const fs::path& root, const fs::path& folder);
// A stem that may select files: not empty, no "/".
bool usable_stem(std::string_view stem);

// ---- The download folder's layout ----------------------------------------------------

inline constexpr const char* kIndexFileName = ".quillmoor.json";
inline constexpr const char* kIndexAbout =
    "Quillmoor's notes on the downloads in this folder (channel, quality and so on), so they show on any PC.";

std::string strip_quality_suffix(std::string_view stem);
struct DownloadName {
  std::string title;
  std::string id;
};
std::optional<DownloadName> parse_download_name(std::string_view stem);
bool is_video_id11(std::string_view id);
std::string media_extension(const fs::path& path);
bool is_media_extension(std::string_view ext);
bool is_downloaded_media(const fs::path& path);
std::optional<std::string> video_id_of_file(const fs::path& path);
fs::path thumbnail_path(const fs::path& media);
// A caption file's name, "<stem>.<code>.vtt", split into its stem and its language code
// (one part, no dots); nothing for any other name.
std::optional<std::pair<std::string, std::string>> caption_name_parts(std::string_view name);
// Looks at the disk: the folder's caption files of the media file, sorted by code then path.
std::vector<std::pair<std::string, fs::path>> caption_files(const fs::path& media);
// Looks at the disk.
bool has_other_copy(const fs::path& media);
// Looks at the disk: every entry that is no folder in folder and up to depth folders down,
// in listing order, links never followed.
void walk_files(const fs::path& folder, int depth, const std::function<void(const fs::path&)>& each);
// Looks at the disk: downloads in folder and up to depth folders down, in listing order.
std::vector<fs::path> find_downloads(const fs::path& folder, int depth);
// Looks at the disk: the path with the smallest modification time (unreadable first).
std::optional<fs::path> oldest_copy(const std::vector<fs::path>& paths);
// Exact text after dropping trailing "/"; also the same device and inode when both exist.
bool same_folder(const fs::path& a, const fs::path& b);
// The `files` object of the folder's index file, or null.
nlohmann::json read_download_index(const fs::path& folder);
// The index file's whole text for a `files` object.
std::string index_text(const nlohmann::json& files);

}  // namespace qm::downloads
