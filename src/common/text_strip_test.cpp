/*
 * Parameterised checks of strip and rstrip on ASCII controls, blanks and multi-byte Unicode
 * spaces; each StripCase holds the input and both expected results, and PrintTo names a failing
 * case by its input.
 */
#include "common/text_strip.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

struct StripCase {
  const char* text;
  const char* stripped;
  const char* rstripped;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, RemovesTheHostsWhiteSpace) {
  EXPECT_EQ(strip(GetParam().text), GetParam().stripped);
  EXPECT_EQ(rstrip(GetParam().text), GetParam().rstripped);
}

// U+0085 encoded as C2 85 would be stripped, but the bare byte 0x85 after q is not, since
// space_at_start accepts no lead byte from 0x80 other than C2, E1, E2 and E3.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripTest,
    ::testing::Values(StripCase{"", "", ""}, StripCase{" \t\n\v\f\r", "", ""},
                      StripCase{"  hpc \n", "hpc", "  hpc"},
                      StripCase{"\x1c" "a\x1f", "a", "\x1c" "a"},
                      // U+00A0, U+2003 and U+3000 are white space; U+200B is not.
                      StripCase{"\xc2\xa0x\xe2\x80\x83", "x", "\xc2\xa0x"},
                      StripCase{"\xe3\x80\x80y\xe3\x80\x80", "y", "\xe3\x80\x80y"},
                      StripCase{"\xe2\x80\x8bz\xe2\x80\x8b", "\xe2\x80\x8bz\xe2\x80\x8b",
                                "\xe2\x80\x8bz\xe2\x80\x8b"},
                      // A lone continuation byte is no white space.
                      StripCase{"q\x85", "q\x85", "q\x85"}));

}  // namespace
}  // namespace kelvane
