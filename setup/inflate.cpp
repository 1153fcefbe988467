/*
 * Unpacks one gzip-packed payload file through zlib and hands the output to the caller's sink
 * block by block, so the unpacked file is never held whole in memory. The size that the payload
 * declares for the file sets the exact length the output must have.
 */
#include "setup/inflate.h"

#include <zlib.h>

#include <charconv>
#include <memory>

namespace qm::setup {

std::uint64_t PayloadFile::size() const {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), v);
  // The whole text must be a number: "12x" or an empty text counts as 0, and inflate_member then
  // refuses a member that yields any bytes.
  if (ec != std::errc() || p != size_text.data() + size_text.size()) return 0;
  return v;
}

std::uint64_t Payload::total_size() const {
  std::uint64_t t = 0;
  for (const auto& f : files) t += f.size();
  return t;
}

std::optional<std::string> inflate_member(const PayloadFile& f,
                                          const std::function<std::optional<std::string>(const char*, std::size_t)>& sink) {
  const std::uint64_t expected = f.size();
  z_stream z{};
  // 16 + 15: a gzip wrapper, whose CRC and length zlib checks at the end.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::string("the decompressor could not start");
  // Frees zlib's state on every return below, the error returns included.
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
  z.next_in = const_cast<Bytef*>(f.gz);
  z.avail_in = static_cast<uInt>(f.gz_size);
  auto buffer = std::make_unique<char[]>(kInflateBlock);
  std::uint64_t total = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.get());
    z.avail_out = static_cast<uInt>(kInflateBlock);
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t got = kInflateBlock - z.avail_out;
    // Z_BUF_ERROR means zlib could make no progress; with no output either, the input ended before
    // the stream did.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
      if (rc == Z_BUF_ERROR) return std::string("the packed copy of Quillmoor is cut short");
      return std::string("the packed copy of Quillmoor is damaged (") + (z.msg ? z.msg : "bad data") + ")";
    }
    if (got > 0) {
      total += got;
      // Checked before the sink call, so the sink never receives a block that runs past the
      // declared size.
      if (total > expected) return std::string("the packed copy of Quillmoor is longer than it should be");
      if (auto e = sink(buffer.get(), got)) return e;
    }
    if (rc == Z_STREAM_END) break;
    if (z.avail_in == 0 && got == 0) return std::string("the packed copy of Quillmoor is cut short");
  }
  if (z.avail_in != 0) return std::string("the packed copy of Quillmoor has more than one part");
  if (total != expected) return std::string("the packed copy of Quillmoor is shorter than it should be");
  return std::nullopt;
}

}  // namespace qm::setup
