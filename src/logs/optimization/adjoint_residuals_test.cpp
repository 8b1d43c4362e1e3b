/*
 * Tests last_adjoint_residuals, which reads the seventh white-space word of each line holding the
 * marker "KSP Residual norm " as a number and returns only the last unbroken run of such lines. It
 * also tests adjoint_drop_orders, which turns a run into orders of magnitude. The hand-made cases
 * fix how runs split and which words read as numbers. A randomized case checks the scanner against
 * last_adjoint_residuals_by_lines from reference_scans.hpp.
 */
#include "logs/optimization/adjoint_residuals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "logs/optimization/reference_scans.hpp"

namespace kelvane::logs::optimization {
namespace {

using Values = std::vector<double>;

// Four words come before `value`, so with a three-word value such as "1 x 5" the seventh word is
// its last one, "5".
std::string ksp(const std::string& value) {
  return "  1 KSP Residual norm " + value + " ratio 1\n";  // the 7th word is `value`
}

TEST(AdjointResiduals, OnlyTheLastRunOfKspLinesCounts) {
  // Two runs are split by the line "other": first 5 and 4, then 1.0, 1e-3 and 1e-8; only the
  // second run is returned.
  const std::string text =
      ksp("1 x 5") + ksp("1 x 4") + "other\n" + ksp("1 x 1.0") + ksp("1 x 1e-3") + ksp("1 x 1e-8");
  EXPECT_EQ(last_adjoint_residuals(text), (Values{1.0, 1e-3, 1e-8}));
}

TEST(AdjointResiduals, LinesWithoutAValueNeitherAddNorSplit) {
  const std::string text =
      ksp("a b 1.0") + "0 KSP Residual norm 1 2\n" + ksp("a b 1e_0") + ksp("a b 0.5");
  // Six words only, a seventh word that is no number: the run goes on.
  EXPECT_EQ(last_adjoint_residuals(text), (Values{1.0, 0.5}));
}

TEST(AdjointResiduals, ARunWithoutValuesDoesNotReplaceTheRunBefore) {
  // After "x", a marker line with only five words gives no value, so the empty run it starts
  // leaves the earlier run {2.0} in place.
  const std::string text = ksp("a b 2.0") + "x\n" + "0 KSP Residual norm 1\n" + "y\n";
  EXPECT_EQ(last_adjoint_residuals(text), (Values{2.0}));
}

TEST(AdjointResiduals, SeventhWordReadsLikeTheHostsFloat) {
  // An underscore between digits, "-INFINITY" in capitals, "nan" and a leading "+." with an
  // exponent are all expected to read as numbers: 10.5, minus infinity, NaN and 5.0.
  const std::string text =
      ksp("a b 1_0.5") + ksp("a b -INFINITY") + ksp("a b nan") + ksp("a b +.5e1");
  const Values values = last_adjoint_residuals(text);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 10.5);
  EXPECT_EQ(values[1], -HUGE_VAL);
  EXPECT_TRUE(std::isnan(values[2]));
  EXPECT_EQ(values[3], 5.0);
}

TEST(AdjointResiduals, HostLineBoundariesSeparateRuns) {
  struct Case {
    std::string separator;
    Values expected;
  };
  // A line boundary right after a KSP line only ends the line; an empty or other line
  // between two KSP lines ends the run.
  for (const Case& c : std::vector<Case>{{"", {4.0, 2.0}},
                                         {"\n", {2.0}},
                                         {"\v", {2.0}},
                                         {"\f", {2.0}},
                                         {"\x1c", {2.0}},
                                         {"\x1d", {2.0}},
                                         {"\x1e", {2.0}},
                                         {"\xc2\x85", {2.0}},
                                         {"\xe2\x80\xa8", {2.0}},
                                         {"\xe2\x80\xa9", {2.0}},
                                         {"\r\n", {2.0}},
                                         {"\x1f", {4.0, 2.0}},
                                         {"\xc5\x85", {4.0, 2.0}}}) {
    // The first line ends with a blank, the separator and a newline. An empty separator leaves two
    // adjacent KSP lines, while a line-break separator adds an empty line between them. "\x1f" and
    // "\xc5\x85" stay inside the first line, whose seventh word is still 4.0.
    const std::string text =
        "0 KSP Residual norm a b 4.0 " + c.separator + "\n" + "0 KSP Residual norm a b 2.0";
    EXPECT_EQ(last_adjoint_residuals(text), c.expected) << c.separator;
  }
}

TEST(AdjointResiduals, TheMarkerNeedsItsTrailingBlank) {
  // A tab after "norm" in place of the blank means the line carries no marker, so no values are
  // found.
  EXPECT_EQ(last_adjoint_residuals("0 KSP Residual norm\t1 2 3 4\n"), Values{});
  EXPECT_EQ(last_adjoint_residuals(""), Values{});
}

TEST(AdjointResiduals, AgreesWithAForwardReadingOnGeneratedText) {
  const std::vector<std::string> pieces = {"0 KSP Residual norm a b 1.5",
                                           "1 KSP Residual norm a b 2e-3 c",
                                           "KSP Residual norm a b c d",
                                           "2 KSP Residual norm a b x",
                                           "x",
                                           "",
                                           " ",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\v",
                                           "\x1f",
                                           "\xc2\x85",
                                           "\xe2\x80\xa8",
                                           "\xe2\x80\xa9",
                                           "\xc5\x85",
                                           "KSP Residual norm"};
  // A fixed seed gives the same texts on every run; each text joins zero to eleven random pieces.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(last_adjoint_residuals(text), last_adjoint_residuals_by_lines(text)) << text;
  }
}

TEST(AdjointResiduals, DropIsLog10OfFirstOverLast) {
  struct Case {
    Values residuals;
    std::optional<double> expected;
  };
  // For {1.0, 1e-3, 1e-8} the quotient is 1e8, whose log10 is 8, and a single value gives log10(1)
  // = 0. A zero or negative value, an empty run and a quotient of zero give no value; 1e-300 over
  // 1e300 underflows to zero.
  for (const Case& c : std::vector<Case>{{{1.0, 1e-3, 1e-8}, 8.0},
                                         {{0.5}, 0.0},
                                         {{1.0, 0.0}, std::nullopt},
                                         {{0.0, 1.0}, std::nullopt},
                                         {{-1.0, 1.0}, std::nullopt},
                                         {{}, std::nullopt},
                                         // Quotient 0: undefined logarithm.
                                         {{1.0, HUGE_VAL}, std::nullopt},
                                         {{1e-300, 1e300}, std::nullopt},
                                         {{HUGE_VAL, 1.0}, HUGE_VAL}}) {
    EXPECT_EQ(adjoint_drop_orders(c.residuals), c.expected);
  }
  EXPECT_FALSE(adjoint_drop_orders({std::nan(""), 1.0}).has_value());
}

}  // namespace
}  // namespace kelvane::logs::optimization
