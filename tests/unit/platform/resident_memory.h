// The process's resident anonymous memory, for the tests of what stays after freeing.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

inline long resident_anon_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}
