// What the setup program carries: the application's files, each one gzip
// member with its inflated size kept beside it as decimal text. The build
// puts them in from the application it has just built.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::setup {

struct PayloadFile {
  std::string name;           // file name in the installation folder
  const unsigned char* gz = nullptr;
  std::size_t gz_size = 0;
  std::string size_text;      // the inflated size, decimal
  bool executable = false;    // mode 0755 instead of 0644
  std::uint64_t size() const;  // size_text read as a number (0 when unreadable)
};

struct Payload {
  std::vector<PayloadFile> files;  // the executable first
  std::uint64_t total_size() const;
};

// The payload this build carries (defined by the generated source).
const Payload& built_in_payload();

}  // namespace qm::setup
