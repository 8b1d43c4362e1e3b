/*
 * Checks decimal_digit_value at the edges of ten-digit runs and on near misses, and
 * decimal_digit_at on a text that strings one-, two-, three- and four-byte digits together.
 */
#include "common/unicode_digits.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(UnicodeDigits, RunsOfTenHoldTheDigitsInOrder) {
  EXPECT_EQ(decimal_digit_value(U'0'), 0);
  EXPECT_EQ(decimal_digit_value(U'9'), 9);
  EXPECT_EQ(decimal_digit_value(U'\u0660'), 0);
  EXPECT_EQ(decimal_digit_value(U'\u0669'), 9);
  EXPECT_EQ(decimal_digit_value(U'\uff13'), 3);
  EXPECT_EQ(decimal_digit_value(U'\U0001fbf9'), 9);
  // Neighbours of runs, a superscript two, a Roman numeral, one past the last run and a value
  // beyond Unicode all give -1.
  for (char32_t other : {U'/', U':', U'a', U'\u065f', U'\u066a', U'\u00b2', U'\u2163',
                         U'\U0001fbfa', char32_t{0x110000}}) {
    EXPECT_EQ(decimal_digit_value(other), -1) << static_cast<unsigned>(other);
  }
}

TEST(UnicodeDigits, DigitAtReadsOneWellFormedEncoding) {
  // Byte offsets: '7' at 0, U+0663 at 1 (two bytes), U+FF15 at 3 (three), U+1FBF9 at 6 (four), 'x'
  // at 10, the end at 11.
  const std::string_view text = "7\xd9\xa3\xef\xbc\x95\xf0\x9f\xaf\xb9x";
  EXPECT_EQ(decimal_digit_at(text, 0).value, 7);
  EXPECT_EQ(decimal_digit_at(text, 1).value, 3);
  EXPECT_EQ(decimal_digit_at(text, 1).length, 2u);
  EXPECT_EQ(decimal_digit_at(text, 3).value, 5);
  EXPECT_EQ(decimal_digit_at(text, 3).length, 3u);
  EXPECT_EQ(decimal_digit_at(text, 6).value, 9);
  EXPECT_EQ(decimal_digit_at(text, 6).length, 4u);
  EXPECT_EQ(decimal_digit_at(text, 10).value, -1);  // "x"
  EXPECT_EQ(decimal_digit_at(text, 11).value, -1);  // the end
  EXPECT_EQ(decimal_digit_at(text, 2).value, -1);   // inside an encoding
  // Overlong forms of "3", a truncated encoding, a lead byte beyond four bytes.
  for (std::string_view bad : {"\xc0\xb3", "\xe0\x80\xb3", "\xf0\x80\x80\xb3", "\xd9", "\xf8"}) {
    EXPECT_EQ(decimal_digit_at(bad, 0).value, -1);
    EXPECT_EQ(decimal_digit_at(bad, 0).length, 0u);
  }
}

}  // namespace
}  // namespace kelvane
