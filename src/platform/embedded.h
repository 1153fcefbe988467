// The app's own pages, carried Brotli-compressed inside the executable.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::embedded {

struct File {
  const char* path;          // "/index.html"; for icons the file name ("32.png")
  const unsigned char* data; // compressed bytes
  std::size_t size;          // compressed size
  std::size_t plain_size;    // size after decompression
};

// The generated table registers itself through these at program start.
void set_ui_table(const File* files, std::size_t count);
void set_icon_table(const File* files, std::size_t count);

// Decompressed bytes of an embedded page file, or nothing for an unknown path.
std::optional<std::string> ui_file(std::string_view path);
std::vector<std::string> ui_paths();
// Decompressed PNG of the application icon at one of its sizes (16 ... 256).
std::optional<std::string> icon_png(int size);

// Content type for a path, from its extension.
std::string content_type_for(std::string_view path);

}  // namespace qm::embedded

// Defined by the generated source; fills the tables above.
void qm_register_embedded();
