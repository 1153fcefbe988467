// Random tokens for addresses and file names that nobody else may guess.
#pragma once
#include <cstddef>
#include <string>

namespace qm::platform {

// `bytes` random bytes from the system's generator as lower-case hex digits; "" when no
// randomness could be had (a caller then makes no token rather than a guessable one).
std::string random_hex(std::size_t bytes);

// A random 128-bit token as 32 lower-case hex digits ("" as above).
inline std::string random_token() { return random_hex(16); }

}  // namespace qm::platform
