// Preview sheets: grids of 10 by 10 key-frame pictures of a downloaded video,
// made once with ffmpeg, kept in the local data folder and served by key.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

namespace fs = std::filesystem;

struct Previews {
  std::vector<std::string> sheets;  // names in the cache folder (s001.jpg, ...)
  std::vector<double> times;
  std::uint32_t width = 192, height = 108;
};

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::string_view bytes);
// 16 hex digits naming one version (path, size, write time) of a file.
std::string preview_cache_key(const std::string& path, std::uint64_t size, std::int64_t write_ns);
// The frame times in ffmpeg's showinfo output, from the first at 0, in thousandths.
std::vector<double> preview_times(std::string_view log);
// One cell's size from the showinfo output; 192 by 108 when it says none.
std::pair<std::uint32_t, std::uint32_t> preview_cell_size(std::string_view log);
// A folder as the start of an ffmpeg picture pattern: "%" doubled.
std::string pattern_folder(const std::string& folder);
std::optional<Previews> read_previews_cache(const fs::path& folder);
// Keeps at most keep entries of the cache, the oldest going first.
void prune_previews(const fs::path& cache, std::size_t keep);

// The answer of file_previews: keys in place of sheet names, or null.
nlohmann::ordered_json file_previews(const std::string& path);

void register_previews_commands(Dispatcher& d);

}  // namespace qm::downloads
