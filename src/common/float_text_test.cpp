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
    EXPECT_EQ(std::signbit(*parsed), std::signbit(c.value)) << c.text;
  }
  EXPECT_TRUE(std::isnan(*parse_python_float("NaN")));
  for (const char* bad : {"", "-", ".", "1.2.3", "1e", "e5", "_1", "1_", "1__0", "0x10", "1 2",
                          "nan1", "in f", "--1", "1d5"}) {
    EXPECT_FALSE(parse_python_float(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelvane
