/*
 * Checks shell_quote against a table covering the empty word, every accepted punctuation mark,
 * spaces, single quotes, shell metacharacters, non-ASCII bytes, a tab and a leading tilde.
 */
#include "common/shell_quote.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ShellQuote, FollowsTheHostRule) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {"plain_Word-1.2/x:y,z@a%b+c=d", "plain_Word-1.2/x:y,z@a%b+c=d"},
      {"two words", "'two words'"},
      {"it's", "'it'\"'\"'s'"},
      {"'", "''\"'\"''"},
      {"$HOME", "'$HOME'"},
      {"a;rm -rf /", "'a;rm -rf /'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"tab\there", "'tab\there'"},
      {"~user", "'~user'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote(c.word), c.quoted) << c.word;
  }
}

}  // namespace
}  // namespace kelvane
