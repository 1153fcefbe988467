// The download folder's index file with 10,000 entries: time to write it
// (as write_download_index does) and to read it back, and peak memory.
//   build/bench/bench_download_index [entries]   (default 10,000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "downloads/engine.h"

// Builds the entries in memory, then times one write and one read of the same folder. The exit
// code is 0 only when as many entries come back as were asked for, so a broken round trip shows as
// a failure.
int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 10000;
  std::string dir = (std::filesystem::temp_directory_path() / "qm-bench-index-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  nlohmann::json files = nlohmann::json::object();
  for (long i = 0; i < n; ++i) {
    // Adding to 100000000 keeps the ids equally long: i = 0 gives Vid100000000, i = 9999 gives
    // Vid100009999. The file name holds the id, so each key is unique and no entry overwrites
    // another.
    std::string id = "Vid" + std::to_string(100000000 + i);
    files["A video title number " + std::to_string(i) + " [" + id + "] 1080p.mp4"] = {
        {"videoId", id}, {"title", "A video title number " + std::to_string(i)},
        {"thumbnail", "https://i.ytimg.com/vi/" + id + "/maxresdefault.jpg"}, {"qualityLabel", "1080p60"},
        {"height", 1080}, {"at", 1766000000000 + i}, {"size", 123456789 + i}, {"seconds", 600 + i % 300},
        {"channel", {{"channelId", "UCxxxxxxxxxxxxxxxxxxxxxx"}, {"name", "Channel"}, {"handle", "@channel"},
                     {"avatar", "https://yt3.ggpht.com/a"}, {"url", "https://www.youtube.com/@channel"}}},
        {"video", {{"videoId", id}, {"title", "A video title"}, {"duration", "10:00"}, {"views", 12345}}}};
  }
  // ru_maxrss is a high-water mark that never falls, so this first reading already includes
  // building the entries. If the write and read stay under that peak, both figures come out equal.
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  auto t0 = std::chrono::steady_clock::now();
  qm::downloads::write_download_index(dir, files);
  auto t1 = std::chrono::steady_clock::now();
  auto back = qm::downloads::read_download_index(dir);
  auto t2 = std::chrono::steady_clock::now();
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  // This overload throws when the file is missing, so the name must match the one
  // write_download_index uses.
  auto size = std::filesystem::file_size(std::filesystem::path(dir) / ".quillmoor.json");
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024, while the file size is in
  // millions of bytes.
  std::printf("index of %ld entries (%.1f MB): write %.1f ms, read %.1f ms, %zu entries back; peak memory %.1f MB "
              "(%.1f MB before the write and read)\n",
              n, size / 1e6, std::chrono::duration<double, std::milli>(t1 - t0).count(),
              std::chrono::duration<double, std::milli>(t2 - t1).count(), back.size(), after.ru_maxrss / 1024.0,
              before.ru_maxrss / 1024.0);
  std::filesystem::remove_all(dir);
  return back.size() == static_cast<std::size_t>(n) ? 0 : 1;
}
