/*
 * Checks the default viewer launch texts, that keywords keep their order and pass through
 * unchanged, that the program becomes one shell word, and which names count as identifiers.
 */
#include "viewers/viewer_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::viewers {
namespace {

using Keywords = std::vector<std::pair<std::string, std::string>>;

TEST(ViewerCommands, DefaultLaunchReadsAsDocumented) {
  const Keywords port_only = {{"port", "8002"}};
  EXPECT_EQ(viewer_command(viewer_program("show_fields", port_only), "log_trame.txt"),
            "python -c 'from kelvane_plot import show_fields; show_fields(port=8002)' > "
            "log_trame.txt 2>&1");
  EXPECT_EQ(port_freeing_command("8002", 4242),
            "lsof -ti tcp:8002 -sTCP:LISTEN | grep -vx 4242 | xargs kill -9 || true");
  EXPECT_EQ(viewer_pattern("show_fields"), "from kelvane_plot import show_fields");
}

TEST(ViewerCommands, KeywordsKeepTheirOrderAndProgramIsOneQuotedWord) {
  // The title value carries double quotes, $, backticks and backslashes, and all of them must
  // reach the program untouched.
  const Keywords keywords = {
      {"title", "'a \"b\" $x `y` \\\\ c'"}, {"n", "[1, 2]"}, {"port", "8001"}};
  EXPECT_EQ(viewer_program("v", keywords),
            "from kelvane_plot import v; v(title='a \"b\" $x `y` \\\\ c', n=[1, 2], port=8001)");
  const Keywords quote = {{"s", "\"it's\""}, {"port", "8002"}};
  // The apostrophe inside the program is written as '"'"' so the whole program stays one
  // single-quoted word.
  EXPECT_EQ(viewer_command(viewer_program("v", quote), "my log.txt"),
            "python -c 'from kelvane_plot import v; v(s=\"it'\"'\"'s\", port=8002)' > "
            "'my log.txt' 2>&1");
}

TEST(ViewerCommands, IdentifiersAreAsciiWords) {
  for (const char* good : {"v", "_x", "show_fields2", "A_b_9"}) {
    EXPECT_TRUE(is_identifier(good)) << good;
  }
  // Rejected: empty text, a leading digit, blanks, punctuation, a newline and a non-ASCII letter.
  for (const char* bad : {"", "2d", "a b", "a;b", "f()", "k=v", "name\n", "é", "a-b", "a.b"}) {
    EXPECT_FALSE(is_identifier(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvane::viewers
