/*
 * Tests the staging helpers against real folders: names are parsed back into their pid and
 * start-time fields, and sweeps are judged by the listing left after remove_stale_staging.
 * Leftovers are built under the pid of a reaped child, under this process's own pid, and in forms
 * a sweep must leave alone. Holds are checked through hold_existing, which fails on an entry that
 * another descriptor has locked, and through a shell child listing its descriptors. Tests that
 * expect dead folders to go first create a folder "0" in TempDirTest's per-test folder.
 */
#include "common/staging.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
  // The child exits at once and is reaped, so no running process carries this id unless the system
  // hands it out again.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// This process's start time, as its own temporary names carry it.
std::string own_start_time() {
  const std::string name(base_name(staging_path("")));
  // For ".kelvane-12-345-0123456789ab", the search from index 9 finds the dash at 11 and rfind
  // finds the one at 15, so substr(12, 3) gives "345".
  const size_t after_pid = name.find('-', std::string(".kelvane-").size());
  return name.substr(after_pid + 1, name.rfind('-') - after_pid - 1);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST_F(StagingTest, NamesSayTheyAreTheLibrarysAndWhoseTheyAre) {
  const HeldEntry held_a = create_staging_folder(dir_.string());
  const HeldEntry held_b = create_staging_folder(dir_.string());
  const std::string& a = held_a.path();
  const std::string& b = held_b.path();
  EXPECT_NE(a, b);
  const std::string own = ".kelvane-" + std::to_string(::getpid()) + "-" + own_start_time() + "-";
  for (const std::string& path : {a, b}) {
    const std::string name(base_name(path));
    EXPECT_TRUE(name.starts_with(own)) << name;
    // The name is the owner prefix plus exactly 12 hexadecimal digits.
    EXPECT_EQ(name.size(), own.size() + 12) << name;
    EXPECT_TRUE(is_staging_name(name)) << name;
    // A staging folder is made with mode 0700 only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A process started after boot has a start time above zero ticks.
  EXPECT_NE(own_start_time(), "0");
  try {
    // The error carries the parent's errno and path, not those of the staging name.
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
  // The child reports through its exit status, since a failed expectation inside it would never
  // reach the parent.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StagingNames, OnlyTheLibrarysOwnFormsAreRecognised) {
  for (const char* name : {".kelvane-12-345-0123456789ab", ".staging-deadbeef0000"}) {
    EXPECT_TRUE(is_staging_name(name)) << name;
  }
  // Rejected in turn: one hex digit short, no start-time field, a non-numeric pid, uppercase hex,
  // the earlier form one digit short, and a temporary name with a suffix.
  for (const char* name : {"U", ".kelvane-12-345-0123456789a", ".kelvane-12-0123456789ab",
                           ".kelvane-x-345-0123456789ab", ".kelvane-12-345-0123456789AB",
                           ".staging-deadbeef000", "p.gz", ".staging-deadbeef0000.gz"}) {
    EXPECT_FALSE(is_staging_name(name)) << name;
  }
}

TEST_F(StagingTest, LeftoversThatNobodyHoldsGoAndHeldOnesStay) {
  // Start time 1 cannot match a real process, so these names have no live owner in the process
  // table.
  const std::string dead = ".kelvane-" + std::to_string(ended_process()) + "-1-";
  // Same pid but a start time of "1" followed by the real one, which differs from it: the process
  // table does not count this process as the owner.
  const std::string reused_pid =
      ".kelvane-" + std::to_string(::getpid()) + "-1" + own_start_time() + "-";
  // A name of this process, written as a plain file: the process table keeps it without any lock.
  const std::string live = base_name(staging_path(dir_.string())).data();
  write(dir_ / "0" / "U", "the case's fields");
  write(dir_ / (dead + "aaaaaaaaaaaa"), "file");
  write(dir_ / (dead + "bbbbbbbbbbbb") / "sub" / "U", "folder");
  write(dir_ / (reused_pid + "cccccccccccc"), "same pid, another process");
  fs::create_symlink(dir_ / "U", dir_ / (dead + "dddddddddddd"));
  write(dir_ / live, "a running call's");
  write(dir_ / ".staging-deadbeef0000", "owner unknown");
  write(dir_ / "U", "a field");
  write(dir_ / (dead + "not-hex"), "not a temporary name");
  // Held by an owner that the name does not show: another pid namespace, another machine.
  write(dir_ / (dead + "eeeeeeeeeeee"), "held file");
  write(dir_ / (dead + "ffffffffffff") / "U", "held folder");
  const UniqueFd held_file = hold_existing((dir_ / (dead + "eeeeeeeeeeee")).string());
  const UniqueFd held_folder = hold_existing((dir_ / (dead + "ffffffffffff")).string());
  ASSERT_TRUE(held_file.valid() && held_folder.valid());
  remove_stale_staging(dir_.string());
  // Only the unheld file, the unheld folder and the same-pid name with another start time are
  // gone.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"0", live, ".staging-deadbeef0000", "U",
                                                   dead + "not-hex", dead + "dddddddddddd",
                                                   dead + "eeeeeeeeeeee", dead + "ffffffffffff"}));
  EXPECT_EQ(read(dir_ / "U"), "a field");
  EXPECT_EQ(read(dir_ / (dead + "ffffffffffff") / "U"), "held folder");
  remove_stale_staging((dir_ / "missing").string());  // nothing to list: no error
}

TEST_F(StagingTest, AFolderOfADeadCallStaysWhereTheCaseHasNoZeroFolder) {
  const std::string dead = ".kelvane-" + std::to_string(ended_process()) + "-1-aaaaaaaaaaaa";
  write(dir_ / dead / "U", "the only copy of the fields");
  // A file is swept even where a folder of the same dead owner stays for want of "0".
  write(dir_ / (dead.substr(0, dead.size() - 1) + "b"), "a file goes all the same");
  remove_stale_staging(dir_.string());
  EXPECT_EQ(names_in(dir_), std::set<std::string>{dead});
  EXPECT_EQ(read(dir_ / dead / "U"), "the only copy of the fields");
  fs::create_directory(dir_ / "0");
  remove_stale_staging(dir_.string());
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"0"});
}

TEST_F(StagingTest, AFolderOfThisProcessGoesOnceNoCallOfItHoldsIt) {
  write(dir_ / "0" / "U", "the case's fields");
  const HeldEntry held = create_staging_folder(dir_.string());
  // A folder under this process's name that no descriptor locks; unlike a file, it is judged by
  // its lock alone.
  const std::string left = staging_path(dir_.string());  // what an ended call left
  write(fs::path(left) / "U", "old fields");
  const std::string file = staging_path(dir_.string());  // a file: the process table rules
  write(file, "a running call's");
  remove_stale_staging(dir_.string());
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"0", fs::path(held.path()).filename(),
                                                   fs::path(file).filename()}));
}

TEST_F(StagingTest, NewEntriesAreHeldUntilReleasedAndTellWhenMovedOrRemoved) {
  write(dir_ / "0" / "U", "fields");
  HeldEntry file = create_staging_file(dir_.string(), 0600);
  HeldEntry folder = create_staging_folder(dir_.string());
  for (const HeldEntry* entry : {&file, &folder}) {
    EXPECT_TRUE(entry->in_place()) << entry->path();
    EXPECT_EQ(fs::path(entry->path()).parent_path(), dir_);
    // A second descriptor of the entry finds it locked, as a sweep does.
    EXPECT_FALSE(hold_existing(entry->path()).valid()) << entry->path();
  }
  EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Even a sweep that took the names for a dead process's leaves them.
  const std::string moved_file = (dir_ / (".kelvane-1-1-" + std::string(12, 'a'))).string();
  fs::rename(file.path(), moved_file);
  // in_place compares the recorded name with the held entry, so a rename shows until set_path
  // records it.
  EXPECT_FALSE(file.in_place());
  file.set_path(moved_file);
  EXPECT_TRUE(file.in_place());
  remove_stale_staging(dir_.string());
  EXPECT_TRUE(fs::exists(moved_file) && fs::exists(folder.path()));
  // A child process started meanwhile inherits no lock.
  const std::string fds = "ls -l /proc/$$/fd > " + (dir_ / "fds").string();
  // $$ is the shell's own pid, so the listing shows the descriptors the child inherited.
  ASSERT_EQ(std::system(fds.c_str()), 0);
  EXPECT_EQ(read(dir_ / "fds").find(".kelvane-"), std::string::npos) << read(dir_ / "fds");
  fs::remove(dir_ / "fds");
  fs::remove_all(folder.path());
  EXPECT_FALSE(folder.in_place());
  // Once the hold ends, the next sweep removes the renamed file, and the folder is already gone.
  file.release();
  remove_stale_staging(dir_.string());
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"0"});
}

}  // namespace
}  // namespace kelvane
