/*
 * Checks find_non_finite_word against the regex non_finite_pattern. First a table of fixed cases,
 * then 50000 random texts built from near-miss pieces; for each, both must give the same offset or
 * npos.
 */
#include "logs/non_finite_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logs/solver_patterns.hpp"

namespace kelvane::logs {
namespace {

// The reference: the start of the first regex match, or npos when the regex finds none.
size_t by_regex(std::string_view text) {
  const auto m = non_finite_pattern().search(text);
  return m ? m->start() : std::string_view::npos;
}

TEST(FindNonFiniteWord, Examples) {
  const struct {
    const char* text;
    size_t at;
  } cases[] = {
      {"NaN", 0},
      {"x nan, y", 2},
      {"-inf", 1},
      {"CD: -nan", 5},
      {"Infinity", std::string_view::npos},
      {"info", std::string_view::npos},
      {"x_nan", std::string_view::npos},
      {"nan_", std::string_view::npos},
      {"", std::string_view::npos},
      {"na", std::string_view::npos},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.iNF", 42},
  };
  // The long "a" prefix puts the match at offset 42, in a text longer than one sixteen-byte block.
  for (const auto& c : cases) EXPECT_EQ(find_non_finite_word(c.text), c.at) << c.text;
}

TEST(FindNonFiniteWord, FindsWhatTheRegexFinds) {
  static const std::vector<std::string> pieces = {
      "nan",  "NaN", "inf", "INF",      "iNf",        "naN",        "infinity", "nana",
      "ninf", "in",  "na",  "n",        "x",          "_",          "1",        "-",
      " ",    "\n",  ".",   "\xc3\xa9", "\xc4\xb0nf", "\xc4\xb1nf", "aaaaaaa"};
  std::mt19937 rng(7);
  // Up to 30 pieces per text, drawn with a fixed seed so failures repeat.
  std::uniform_int_distribution<size_t> count(0, 30), pick(0, pieces.size() - 1);
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    for (size_t n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(find_non_finite_word(text), by_regex(text)) << text;
  }
}

}  // namespace
}  // namespace kelvane::logs
