// Zip archives that unpack to far more than they weigh, made by hand so that an
// entry's stated sizes can differ from what its data unpacks to.
#pragma once
#include <cstdint>
#include <string>

namespace qm::fakes {

// `entries` entries of `real` zero bytes each, deflated; each says in its local
// header and in the central directory that it unpacks to `stated` bytes
// (`stated` == `real` for an honest archive). Entries are named "fill/<n>.bin".
std::string zip_of_zeros(int entries, std::uint32_t real, std::uint32_t stated);

}  // namespace qm::fakes
