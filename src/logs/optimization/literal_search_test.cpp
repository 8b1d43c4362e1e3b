/*
 * Tests find_literal and find_either against std::string_view::find on fixed and random texts.
 * This checks that matches found through the 32-byte blocks and through the byte-by-byte tail
 * agree with the plain search.
 */
#include "logs/optimization/literal_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelvane::logs::optimization {
namespace {

TEST(LiteralSearch, FindsTheFirstOccurrenceFromAPlace) {
  // "EXIT: a" starts at 70. The 40 'E' bytes that follow create many places where only the first
  // byte agrees, and the final "EXIT:" ends the text.
  const std::string text = std::string(70, 'x') + "EXIT: a" + std::string(40, 'E') + "EXIT:";
  EXPECT_EQ(find_literal(text, "EXIT:"), 70u);
  EXPECT_EQ(find_literal(text, "EXIT:", 71), text.size() - 5);
  EXPECT_EQ(find_literal(text, "EXIT: b"), std::string_view::npos);
  EXPECT_EQ(find_literal(text, "x", text.size()), std::string_view::npos);
  EXPECT_EQ(find_literal("", "a"), std::string_view::npos);
}

// The same places as std::string_view::find, across the 32-byte blocks.
TEST(LiteralSearch, AgreesWithPlainFindOnGeneratedText) {
  // The last needle is 37 bytes long, longer than one block.
  const std::vector<std::string> needles = {
      "a", "ab", "aba", "inf_pr", "EXIT:", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbba"};
  std::mt19937 rng(13);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = rng() % 120;
    for (size_t i = 0; i < length; ++i) text += "abEXIT:_infpr"[rng() % 13];
    const std::string& needle = needles[rng() % needles.size()];
    // from can reach length + 1, past the end, where both searches give npos.
    const size_t from = rng() % (length + 2);
    ASSERT_EQ(find_literal(text, needle, from), std::string_view(text).find(needle, from))
        << text << " / " << needle << " / " << from;
  }
}

TEST(LiteralSearch, FindsTheFirstOfTwoNeedles) {
  std::mt19937 rng(19);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = rng() % 120;
    for (size_t i = 0; i < length; ++i) text += "abItns_infpr"[rng() % 12];
    const size_t from = rng() % (length + 2);
    const size_t a = std::string_view(text).find("inf_pr", from);
    const size_t b = std::string_view(text).find("Itns", from);
    // npos is the largest size_t, so the minimum picks whichever needle occurs first.
    ASSERT_EQ(find_either(text, "inf_pr", "Itns", from), std::min(a, b)) << text << " / " << from;
  }
}

}  // namespace
}  // namespace kelvane::logs::optimization
