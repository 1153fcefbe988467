// A temporary folder tree for tests: files with chosen contents and times,
// removed with everything in it when the tree goes.
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm::test {

class TempTree {
 public:
  explicit TempTree(const std::string& under = "") {
    std::string base = under.empty() ? std::filesystem::temp_directory_path().string() : under;
    std::string pattern = base + "/qm-tree-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& rel) const { return root_ / rel; }

  // Writes root/rel (parents made); mtime in Unix seconds when given.
  std::filesystem::path file(const std::string& rel, const std::string& content = "", long mtime = 0) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (mtime) {
      struct utimbuf t {mtime, mtime};
      ::utime(p.c_str(), &t);
    }
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(root_ / rel); }
  std::string read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
};

}  // namespace qm::test
