/*
 * Checks last_match, which looks for the last match from the end of the text, against
 * last_match_by_pattern, which takes the last of the successive matches found from the start.
 * Random texts are built from pieces chosen to form full, partial and nested matches. This covers
 * both patterns without a closing character and brace-delimited blocks closed by '}'.
 */
#include "logs/optimization/last_match.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "logs/optimization/optimization_summary.hpp"
#include "logs/optimization/reference_scans.hpp"

namespace kelvane::logs::optimization {
namespace {

struct Case {
  std::string pattern;
  std::string literal;
  std::optional<char> closing;
  std::vector<std::string> pieces;
};

// The match found from the end is the last that going through all matches finds.
TEST(LastMatch, AgreesWithGoingThroughAllMatches) {
  // The first two patterns have no closing character. The block patterns pass '}' because each of
  // their matches ends at the first '}' after its start.
  const std::vector<Case> cases = {
      {tolerance_line_pattern_text(),
       "Function ",
       std::nullopt,
       {"Function ", "CD", "aFunction", " std ", "std", "1e-5", "-", "nan", "-inf",
        " satisfied the prescribed "
        "tolerance ",
        "2", "x", " ", "\n",
        "Function CD std 1e-5 satisfied the prescribed "
        "tolerance 2",
        "Function x_Function std 1 satisfied the prescribed tolerance 3.0"}},
      {R"(Running Primal Solver\s+\d+)",
       "Running Primal Solver",
       std::nullopt,
       {"Running Primal Solver", " ", "\n", "12", "x", "Running "}},
      {R"(Objectives\s*\n(\{[^}]+\}))",
       "Objectives",
       '}',
       {"Objectives", "Objectives\n{", "\n", " ", "{", "}", "'a': array([1])", "x", ","}},
      {R"(Nonlinear constraints\s*\n(\{[^}]+\}))",
       "Nonlinear constraints",
       '}',
       {"Nonlinear constraints", "\n", "{", "}", "Nonlinear constraints\n{", "y", " "}}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    const Regex regex(c.pattern);
    size_t found = 0;
    for (int round = 0; round < 20000; ++round) {
      std::string text;
      const int length = static_cast<int>(rng() % 16);
      for (int i = 0; i < length; ++i) text += c.pieces[rng() % c.pieces.size()];
      const std::optional<RegexMatch> last = last_match(regex, c.literal, text, c.closing);
      // The reference gives a start and end pair, which is compared with the positions of the
      // match found from the end.
      const auto expected = last_match_by_pattern(regex, text);
      ASSERT_EQ(last.has_value(), expected.has_value()) << text;
      if (!last) continue;
      ++found;
      ASSERT_EQ(std::make_pair(last->start(), last->end()), *expected) << text;
    }
    // Requiring more than 500 texts with a match per pattern keeps the comparison from passing
    // only on texts that have none.
    EXPECT_GT(found, 500u) << c.pattern;
  }
}

TEST(LastMatch, ABlockInsideAnEarlierOneIsNoMatchOfItsOwn) {
  const Regex blocks(R"(Objectives\s*\n(\{[^}]+\}))");
  // The match at 0 runs through the inner "Objectives" up to the only '}', so the later start lies
  // inside it. No '}' comes before that start, so the search resumes at 0.
  const std::string text = "Objectives\n{'a': Objectives\n{'b': array([1])} x";
  const std::optional<RegexMatch> last = last_match(blocks, "Objectives", text, '}');
  ASSERT_TRUE(last);
  EXPECT_EQ(last->start(), 0u);
  // [^}]+ needs at least one byte between the braces, so "{}" gives no match.
  EXPECT_FALSE(last_match(blocks, "Objectives", "Objectives\n{}", '}'));
}

}  // namespace
}  // namespace kelvane::logs::optimization
