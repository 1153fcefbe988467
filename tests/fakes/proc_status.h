// One field of this process's /proc/self/status in KiB ("VmRSS", "VmHWM", "RssAnon"),
// for the tests and benchmarks that measure memory; -1 when the field is not there.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qm::fakes {

inline long status_kib(std::string_view field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
      return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

}  // namespace qm::fakes
