#include "platform/kept_bytes.h"

#include "platform/deflate_decoders.h"

#include <libdeflate.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace qm::platform {
namespace {

// The fastest level: a list is stored once per read, and a better level saves
// a few per cent of what is already a quarter.
constexpr int kLevel = 1;
// A compressor holds about 200 KB of tables: a thousand reads storing at once
// share a few instead of each making its own.
constexpr std::size_t kCompressors = 4;
// What a kept list may say it unpacks to (the read that made it was bounded far below).
constexpr std::uint32_t kLargestKept = 64u << 20;

// Compressors lent for one list, at most kCompressors made: a store waits for
// one that is in use rather than making one more.
class Compressors {
 public:
  libdeflate_compressor* take() {
    std::unique_lock g(lock_);
    freed_.wait(g, [&] { return !idle_.empty() || made_ < kCompressors; });
    if (!idle_.empty()) {
      libdeflate_compressor* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
    if (c) ++made_;
    return c;
  }
  void give(libdeflate_compressor* c) {
    if (!c) return;
    {
      std::lock_guard g(lock_);
      idle_.push_back(c);
    }
    freed_.notify_one();
  }

 private:
  std::size_t made_ = 0;
  std::mutex lock_;
  std::condition_variable freed_;
  std::vector<libdeflate_compressor*> idle_;
};

Compressors& compressors() {
  static auto* c = new Compressors();
  return *c;
}

struct LentCompressor {
  libdeflate_compressor* c = compressors().take();
  ~LentCompressor() { compressors().give(c); }
};

}  // namespace

std::pmr::string deflate_to_keep(std::string_view bytes, std::pmr::memory_resource* where) {
  if (bytes.size() > kLargestKept) throw std::length_error("too large to keep");
  LentCompressor lent;
  libdeflate_compressor* c = lent.c;
  if (!c) throw std::bad_alloc();
  std::string out(4 + libdeflate_deflate_compress_bound(c, bytes.size()), '\0');
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  const std::size_t used = libdeflate_deflate_compress(c, bytes.data(), bytes.size(), out.data() + 4, out.size() - 4);
  // The bound is the worst case, so a compression that does not fit cannot happen.
  if (used == 0 && !bytes.empty()) throw std::runtime_error("deflate did not fit its bound");
  return std::pmr::string(std::string_view(out.data(), 4 + used), where);
}

std::optional<std::string> inflate_kept(std::string_view kept) {
  if (kept.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(kept[i])) << (8 * i);
  if (n > kLargestKept) return std::nullopt;
  LentDecoder lent;
  if (!lent.d) return std::nullopt;
  std::string out(n, '\0');
  std::size_t got = 0;
  if (libdeflate_deflate_decompress(lent.d, kept.data() + 4, kept.size() - 4, out.data(), out.size(), &got) !=
          LIBDEFLATE_SUCCESS ||
      got != n)
    return std::nullopt;
  return out;
}

}  // namespace qm::platform
