/*
 * Gives the setup tests their temporary folders and gzip payloads. A TempHome makes a tree under
 * /tmp, fills its Places with paths inside it and deletes the tree when dropped. A TestPayload
 * makes the bytes of an executable and an icon, compresses them and lists them in its Payload.
 * That list points into the TestPayload's own strings, so a test that edits them must call
 * rebuild() before it uses the payload.
 */
#include "setup_env.h"

#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qm::setup::testing {

TempHome::TempHome() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/qm-setup-XXXXXX";
  root = fs::path(mkdtemp(tmpl));
  fs::path home = root / "home";
  fs::create_directories(home / "Desktop");
  fs::create_directories(root / "media");
  places.home = home;
  // The data and config homes are named but not created, which lets tests check that a refused
  // install made nothing there.
  places.data_home = home / ".local" / "share";
  places.config_home = home / ".config";
  places.desktop = home / "Desktop";
  places.self_exe = root / "media" / "quillmoor_setup";
  write(*places.self_exe, "the setup program's own bytes");
}

TempHome::~TempHome() {
  // With an error code, remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root, ec);
}

std::string gzip(const std::string& bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  // The buffer holds the worst case, so a single deflate call can finish the stream.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0x3f);  // some redundancy, still several blocks
  return s;
}

TestPayload::TestPayload(std::size_t exe_size, std::string size_text) {
  exe = "#!/bin/sh\n# quillmoor\n" + noise(exe_size, 7);
  icon = "\x89PNG fake icon";
  exe_gz = gzip(exe);
  icon_gz = gzip(icon);
  // An empty text stands for the true size; tests pass or set another one to make it wrong.
  exe_size_text = size_text.empty() ? std::to_string(exe.size()) : size_text;
  icon_size_text = std::to_string(icon.size());
  rebuild();
}

// Editing a string can move its bytes or change its length, so the list is emptied and filled
// again with fresh pointers, sizes and size texts.
void TestPayload::rebuild() {
  payload.files.clear();
  payload.files.push_back({"quillmoor", reinterpret_cast<const unsigned char*>(exe_gz.data()), exe_gz.size(),
                           exe_size_text, true});
  payload.files.push_back({"quillmoor.png", reinterpret_cast<const unsigned char*>(icon_gz.data()), icon_gz.size(),
                           icon_size_text, false});
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace qm::setup::testing
