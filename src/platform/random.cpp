/*
 * Draws bytes from OpenSSL's generator and writes each as two hex digits, high half first: 167
 * becomes "a7".
 */
#include "platform/random.h"

#include <openssl/rand.h>

#include <string>

namespace qm::platform {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // Zero bytes skip the draw and also give "".
  if (bytes && RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace qm::platform
