/*
 * Tests the host_text helpers: word splitting at runs of white space, the exact set of line
 * boundaries, the agreement of the backward boundary check with a forward walk, and the 64-bit
 * limit of digits_integer.
 */
#include "logs/optimization/host_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"

namespace kelvane::logs::optimization {
namespace {

TEST(HostText, NthWordSplitsAtRunsOfWhitespace) {
  // Leading blanks, a tab, a three-byte UTF-8 sequence and "\x1f" all separate words here, so "x"
  // and "y" come out as words 5 and 6, and word 7 is empty.
  const std::string line = "  0 KSP Residual norm\t 1.0e-01 \xe2\x80\x82 x\x1fy ";
  EXPECT_EQ(nth_word(line, 0), "0");
  EXPECT_EQ(nth_word(line, 4), "1.0e-01");
  EXPECT_EQ(nth_word(line, 5), "x");
  EXPECT_EQ(nth_word(line, 6), "y");
  EXPECT_EQ(nth_word(line, 7), "");
  EXPECT_EQ(nth_word("", 0), "");
}

TEST(HostText, LineBreaksAreTheHostsSplitlinesSet) {
  struct Case {
    std::string text;
    size_t length;
  };
  // The cases just outside the set show that the byte checks are exact: "\x1f" follows 0x1E,
  // "\xc5\x85" ends in 0x85 but lacks the 0xC2 lead byte, and "\xe2\x80\x83" shares its first two
  // bytes with U+2028.
  for (const Case& c : std::vector<Case>{{"\n", 1},
                                         {"\r\n", 2},
                                         {"\r", 1},
                                         {"\v", 1},
                                         {"\f", 1},
                                         {"\x1c", 1},
                                         {"\x1e", 1},
                                         {"\x1f", 0},
                                         {"\xc2\x85", 2},
                                         {"\xe2\x80\xa8", 3},
                                         {"\xe2\x80\xa9", 3},
                                         {"\xe2\x80\x83", 0},
                                         {"\xc5\x85", 0},
                                         {"a", 0},
                                         {"\t", 0}}) {
    EXPECT_EQ(line_break_length(c.text, 0), c.length) << c.text;
  }
}

// Walking forward over the line breaks of a text finds exactly the breaks that
// line_break_before reports.
TEST(HostText, LineBreakEndsWhereAForwardWalkEndsOne) {
  for (const std::string text : {"a\r\nb\rc\n\nd\v\x1c\x1f", "\r\r\n\xc2\x85\xc5\x85x",
                                 "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xa7\xe3\x80\xa8\r"}) {
    // ends[p] holds the length of the break that the forward walk sees ending at p, and 0
    // elsewhere. In "\r\r\n" the lone CR ends at 1 and CR LF ends at 3, while position 2 stays 0
    // because the CR before it is followed by LF.
    std::vector<size_t> ends(text.size() + 1, 0);
    for (size_t pos = 0; pos < text.size();) {
      const size_t n = line_break_length(text, pos);
      if (n > 0) ends[pos + n] = n;
      pos += n > 0 ? n : 1;
    }
    for (size_t pos = 1; pos <= text.size(); ++pos) {
      EXPECT_EQ(line_break_before(text, pos), ends[pos]) << text << " at " << pos;
    }
  }
}

TEST(HostText, DigitsIntegerRefusesValuesBeyond64Bits) {
  EXPECT_EQ(digits_integer("007"), 7);
  // INT64_MAX is the largest value accepted; one more throws.
  EXPECT_EQ(digits_integer("9223372036854775807"), INT64_MAX);
  EXPECT_THROW(digits_integer("9223372036854775808"), ValueError);
}

}  // namespace
}  // namespace kelvane::logs::optimization
