/*
 * Checks the hand matchers against the groups the anchored patterns capture, at offset 0 or at a
 * given line start. Groups copies the views into strings, with an empty string for a group that
 * did not take part, so a whole match compares with one ==. The cases show that the first "<word>:
 * N" pair takes time_op even when the word is "std" or "slope", that white space includes line
 * feeds so a match can run into the next line, and that any run of number characters is a token
 * until it is converted.
 */
#include "logs/flow/line_matchers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::logs::flow {
namespace {

struct Groups {
  std::string value, time_op, stddev, slope;
  bool operator==(const Groups&) const = default;
};

std::optional<Groups> coefficient(std::string_view text) {
  const auto m = match_coefficient_line(text, 0, "CD");
  if (!m) return std::nullopt;
  return Groups{std::string(m->value), std::string(m->time_op), std::string(m->stddev),
                std::string(m->slope)};
}

TEST(MatchCoefficientLine, GroupsOfTheLineShapes) {
  const struct {
    const char* text;
    std::optional<Groups> groups;
  } cases[] = {
      {"CD: 0.5 Mean: 0.4 std: 0.01 slope: -2e-07", Groups{"0.5", "0.4", "0.01", "-2e-07"}},
      {"CD: 0.5 std: 0.01 slope: 2e-07", Groups{"0.5", "0.01", "", "2e-07"}},
      {"CD: 0.5 slope: 2e-07", Groups{"0.5", "2e-07", "", ""}},
      {"CD:0.01", Groups{"0.01", "", "", ""}},
      {"CD: 0.1\n\nCD: 0.2", Groups{"0.1", "0.2", "", ""}},
      {"CD: 0.1\nCL: 0.3 std: 4", Groups{"0.1", "0.3", "4", ""}},
      {"CD: 0.5 Mean: -nan std: 1", Groups{"0.5", "", "", ""}},
      {"CD: 1.2.3 x: -", Groups{"1.2.3", "-", "", ""}},
      {"CD: -nan", std::nullopt},
      {"CD: nan", std::nullopt},
      {"CD: 1e-INF", std::nullopt},
      {"CDx: 0.01", std::nullopt},
      {"CD 0.01", std::nullopt},
      {"CD:", std::nullopt},
  };
  // "CD: 0.5 Mean: -nan std: 1" keeps only the value: the run "-" stops at "nan", so the word pair
  // fails, and the std and slope pairs are then tried from just after "0.5", where " Mean" stands.
  for (const auto& c : cases) EXPECT_EQ(coefficient(c.text), c.groups) << c.text;
}

TEST(MatchResidualLine, NeedsBlankAfterTheFieldName) {
  EXPECT_EQ(match_residual_line("p initRes: 0.1", 0, "p")->value, "0.1");
  EXPECT_EQ(match_residual_line("p\n initRes:\n5e-4", 0, "p")->value, "5e-4");
  // The field name must be followed by white space, so "p" does not match at the start of "p_rgh".
  EXPECT_FALSE(match_residual_line("p_rgh initRes: 0.1", 0, "p"));
  EXPECT_FALSE(match_residual_line("p initRes: -nan", 0, "p"));
  EXPECT_FALSE(match_residual_line("p initres: 0.1", 0, "p"));
  const std::string text = "x\nU0 initRes: 1e-3";
  // Offset 2 is the line start after the feed; the match ends at the text's end because the number
  // closes it.
  const auto m = match_residual_line(text, 2, "U0");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, "1e-3");
  EXPECT_EQ(m->end, text.size());
}

}  // namespace
}  // namespace kelvane::logs::flow
