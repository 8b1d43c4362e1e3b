/*
 * Checks the launch helpers: turning a script name into a command, the login-shell argv, the
 * allrun text, and the RuntimeError that check_command_result raises on a nonzero exit. A
 * parameterized suite feeds exit code, standard output and standard error through
 * check_command_result and compares the message, or expects no throw when the message is null.
 */
#include "execution/launch.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace kelvane::execution {
namespace {

TEST(Launch, CommandQuotesTheScriptNameOnlyWhenNeeded) {
  EXPECT_EQ(launch_command("bash_wing_run_001.sh"), "./bash_wing_run_001.sh");
  // A space in the name puts single quotes around it, after the ./ prefix.
  EXPECT_EQ(launch_command("bash_my wing_run_001.sh"), "./'bash_my wing_run_001.sh'");
  EXPECT_EQ(login_shell_argv("./x.sh"), (std::vector<std::string>{"bash", "-lc", "./x.sh"}));
}

TEST(Launch, AllrunRunsTheScriptThroughALoginShell) {
  // The launch command is quoted once more for bash -lc, so each inner quote of a spaced name
  // becomes '"'"'.
  EXPECT_EQ(allrun_text("bash_w_run_002.sh"), "#!/bin/bash\nbash -lc './bash_w_run_002.sh'\n");
  EXPECT_EQ(allrun_text("bash_a b_run_001.sh"),
            "#!/bin/bash\nbash -lc './'\"'\"'bash_a b_run_001.sh'\"'\"''\n");
}

struct FailureCase {
  int code;
  const char* out;
  const char* err;
  const char* message;  // nullptr: no error
};

// Lets gtest name a failing case by its exit code.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << "exit " << c.code; }

class CommandResultTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CommandResultTest, FailureQuotesStandardErrorElseStandardOutput) {
  const FailureCase& c = GetParam();
  if (c.message == nullptr) {
    EXPECT_NO_THROW(check_command_result(c.code, "bash -lc ./s.sh", c.out, c.err));
    return;
  }
  try {
    check_command_result(c.code, "bash -lc ./s.sh", c.out, c.err);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Exit 0 passes whatever was printed. Otherwise the message ends with trimmed standard error, or
// trimmed standard output when standard error is only white space, or nothing after ". " when both
// are empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandResultTest,
    ::testing::Values(
        FailureCase{0, "out", "err", nullptr},
        FailureCase{2, "out\n", "  bad thing\n",
                    "Command failed with exit code 2: bash -lc ./s.sh. bad thing"},
        FailureCase{1, " printed \n", " \n\t",
                    "Command failed with exit code 1: bash -lc ./s.sh. printed"},
        FailureCase{3, "", "", "Command failed with exit code 3: bash -lc ./s.sh. "},
        FailureCase{-9, "", "killed",
                    "Command failed with exit code -9: bash -lc ./s.sh. killed"}));

// The command is quoted exactly as given, redirections and quotes included.
TEST(Launch, FailureNamesTheCommandAsShown) {
  try {
    check_command_result(1, "python x.py >> 'a b.txt' 2>&1", "", "");
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "Command failed with exit code 1: python x.py >> 'a b.txt' 2>&1. ");
  }
}

}  // namespace
}  // namespace kelvane::execution
