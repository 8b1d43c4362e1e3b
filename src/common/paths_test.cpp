/*
 * Compares each path helper with expected strings: normalize_path over a table of leading-slash
 * counts, "." and ".." folding and empty input; absolute_path against
 * std::filesystem::current_path; and join_path, base_name and dir_name through single examples.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvane {
namespace {

TEST(NormalizePath, FoldsLikeTheHost) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "//"},
      {"///", "/"},
      {"//a//b/", "//a/b"},
      {"///a/./b/../c/", "/a/c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"a/b/../../..", ".."},
      {"./a/", "a"},
      {"a/./b//c/.", "a/b/c"},
  };
  // Streaming c.in names the input of any failing case.
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(AbsolutePath, JoinsTheWorkingDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute_path("."), cwd);
  EXPECT_EQ(absolute_path(""), cwd);
  // Neither "case" nor "case2" has to exist, since the folding is purely lexical.
  EXPECT_EQ(absolute_path("case/../case2/"), cwd + "/case2");
  EXPECT_EQ(absolute_path("/tmp//x/"), "/tmp/x");
}

TEST(JoinPath, FollowsTheHostRule) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("a", "/b"), "/b");
  EXPECT_EQ(base_name("/x/y/case_1"), "case_1");
  EXPECT_EQ(base_name("/x/y/"), "");
  EXPECT_EQ(base_name("plain"), "plain");
}

TEST(Paths, DirNameAsTheHostGivesIt) {
  EXPECT_EQ(dir_name("/data/agent_workflow.json"), "/data");
  EXPECT_EQ(dir_name("/agent_workflow.json"), "/");
  EXPECT_EQ(dir_name("agent_workflow.json"), "");
  EXPECT_EQ(dir_name("runs//a.json"), "runs");
  // Two leading slashes are kept as they stand, as normalize_path keeps them.
  EXPECT_EQ(dir_name("//a.json"), "//");
  EXPECT_EQ(dir_name("rel/dir/"), "rel/dir");
}

}  // namespace
}  // namespace kelvane
