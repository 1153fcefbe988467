// HDR swatch code values, colours and the address encoding.
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "downloads/swatch.h"

namespace qm::downloads {
namespace {

TEST(Swatch, CodeValues) {
  // The codes are luma, then two colour differences centred on 512. White and black both keep 512
  // there, and black stays at 64 even at 600 nits.
  struct Case {
    const char* hex;
    double nits;
    std::array<int, 3> codes;
  } cases[] = {
      {"ffffff", 203, {573, 512, 512}},
      {"ff0000", 1000, {564, 421, 622}},
      {"000000", 600, {64, 512, 512}},
  };
  for (auto& c : cases) EXPECT_EQ(swatch_codes(c.hex, c.nits), c.codes) << c.hex;
}

TEST(Swatch, ColoursAndBrightness) {
  EXPECT_EQ(swatch_colour("FFFFFF"), "ffffff");
  EXPECT_EQ(swatch_colour("##FFffff"), "ffffff");
  EXPECT_EQ(swatch_colour("#fff"), std::nullopt);
  EXPECT_EQ(swatch_colour("#gggggg"), std::nullopt);
  // NaN compares false with any bound, so it needs refusing as surely as values outside the range.
  for (double nits : {49.9, 10000.5, std::nan("")}) {
    try {
      hdr_swatch("#ffffff", nits);
      ADD_FAILURE() << nits;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), "Not a colour.");
    }
  }
  // One, two and three input bytes cover both paddings and none.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("\xff\xfe\xfd"), "//79");
}

}  // namespace
}  // namespace qm::downloads
