// The sign-in window's address and title rules.
#include <gtest/gtest.h>

#include "account/windows.h"

namespace qm::account {
namespace {

TEST(SignIn, LanguageGoesAlongOnlyWhenUsable) {
  const std::string base =
      "https://accounts.google.com/ServiceLogin?service=youtube&passive=true&continue=https%3A%2F%2Fwww.youtube.com%2F";
  EXPECT_EQ(sign_in_address(std::string("pt-BR")), base + "&hl=pt-BR");
  EXPECT_EQ(sign_in_address(std::string("0123456789")), base + "&hl=0123456789");
  // Each of these falls back to the bare address: no language, an empty one, an underscore, eleven
  // characters where ten still passed above, an & that would start another query parameter, and a
  // letter outside ASCII.
  for (auto bad : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("pt_BR"),
                   std::optional<std::string>("abcdefghijk"), std::optional<std::string>("en&x=1"),
                   std::optional<std::string>("d\xc3\xa9")})
    EXPECT_EQ(sign_in_address(bad), base) << bad.value_or("(none)");
}

TEST(SignIn, Title) {
  EXPECT_EQ(sign_in_title(std::nullopt), "Sign in to YouTube");
  // Spaces alone count as no title. The length limit is inclusive: 100 bytes come back unchanged,
  // 101 bring the fallback.
  EXPECT_EQ(sign_in_title(std::string("   ")), "Sign in to YouTube");
  EXPECT_EQ(sign_in_title(std::string(101, 'a')), "Sign in to YouTube");
  EXPECT_EQ(sign_in_title(std::string(100, 'a')), std::string(100, 'a'));
  // Blankness is only tested for; a usable title keeps its outer spaces.
  EXPECT_EQ(sign_in_title(std::string("  Bei YouTube anmelden ")), "  Bei YouTube anmelden ");
  // 100 bytes, not characters: 34 three-byte characters are 102 bytes.
  std::string wide;
  for (int i = 0; i < 34; ++i) wide += "\xe3\x81\x82";
  EXPECT_EQ(sign_in_title(wide), "Sign in to YouTube");
}

}  // namespace
}  // namespace qm::account
