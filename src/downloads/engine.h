// The download engine: the outside programs and their folder, a video's
// formats, starting, watching, pausing, freezing, resuming and cancelling
// downloads, and the download folder's index. Commands are registered by
// register_downloads_commands; the shell calls stop_all_downloads at quit.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/cookies_file.h"
#include "downloads/rules.h"

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

// ---- Configuration -------------------------------------------------------------
// The release host, read once from QM_GITHUB_BASE (default https://github.com):
// scheme and authority without a trailing "/". Tests point it at a fake.
const std::string& github_base();
std::string ytdlp_release_url();
std::string ytdlp_sums_url();
std::string ffmpeg_release_url();
std::string ffmpeg_sums_url();
inline constexpr const char* kYtdlpAsset = "yt-dlp_linux";
inline constexpr const char* kFfmpegAsset = "ffmpeg-master-latest-linux64-gpl.tar.xz";

// Where events go: every window (tests replace it).
using EventSink = std::function<void(const std::string& name, nlohmann::ordered_json payload)>;
void set_event_sink(EventSink sink);
void emit_event(const std::string& name, nlohmann::ordered_json payload);

// ---- Outside programs --------------------------------------------------------------
fs::path tools_folder();
// The download folder when the user has picked none: "quillmoor" in the Videos folder.
std::optional<fs::path> default_download_folder();
fs::path downloader_path();
fs::path ffmpeg_path();
fs::path ffprobe_path();
extern std::atomic<bool> update_checked;

// Answers an error sentence, or nothing when both programs are in place.
std::optional<std::string> setup_downloader();
// One file from address to destination, checked against the release's sums.
std::optional<std::string> fetch_tool(const std::string& url, const fs::path& dest, const std::string& label,
                                      const std::string& sums_url, const std::string& asset);
void update_downloader_once();
// "--js-runtimes" and "deno" or "node", when the program at hand knows the option.
std::vector<std::string> js_runtime_args();
nlohmann::ordered_json downloader_status();

// The cookies file of the signed-in session (empty while no session is signed
// in); the file goes when the answer is let go, after the child has ended.
account::CookiesFile write_cookies_file(const std::string& suffix);

// ---- Formats -------------------------------------------------------------------------
nlohmann::ordered_json get_formats(const std::string& video_id, const std::optional<std::string>& video_codec,
                                   const std::optional<std::string>& audio_codec, bool hdr);

// ---- Downloads -------------------------------------------------------------------------
struct StartArgs {
  std::string videoId;
  std::uint64_t height = 0;
  std::string folder;
  std::optional<std::string> videoCodec, audioCodec, channel;
  bool hdr = false;
  bool is_short = false;
};
// The yt-dlp arguments of a download (without the program).
std::vector<std::string> download_arguments(const StartArgs& a, const OutputTemplates& t,
                                            const std::optional<fs::path>& cookies,
                                            const std::optional<fs::path>& info_base);
std::uint32_t start_download(const StartArgs& a);
std::string pause_download(std::uint32_t id);
bool unfreeze_download(std::uint32_t id);
void cancel_download(std::uint32_t id);
void stop_all_downloads();

struct Partial {
  std::string root, folder;
  std::vector<std::string> stems, keep;
};
// Removes what a stopped download left in its folder (inside its root, links resolved).
void clean_partial_files(const Partial& p);
// The same for a Partial handed back by the page: its root must be a download folder
// the app knows and its folder inside it, else CommandError and nothing is touched.
void clean_partial_checked(const Partial& p);
void drop_half_made(const std::vector<ProgressTracker::Part>& parts, const std::vector<std::string>& keep,
                    std::string_view ext);
std::uint64_t largest_file_size(const std::vector<fs::path>& paths);

// ---- The index file -----------------------------------------------------------------------
// Throws CommandError on a failed write.
void write_download_index(const std::string& folder, const nlohmann::json& files);

void register_downloads_commands(Dispatcher& d);

}  // namespace qm::downloads
