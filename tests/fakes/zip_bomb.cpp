/*
 * Builds a zip archive in memory out of runs of zero bytes, with the unpacked size in its headers
 * chosen by the caller. The zeros are deflated once, and the same compressed bytes and CRC serve
 * for each entry. Local records go straight to the output while the central directory grows in a
 * second string, appended at the end when its offset is known.
 */
#include "zip_bomb.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace qm::fakes {
namespace {

// Low byte first, as zip wants. Higher bits are dropped: 0x12345 comes out as the bytes 45 23.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Raw deflate of n zero bytes, and their CRC-32, fed a mebibyte at a time.
std::string deflate_zeros(std::uint32_t n, std::uint32_t& crc) {
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, which is the form a
  // zip entry holds.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::string out;
  unsigned char buf[1 << 16];
  crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::uint32_t left = n;
  int flush = Z_NO_FLUSH;
  // The body runs at least once, so n == 0 still gets its Z_FINISH pass and yields a complete,
  // empty stream.
  do {
    const std::uint32_t take = left < zeros.size() ? left : static_cast<std::uint32_t>(zeros.size());
    crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), take));
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = take;
    // A full output buffer can mean that more is waiting inside zlib, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string zip_of_zeros(int entries, std::uint32_t real, std::uint32_t stated) {
  std::uint32_t crc = 0;
  const std::string data = deflate_zeros(real, crc);
  std::string zip, central;
  for (int i = 0; i < entries; ++i) {
    const std::string name = "fill/" + std::to_string(i) + ".bin";
    // Taken before the local header is appended, because the central directory points at the
    // header's first byte.
    const std::uint32_t at = static_cast<std::uint32_t>(zip.size());
    // Shared by both headers so that they agree. The CRC and packed size are true; only the
    // unpacked size is the caller's word.
    auto fields = [&](std::string& s) {
      put16(s, 20);  // version needed
      put16(s, 0);   // flags
      put16(s, 8);   // deflate
      put16(s, 0);   // time
      put16(s, 0x21);  // 1980-01-01
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(data.size()));
      put32(s, stated);
      put16(s, static_cast<std::uint32_t>(name.size()));
      put16(s, 0);  // extra
    };
    put32(zip, 0x04034b50);
    fields(zip);
    zip += name;
    zip += data;
    put32(central, 0x02014b50);
    put16(central, 0x0314);  // made on Unix, 2.0
    fields(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The Unix mode of a regular file, rw-r--r--, sits in the upper half of the external
    // attributes.
    put32(central, 0100644u << 16);
    put32(central, at);
    central += name;
  }
  const std::uint32_t cd_at = static_cast<std::uint32_t>(zip.size());
  zip += central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  // A 16-bit field, so entries must not exceed 65535.
  put16(zip, static_cast<std::uint32_t>(entries));
  put16(zip, static_cast<std::uint32_t>(entries));
  put32(zip, static_cast<std::uint32_t>(central.size()));
  put32(zip, cd_at);
  put16(zip, 0);
  return zip;
}

}  // namespace qm::fakes
