/*
 * Exercises the solver template installation and its tree copy on real folders under a per-test
 * temporary directory. Each test builds a case on disk, calls copy_solver_files or copy_tree, and
 * then inspects the folders. The all-or-nothing promise is checked by what remains: a failure
 * before the commit must leave the case's names and contents as they were, with no staged folder
 * beside them.
 */
#include "openfoam/solver_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/test_support.hpp"

namespace kelvane::openfoam {
namespace {

namespace fs = std::filesystem;

class SolverFilesTest : public TempDirTest {
 protected:
  // Sorted because directory iteration order is unspecified and the comparisons need a fixed
  // order.
  std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A case with one field and one dictionary, and a template "S" with new ones of each.
  fs::path small_case() {
    const fs::path c = dir_ / "case";
    write(c / "0/U", "old U");
    write(c / "system/b", "case b");
    write(c / "options/S/0/U", "new U");
    write(c / "options/S/system/b", "tpl b");
    return c;
  }

  // Checks that the small case holds what it held, and nothing more.
  void expect_small_case_unchanged(const fs::path& c) {
    // Comparing the case root's names also shows that no staging folder was left beside 0.
    EXPECT_EQ(names(c), (std::vector<std::string>{"0", "options", "system"}));
    EXPECT_EQ(names(c / "0"), std::vector<std::string>{"U"});
    EXPECT_EQ(read(c / "0/U"), "old U");
    EXPECT_EQ(names(c / "system"), std::vector<std::string>{"b"});
    EXPECT_EQ(read(c / "system/b"), "case b");
  }
};

TEST_F(SolverFilesTest, NameChecks) {
  // Surrounding spaces, tabs and newlines are removed, letter case is kept, and no check against
  // the supported names happens here.
  EXPECT_EQ(checked_solver_name(" \tDASimpleFoam\n"), "DASimpleFoam");
  EXPECT_EQ(checked_solver_name("dasimplefoam"), "dasimplefoam");
  EXPECT_EQ(value_error([] { checked_solver_name(" \xe2\x80\x83 "); }),
            "solver_name must be a non-empty string.");
  // " .. " becomes ".." once stripped, while "a/b" and "/abs" fail on the slash.
  for (std::string_view bad : {".", "..", " .. ", "a/b", "/abs"}) {
    EXPECT_NE(value_error([&] { checked_solver_name(bad); }), "no ValueError") << bad;
  }
}

TEST_F(SolverFilesTest, InstallsTheTemplateSet) {
  const fs::path c = dir_ / "case";
  // Old 0 entries missing from the template, the hidden one included, must vanish because 0 is
  // replaced as a whole. Case system files that the template lacks (a, c) must stay.
  for (const char* f : {"U", "p", "T", "nut", "sub/x", ".hidden"}) write(c / "0" / f, "old");
  for (const char* f : {"a", "b", "c"}) write(c / "system" / f, std::string("case ") + f);
  write(c / "constant/polyMesh/points", "pts");
  const fs::path t = c / "options/DASimpleFoam";
  for (const char* f : {"U", "p", "nuTilda", "nested/deep/k", ".dot"}) write(t / "0" / f, f);
  for (const char* f : {"b", "d"}) write(t / "system" / f, std::string("tpl ") + f);
  copy_solver_files(c.string(), "DASimpleFoam");
  // Sorted byte order puts the dot name first and upper case before lower case.
  EXPECT_EQ(names(c / "0"), (std::vector<std::string>{".dot", "U", "nested", "nuTilda", "p"}));
  EXPECT_EQ(read(c / "0/nested/deep/k"), "nested/deep/k");
  EXPECT_EQ(read(c / "system/b"), "tpl b");
  EXPECT_EQ(read(c / "system/d"), "tpl d");
  EXPECT_EQ(read(c / "system/a"), "case a");
  EXPECT_EQ(read(c / "constant/polyMesh/points"), "pts");
}

TEST_F(SolverFilesTest, IncompleteTemplateChangesNothing) {
  const fs::path c = dir_ / "case";
  write(c / "0/U", "old");
  write(c / "options/S/0/U", "new");
  // The template has no system folder, so listing it fails with ENOENT during the checks, before
  // anything is staged.
  try {
    copy_solver_files(c.string(), "S");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), (c / "options/S/system").string());
  }
  EXPECT_EQ(read(c / "0/U"), "old");
  try {
    // The missing options folder is caught first and reported as a FileNotFoundError naming its
    // full path.
    copy_solver_files(c.string(), "Missing");
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Solver options directory was not found: " + (c / "options/Missing").string());
  }
}

TEST_F(SolverFilesTest, TreeCopyGoesOnPastAFailingEntry) {
  write(dir_ / "src/a", "a");
  // The copy follows links, so only the dangling one fails, while its siblings and the sub-folder
  // still arrive.
  fs::create_symlink(dir_ / "gone", dir_ / "src/b_broken");
  write(dir_ / "src/c/d", "d");
  try {
    copy_tree((dir_ / "src").string(), (dir_ / "dst").string());
    FAIL() << "no error";
  } catch (const TreeCopyError& e) {
    ASSERT_EQ(e.failures().size(), 1u);
    EXPECT_EQ(e.failures()[0].src, (dir_ / "src/b_broken").string());
    EXPECT_NE(e.failures()[0].reason.find("No such file"), std::string::npos);
  }
  EXPECT_EQ(read(dir_ / "dst/a"), "a");
  EXPECT_EQ(read(dir_ / "dst/c/d"), "d");
}

TEST_F(SolverFilesTest, AFailureWhileTheNewZeroIsBuiltLeavesTheOldOneAndNoTrace) {
  const fs::path c = small_case();
  // The pipe makes filling the staged folder throw, and the staged folder's destructor then
  // removes it.
  ASSERT_EQ(::mkfifo((c / "options/S/0/pipe").c_str(), 0644), 0);
  EXPECT_THROW(copy_solver_files(c.string(), "S"), SpecialFileError);
  expect_small_case_unchanged(c);
}

TEST_F(SolverFilesTest, TreeFailuresNameTheCasesZeroFolder) {
  const fs::path c = dir_ / "case";
  write(c / "0/U", "old U");
  write(c / "system/b", "case b");
  write(c / "options/S/system/b", "tpl b");
  fs::create_directories(c / "options/S/0/inlet");
  // The failure arises inside the staged folder, yet dst must name the case's 0 folder once
  // fill_staged_zero rewrites it.
  fs::create_symlink(dir_ / "gone", c / "options/S/0/inlet/broken");
  try {
    copy_solver_files(c.string(), "S");
    FAIL() << "no error";
  } catch (const TreeCopyError& e) {
    ASSERT_EQ(e.failures().size(), 1u);
    EXPECT_EQ(e.failures()[0].dst, (c / "0/inlet/broken").string());
  }
  EXPECT_EQ(names(c / "0"), std::vector<std::string>{"U"});
  EXPECT_EQ(names(c), (std::vector<std::string>{"0", "options", "system"}));
}

// A check that raises, as the host's does once Ctrl-C came: installed for one test.
class RaisingCheck {
 public:
  RaisingCheck() {
    set_interrupt_check([] { throw std::runtime_error("interrupted"); });
  }
  // Clears the check with nullptr on scope exit so that later tests run without it.
  ~RaisingCheck() { set_interrupt_check(nullptr); }
};

TEST_F(SolverFilesTest, ASignalThatCameDuringTheCopiesEndsTheCallBeforeTheCommit) {
  // Files too small for any check during the copies: only the one before the commit comes.
  const fs::path c = small_case();
  {
    const RaisingCheck interrupted;
    // The raising check fires at check_interrupt just before the exchange, so nothing in the case
    // has changed.
    EXPECT_THROW(copy_solver_files(c.string(), "S"), std::runtime_error);
  }
  expect_small_case_unchanged(c);
}

}  // namespace
}  // namespace kelvane::openfoam
