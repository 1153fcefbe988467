// HDR swatches: a 16 by 16 AVIF still of one colour whose brightest channel
// sits at a given brightness (BT.2020, PQ), as a data: address.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

// The six lower-case digits of a colour ("#FFffff", "##ffffff"), or nothing.
std::optional<std::string> swatch_colour(std::string_view hex);
// 10-bit narrow-range Y, Cb, Cr of the colour at nits.
std::array<int, 3> swatch_codes(const std::string& six_digits, double nits);
// Standard Base64 with padding.
std::string base64(std::string_view bytes);
// Throws CommandError "Not a colour." or "Couldn't make the HDR highlight.".
std::string hdr_swatch(std::string_view hex, double nits);
void register_swatch_commands(Dispatcher& d);

}  // namespace qm::downloads
