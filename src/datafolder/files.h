// The data-folder files: data-folder.json (which folder is in use), the two
// copies of the page's store (app-data.json here and in the data folder) and
// the copies of the followed-channel list, each written whole in one step.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/invocation.h"

namespace qm {

inline constexpr const char* kStampKey = "qm-saved-at";
// Keys that stay with each computer: never copied out, never removed by a restore.
inline constexpr const char* kPerComputerKeys[] = {"pip-state", "mini-pos", "systemLight"};
inline constexpr const char* kAppDataFile = "app-data.json";
inline constexpr const char* kDataFolderFile = "data-folder.json";
inline constexpr const char* kChannelsFile = "channels.json";
inline constexpr const char* kSourcesFile = "sources.json";
inline constexpr const char* kDataFolderAbout =
    "Where Quillmoor keeps your data on this PC (Settings \u2192 Your data).";
inline constexpr const char* kAppDataAbout =
    "Quillmoor's data: your settings, playlists, download list and so on (the channels you follow are in "
    "channels.json). Choose this folder in Settings \u2192 Your data on any PC to use it there.";

bool is_per_computer_key(std::string_view key);

// Two spaces per level, one member per line, keys in byte order, no trailing
// newline; only the quotation mark, the backslash and control characters are
// escaped; text that is not UTF-8 becomes U+FFFD.
std::string pretty_json(const json& value);
// One line, no spaces, keys in byte order.
std::string compact_json(const json& value);

// JSON text with what no JSON reader takes mended: bytes that are not UTF-8, and
// \u escapes of lone surrogates, become U+FFFD; everything else stays as it was.
// *changed tells whether anything was mended.
std::string mend_json_text(std::string_view text, bool* changed);

// What the user is told about the copies at the next look (data_folder_status):
// a file read with some of its text replaced ("mended"), a file that could not be
// read and was kept aside under another name ("setAside").
void note_data_notice(const char* kind, const std::filesystem::path& file,
                      const std::optional<std::filesystem::path>& aside = std::nullopt);
// The notices so far, in order, each once; the list is empty afterwards.
json take_data_notices();
// A file that does not read as its kind, renamed to "<name>.bad-<unix seconds>"
// (noted for the user). Nothing, or the system's words.
std::optional<std::string> keep_aside(const std::filesystem::path& file);

// The whole file or its old content, never a mix. Nothing, or the system's words.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The folder named by data-folder.json, or none (missing, not JSON, no non-empty "folder").
std::optional<std::filesystem::path> read_data_folder_file(const std::filesystem::path& app_data);
// With a folder: creates app_data and writes data-folder.json. With none:
// removes it (a missing file counts as removed). A file there that does not
// read is first kept aside as data-folder.json.bad-<unix seconds>.
std::optional<std::string> write_data_folder_file(const std::filesystem::path& app_data,
                                                  const std::optional<std::filesystem::path>& folder);

// The "storage" object of folder/app-data.json when every value is a string; else none.
std::optional<json> read_app_data(const std::filesystem::path& folder);
// read_app_data at a start or a recovery: a copy there that does not read is kept
// aside at once (it would be at the next write), so the user hears of it now.
std::optional<json> read_app_data_or_set_aside(const std::filesystem::path& folder);
// The file's text for storage at saved_ms (non-string values and per-computer keys left out).
std::string app_data_text(const json& storage, std::uint64_t saved_ms);
// Writes folder/app-data.json (the folder must exist); a file there that does
// not read is kept aside first. Nothing, or "Couldn't save your data in {}: {}".
std::optional<std::string> write_app_data(const std::filesystem::path& folder, const json& storage);

// The stamp's number: decimal digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_stamp(std::string_view text);
// The stamp a storage object carries, when it reads.
std::optional<std::uint64_t> stamp_of(const json& storage);

struct SaveOutcome {
  bool written = false;              // false: the guard left the copy alone
  std::optional<std::string> error;  // the message of write_app_data
};
// The guard in front of write_app_data: with base 0 a copy stamped above 0 is
// left alone. Per target, a store stamped lower than the last one written
// there in this run is not written (a later save overtook it) and counts as written.
SaveOutcome save_app_data_to(const std::filesystem::path& folder, const json& storage, std::uint64_t base);

// The data folder's channels.json over this computer's sources.json, when it
// holds a JSON array; silent otherwise.
void copy_channels_to_sources(const std::filesystem::path& data_folder, const std::filesystem::path& app_data);

// How wait_for_folder pauses between looks (tests count instead of sleeping).
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds ms);
inline constexpr int kFolderLooks = 16;
inline constexpr std::chrono::milliseconds kFolderLookInterval{200};
// True when the folder is there (its drive mounted), allowing a drive up to 3 s.
bool wait_for_folder(const std::filesystem::path& folder, const Pause& pause = sleep_pause);

// Whether two folder paths name the same folder (see platform::same_path).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qm
