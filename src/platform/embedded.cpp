/*
 * Looks up compressed files in two registered tables and unpacks them on request, pages by path
 * and icons by size. Both lookups go through find, a binary search, and then inflate, which checks
 * the result against the recorded size. The tables are kept as pointers, so they must outlive
 * every lookup. Content types are worked out separately, from the path's extension alone.
 */
#include "platform/embedded.h"

#include <brotli/decode.h>

#include <algorithm>

namespace qm::embedded {
namespace {
const File* g_ui = nullptr;
std::size_t g_ui_count = 0;
const File* g_icons = nullptr;
std::size_t g_icon_count = 0;

std::optional<std::string> inflate(const File& f) {
  std::string out(f.plain_size, '\0');
  // In: the room in the buffer; out: the bytes written. A result shorter than plain_size counts as
  // failure, as does data that needs more room.
  size_t out_size = out.size();
  if (f.plain_size == 0) return out;
  if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != f.plain_size)
    return std::nullopt;
  return out;
}

const File* find(const File* table, std::size_t n, std::string_view key) {
  // The generator sorts the table by key.
  const File* end = table + n;
  // Finds the first entry not less than the key, which may be a different path, hence the equality
  // check below.
  const File* it = std::lower_bound(table, end, key, [](const File& f, std::string_view k) {
    return std::string_view(f.path) < k;
  });
  if (it != end && std::string_view(it->path) == key) return it;
  return nullptr;
}
}  // namespace

void set_ui_table(const File* files, std::size_t count) {
  g_ui = files;
  g_ui_count = count;
}
void set_icon_table(const File* files, std::size_t count) {
  g_icons = files;
  g_icon_count = count;
}

std::optional<std::string> ui_file(std::string_view path) {
  if (!g_ui) return std::nullopt;
  const File* f = find(g_ui, g_ui_count, path);
  if (!f) return std::nullopt;
  return inflate(*f);
}

std::vector<std::string> ui_paths() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < g_ui_count; ++i) out.emplace_back(g_ui[i].path);
  return out;
}

std::optional<std::string> icon_png(int size) {
  if (!g_icons) return std::nullopt;
  // Icon keys compare as text, not as numbers, so "128.png" has to stand before "16.png" in the
  // table.
  const File* f = find(g_icons, g_icon_count, std::to_string(size) + ".png");
  if (!f) return std::nullopt;
  return inflate(*f);
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the extension is empty and the type falls through to application/octet-stream,
  // as it does for "/a.b/c", whose extension comes out as "b/c".
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  std::string e(ext);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e == "html" || e == "htm") return "text/html; charset=utf-8";
  if (e == "css") return "text/css; charset=utf-8";
  if (e == "js" || e == "mjs") return "text/javascript; charset=utf-8";
  if (e == "json") return "application/json";
  if (e == "wasm") return "application/wasm";
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "svg") return "image/svg+xml";
  if (e == "webp") return "image/webp";
  if (e == "ico") return "image/x-icon";
  if (e == "woff2") return "font/woff2";
  if (e == "txt" || e == "md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace qm::embedded
