/*
 * Tests contains_nan_inf_word against the pattern \b(nan|inf)\b with the ignore-case flag. Fixed
 * cases cover letter case, word boundaries and non-ASCII neighbours, and random texts cover the
 * rest.
 */
#include "logs/optimization/nan_inf_word.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/regex.hpp"

namespace kelvane::logs::optimization {
namespace {

// The pattern is built once, on first use, and shared by both tests.
const Regex& pattern() {
  static const Regex r(R"(\b(nan|inf)\b)", RegexFlag::kIgnoreCase);
  return r;
}

TEST(NanInfWord, FindsWholeWordsInAnyCase) {
  struct Case {
    std::string text;
    bool expected;
  };
  // In the fourth case every word has a letter, digit or underscore touching "nan" or "inf". The
  // padded cases put the word past the first 32 bytes: it is found after a blank, but not when
  // "inf" directly follows letters.
  for (const Case& c : std::vector<Case>{{"nan", true},
                                         {"x = -INF;", true},
                                         {"NaN", true},
                                         {"inf_pr infinite information nanometre x_nan 1nan", false},
                                         {"\xc3\xa9nan\xc3\xa9", true},  // é is no word character
                                         {std::string(40, 'a') + " iNf", true},
                                         {std::string(40, 'a') + "inf", false},
                                         {"in", false},
                                         {"", false}}) {
    // Each case also goes through the pattern, so the expected values themselves are checked
    // against it.
    EXPECT_EQ(contains_nan_inf_word(c.text), c.expected) << c.text;
    EXPECT_EQ(pattern().search(c.text).has_value(), c.expected) << c.text;
  }
}

// The scanner gives what the pattern gives, at every place of the 16-byte blocks.
TEST(NanInfWord, AgreesWithThePatternOnGeneratedText) {
  // The pieces mix both cases of the word's letters, word and non-word bytes, and multi-byte
  // sequences, so random joins build and break words at every place.
  const std::vector<std::string> pieces = {"n", "a", "i", "f", "N", "A", "I", "F", "_", "0",
                                           " ", "-", "\n", "\xc3\xa9", "\xe2\x80\xa8", "x"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 48);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(contains_nan_inf_word(text), pattern().search(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kelvane::logs::optimization
