// Deflate decoders (libdeflate), lent for one body and kept for the next (at
// most 32 kept): the HTTP client's compressed replies and the kept lists share them.
#pragma once

struct libdeflate_decompressor;

namespace qm::platform {

struct LentDecoder {
  LentDecoder();
  ~LentDecoder();
  LentDecoder(const LentDecoder&) = delete;
  LentDecoder& operator=(const LentDecoder&) = delete;
  libdeflate_decompressor* d;  // null when none could be made
};

}  // namespace qm::platform
