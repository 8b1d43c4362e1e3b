/*
 * Exercises phase_script: number padding, the header built from the environment, the script text,
 * and how write_phase_script picks names without following links. PhaseScriptTest unsets the three
 * environment variables in SetUp, so each test starts with no root and no module line. The file
 * tests work under dir_.
 */
#include "execution/phase_script.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::execution {
namespace {

namespace fs = std::filesystem;

class PhaseScriptTest : public TempDirTest {
 protected:
  // The base SetUp runs first; the variables are cleared afterwards because the header reads them
  // anew on every call.
  void SetUp() override {
    TempDirTest::SetUp();
    ::unsetenv("KELVANE_DAFOAM_ROOT_PATH");
    ::unsetenv("DAFOAM_ROOT_PATH");
    ::unsetenv("KELVANE_LOAD_MODULES");
  }
};

TEST(ScriptNumber, PaddedToThreeDigitsThenInFull) {
  EXPECT_EQ(script_number_text(1), "001");
  EXPECT_EQ(script_number_text(42), "042");
  EXPECT_EQ(script_number_text(999), "999");
  EXPECT_EQ(script_number_text(1000), "1000");
}

// An empty KELVANE root with no fallback counts as unset, so the header throws kNoDafoamRoot.
TEST_F(PhaseScriptTest, HeaderNeedsADafoamRoot) {
  ::setenv("KELVANE_DAFOAM_ROOT_PATH", "", 1);
  try {
    phase_script_header();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), kNoDafoamRoot);
  }
}

// The second half shows that the KELVANE root overrides DAFOAM_ROOT_PATH, that a path without
// spaces stays unquoted, and that a blank module line is dropped.
TEST_F(PhaseScriptTest, HeaderFallsBackToTheDafoamVariableAndQuotesThePath) {
  ::setenv("KELVANE_DAFOAM_ROOT_PATH", "", 1);
  ::setenv("DAFOAM_ROOT_PATH", "/opt/da foam/", 1);
  ::setenv("KELVANE_LOAD_MODULES", "  module load openfoam  ", 1);
  EXPECT_EQ(phase_script_header(),
            (std::vector<std::string>{"#!/bin/bash", "module load openfoam",
                                      ". '/opt/da foam/loadDAFoam.sh'"}));
  ::setenv("KELVANE_DAFOAM_ROOT_PATH", "/opt/dafoam", 1);
  ::setenv("KELVANE_LOAD_MODULES", " ", 1);
  EXPECT_EQ(phase_script_header(),
            (std::vector<std::string>{"#!/bin/bash", ". /opt/dafoam/loadDAFoam.sh"}));
}

TEST_F(PhaseScriptTest, TextEndsEveryLineWithALineFeed) {
  EXPECT_EQ(phase_script_text({"#!/bin/bash", ". x"}, {"a", "b\nc"}),
            "#!/bin/bash\n. x\na\nb\nc\n");
  EXPECT_EQ(phase_script_text({"#!/bin/bash"}, {}), "#!/bin/bash\n");
}

TEST_F(PhaseScriptTest, FillsTheFirstGapAndSkipsDirectories) {
  std::ofstream(dir_ / "bash_s_run_001.sh") << "x";
  std::ofstream(dir_ / "bash_s_run_003.sh") << "x";
  fs::create_directory(dir_ / "bash_s_run_004.sh");
  std::ofstream(dir_ / "bash_s_prepare_002.sh") << "x";
  // A 077 mask would strip the group and other bits from a new file; the 0755 check below shows
  // that make_executable ignores the mask.
  const mode_t old_mask = ::umask(077);
  // 001 and 003 are taken and 002 is free; the prepare_ script has another prefix. On the next
  // call, 003 exists and 004 is a directory, so the result is 005.
  EXPECT_EQ(write_phase_script(dir_.string(), "bash_s_run_", "body\n"), "bash_s_run_002.sh");
  EXPECT_EQ(write_phase_script(dir_.string(), "bash_s_run_", "body\n"), "bash_s_run_005.sh");
  ::umask(old_mask);
  EXPECT_EQ(read(dir_ / "bash_s_run_002.sh"), "body\n");
  struct stat info;
  ASSERT_EQ(::stat((dir_ / "bash_s_run_005.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// The link points at a missing file. Its name still counts as taken, and nothing is created at the
// target.
TEST_F(PhaseScriptTest, DanglingLinkIsNotWrittenThrough) {
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "bash_s_run_001.sh");
  EXPECT_EQ(write_phase_script(dir_.string(), "bash_s_run_", "b\n"), "bash_s_run_002.sh");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.txt"));
}

// open fails with ENOENT on the first name, the error carries that full path, and the directory is
// not created.
TEST_F(PhaseScriptTest, MissingDirectoryIsAFileNotFoundError) {
  try {
    write_phase_script((dir_ / "missing").string(), "bash_s_run_", "b\n");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), (dir_ / "missing" / "bash_s_run_001.sh").string());
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kelvane::execution
