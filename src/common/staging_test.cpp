#include "common/staging.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using StagingTest = TempDirTest;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// This process's start time, as its own temporary names carry it.
std::string own_start_time() {
  const std::string name(base_name(staging_path("")));
  const size_t after_pid = name.find('-', std::string(".kelvane-").size());
  return name.substr(after_pid + 1, name.rfind('-') - after_pid - 1);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST_F(StagingTest, NamesSayTheyAreTheLibrarysAndWhoseTheyAre) {
  const std::string a = create_staging_folder(dir_.string());
  const std::string b = create_staging_folder(dir_.string());
  EXPECT_NE(a, b);
  const std::string own = ".kelvane-" + std::to_string(::getpid()) + "-" + own_start_time() + "-";
  for (const std::string& path : {a, b}) {
    const std::string name(base_name(path));
    EXPECT_TRUE(name.starts_with(own)) << name;
    EXPECT_EQ(name.size(), own.size() + 12) << name;
    EXPECT_TRUE(is_staging_name(name)) << name;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_NE(own_start_time(), "0");
  try {
    create_staging_folder((dir_ / "missing").string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), (dir_ / "missing").string());
  }
}

TEST(StagingNames, AChildThatAForkMadeNamesItselfNotItsParent) {
  staging_path("");  // the parent's own name is worked out first
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string own = ".kelvane-" + std::to_string(::getpid()) + "-";
    ::_exit(std::string(base_name(staging_path(""))).starts_with(own) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StagingNames, OnlyTheLibrarysOwnFormsAreRecognised) {
  for (const char* name : {".kelvane-12-345-0123456789ab", ".staging-deadbeef0000"}) {
    EXPECT_TRUE(is_staging_name(name)) << name;
  }
  for (const char* name : {"U", ".kelvane-12-345-0123456789a", ".kelvane-12-0123456789ab",
                           ".kelvane-x-345-0123456789ab", ".kelvane-12-345-0123456789AB",
                           ".staging-deadbeef000", "p.gz", ".staging-deadbeef0000.gz"}) {
    EXPECT_FALSE(is_staging_name(name)) << name;
  }
}

TEST_F(StagingTest, LeftoversOfEndedProcessesGoAndLiveOnesStay) {
  const std::string dead = ".kelvane-" + std::to_string(ended_process()) + "-1-";
  const std::string reused_pid =
      ".kelvane-" + std::to_string(::getpid()) + "-1" + own_start_time() + "-";
  const std::string live = base_name(staging_path(dir_.string())).data();
  write(dir_ / (dead + "aaaaaaaaaaaa"), "file");
  write(dir_ / (dead + "bbbbbbbbbbbb") / "sub" / "U", "folder");
  write(dir_ / (reused_pid + "cccccccccccc"), "same pid, another process");
  fs::create_symlink(dir_ / "U", dir_ / (dead + "dddddddddddd"));
  write(dir_ / live, "a running call's");
  write(dir_ / ".staging-deadbeef0000", "owner unknown");
  write(dir_ / "U", "a field");
  write(dir_ / (dead + "not-hex"), "not a temporary name");
  remove_stale_staging(dir_.string());
  EXPECT_EQ(names_in(dir_),
            (std::set<std::string>{live, ".staging-deadbeef0000", "U", dead + "not-hex"}));
  EXPECT_EQ(read(dir_ / "U"), "a field");
  remove_stale_staging((dir_ / "missing").string());  // nothing to list: no error
}

}  // namespace
}  // namespace kelvane
