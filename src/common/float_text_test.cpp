/*
 * Holds python_repr, format_g16, parse_python_float and parse_python_float_utf8 to tables of the
 * host's results, each looped with the text as failure message. The reading tests also compare
 * sign bits, so -0.0 differs from 0.0, and list texts that must read as no number, one broken
 * grammar rule each.
 */
#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane {
namespace {

TEST(FloatText, ReprMatchesTheHost) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.5e16, "1.5e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.66533e-14, "1.66533e-14"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {70.0, "70.0"},
      {0.3, "0.3"},
  };
  // The cases straddle the switch of notation: 1e15 stays fixed with ".0", 1e16 switches; 0.0001
  // stays fixed, 0.00001 switches.
  for (const auto& c : cases) EXPECT_EQ(python_repr(c.value), c.text) << c.text;
}

TEST(FloatText, G16MatchesTheHost) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.0 / 3.0, "0.6666666666666666"},
      {0.1 + 0.2, "0.3"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000"},
      {123456.0, "123456"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-1.25e-7, "-1.25e-07"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  // Unlike repr: 16 digits rather than the shortest, and no ".0", so 123456.0 gives "123456".
  for (const auto& c : cases) EXPECT_EQ(format_g16(c.value), c.text) << c.text;
}

TEST(FloatText, ParsesLikeTheHostFloat) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1", 1.0},         {"  -2.5e3\n", -2500.0}, {"+.5", 0.5},     {"5.", 5.0},
      {"1_000.5", 1000.5}, {"1e400", HUGE_VAL},     {"-1e-400", -0.0}, {"InFiNiTy", HUGE_VAL},
      {"-inf", -HUGE_VAL}, {"1E+02", 100.0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_python_float(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
    // EXPECT_EQ holds -0.0 equal to 0.0, so the sign bit is compared apart for "-1e-400".
    EXPECT_EQ(std::signbit(*parsed), std::signbit(c.value)) << c.text;
  }
  // NaN is unequal to itself, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(*parse_python_float("NaN")));
  // In turn: empty, sign alone, point alone, two points, bare exponent letter, exponent alone,
  // misplaced underscores, hex prefix, inner space, trailing text, split word, doubled sign,
  // unknown exponent letter.
  for (const char* bad : {"", "-", ".", "1.2.3", "1e", "e5", "_1", "1_", "1__0", "0x10", "1 2",
                          "nan1", "in f", "--1", "1d5"}) {
    EXPECT_FALSE(parse_python_float(bad).has_value()) << bad;
  }
}

// Every Unicode decimal digit reads as its ASCII digit, and white space beyond ASCII as a
// blank; everything else stays as ASCII text demands it.
TEST(FloatText, ParsesUtf8TextLikeTheHostFloat) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"2.5", 2.5},
      {"\u0663", 3.0},                              // Arabic-Indic
      {"\u06f1\u06f2", 12.0},                       // extended Arabic-Indic
      {"\uff11.\uff15", 1.5},                       // fullwidth
      {"1\u0663.\u0966e\uff12", 1300.0},            // mixed scripts, exponent digits too
      {"-\u0663_\u0660", -30.0},                     // sign and underscore stay ASCII
      {"\U0001d7d9\U0001fbf9", 19.0},               // mathematical and segmented digits
      {"\u00a0\u3000\u0663\u2028\u0085", 3.0},       // white space beyond ASCII
      {"\t7 ", 7.0},
  };
  for (const auto& c : cases) {
    // Comparing the optional with a double fails when nothing was read.
    EXPECT_EQ(parse_python_float_utf8(c.text), c.value) << c.text;
  }
  // Refused: non-ASCII sign, exponent letter and point, superscript and Roman numeral characters
  // that are no decimal digits, a zero-width space, ASCII control bytes, and malformed UTF-8: an
  // invalid byte, an overlong form, a stray continuation byte, an encoded surrogate and a cut-off
  // sequence.
  for (const char* bad : {"", "\uff0d3", "3\uff45", "\uff0e5", "\u00b2", "\u2163", "\u0663\u200b",
                          "\x1c" "3", "3\x1f", "\x7f" "3", "3\xff", "\xc0\xb3", "\xd9\xa3\xa3",
                          "\xed\xa0\x80" "3", "1\u00a02", "\u0663\u0663\u0663\xd9"}) {
    EXPECT_FALSE(parse_python_float_utf8(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelvane
