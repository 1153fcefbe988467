// Temporary homes and test-made payloads for the setup program's tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "setup/installer.h"
#include "setup/payload.h"

namespace qm::setup::testing {

namespace fs = std::filesystem;

// A fresh home with XDG folders and a desktop folder, removed when dropped.
struct TempHome {
  TempHome();
  ~TempHome();
  fs::path root;
  Places places;  // data/config homes, desktop, home, and a fake own file
};

// One gzip member of bytes.
std::string gzip(const std::string& bytes);
// Bytes that compress poorly enough to span several inflate blocks.
std::string noise(std::size_t n, unsigned seed);

// A payload of an executable and an icon, owning its members.
struct TestPayload {
  explicit TestPayload(std::size_t exe_size = 3000, std::string exe_size_text = "");
  std::string exe, icon, exe_gz, icon_gz;
  Payload payload;
  void rebuild();  // after editing the members or the size texts
  std::string exe_size_text, icon_size_text;
};

std::string read(const fs::path& p);
void write(const fs::path& p, const std::string& text);

struct Event {
  std::string step;
  double done;
};

}  // namespace qm::setup::testing
