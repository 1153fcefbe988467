// Screenshots: a picture the page sends (PNG bytes) or a frame grabbed from a
// downloaded file with ffmpeg, saved under a name made from the video's title
// and the playback time in the screenshot folder.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

namespace fs = std::filesystem;

// The title as a file name: no control or reserved characters, single spaces,
// at most 120 characters, no trailing dots or spaces; "Screenshot" when empty.
std::string screenshot_title(std::string_view title);
// "0m07s", "12m30s", "1h02m05s"; negative or not a number counts as 0.
std::string screenshot_time(double seconds);
// The folder the page passed (trimmed), else the default one.
fs::path screenshot_folder(std::string_view folder);
fs::path default_screenshot_folder();

// A free name "<title> (<time>).<ext>", then " (2)", " (3)" ... before the
// extension, reserved by creating the file exclusively. The title is cut so
// the name stays within 255 bytes. Nothing when no file could be created
// (error holds the system's reason).
std::optional<fs::path> reserve_screenshot_name(const fs::path& folder, std::string_view title, double at,
                                                std::string_view ext, std::string* error);

// Each "%" and two hexadecimal digits as that byte, any other "%" as it
// stands, the bytes read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view text);
// A request header as save_screenshot reads it: absent, or not plain visible
// ASCII, is empty; otherwise percent-decoded.
std::string screenshot_header(const std::map<std::string, std::string>& headers, const std::string& name);

// The saved file's path; throws CommandError.
std::string save_screenshot(const std::string& body, const std::map<std::string, std::string>& headers);
std::string screenshot_from_file(const std::string& path, double at, const std::string& title,
                                 const std::string& folder, bool hdr);
void open_screenshot_folder(const std::string& folder);

void register_screenshot_commands(Dispatcher& d);

}  // namespace qm::downloads
