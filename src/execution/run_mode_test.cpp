/*
 * Checks the run-mode helpers. Tests set environment variables and unset them again at the end.
 */
#include "execution/run_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvane::execution {
namespace {

TEST(RunMode, CanonicalFormsOfTheLowerCasedRequests) {
  EXPECT_EQ(canonical_run_mode("docker"), "Docker");
  EXPECT_EQ(canonical_run_mode("native"), "Native");
  EXPECT_EQ(canonical_run_mode("hpc"), "HPC");
  EXPECT_EQ(canonical_run_mode("direct"), "Direct");
  // Matching is exact, so a capital letter, a leading space or the empty string finds no mode.
  EXPECT_FALSE(canonical_run_mode("Docker"));
  EXPECT_FALSE(canonical_run_mode(" docker"));
  EXPECT_FALSE(canonical_run_mode(""));
}

TEST(RunMode, GlobalModeIsReadOnEveryCallAndTrimmed) {
  ::unsetenv("KELVANE_RUN_MODE");
  EXPECT_EQ(global_run_mode(), "Docker");
  ::setenv("KELVANE_RUN_MODE", "  hpc \t", 1);
  // The value is trimmed but neither lower-cased nor made canonical.
  EXPECT_EQ(global_run_mode(), "hpc");
  ::setenv("KELVANE_RUN_MODE", "   ", 1);
  EXPECT_EQ(global_run_mode(), "Docker");
  ::setenv("KELVANE_RUN_MODE", "", 1);
  EXPECT_EQ(global_run_mode(), "Docker");
  ::unsetenv("KELVANE_RUN_MODE");
}

TEST(RunMode, EmptyEnvironmentValueCountsAsUnset) {
  ::setenv("KELVANE_TEST_VALUE", "", 1);
  // Only the empty string counts as unset; a single space comes back unchanged.
  EXPECT_FALSE(environment_value("KELVANE_TEST_VALUE"));
  ::setenv("KELVANE_TEST_VALUE", " ", 1);
  EXPECT_EQ(environment_value("KELVANE_TEST_VALUE"), " ");
  ::unsetenv("KELVANE_TEST_VALUE");
}

TEST(RunMode, LocalModes) {
  EXPECT_TRUE(is_local_run_mode("Direct"));
  EXPECT_TRUE(is_local_run_mode("Docker"));
  EXPECT_TRUE(is_local_run_mode("Native"));
  // HPC is the one canonical mode that is not local.
  EXPECT_FALSE(is_local_run_mode("HPC"));
}

}  // namespace
}  // namespace kelvane::execution
