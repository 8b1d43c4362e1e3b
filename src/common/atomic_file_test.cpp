/*
 * Tests of FileReplacement and replace_file_atomically, each in a fresh temporary directory of the
 * fixture. Most tests end by counting the directory's entries, which shows that no temporary file
 * was left behind and that nothing was created where an error was expected. Tests that need
 * another user's file or a dropped user run only as root and fork a child that switches to the
 * unprivileged user, so the parent keeps its privileges. The in-place tests compare inode numbers,
 * because only a rewrite in place keeps the inode while the rename route gives the path a new one.
 */
#include "common/atomic_file.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

using AtomicFileTest = TempDirTest;

TEST_F(AtomicFileTest, ReplacesContentAndKeepsMode) {
  const auto path = dir_ / "audit.json";
  // The old content is longer than the new, so any leftover tail would show in the comparison
  // below.
  std::ofstream(path) << "old content that is longer";
  ::chmod(path.c_str(), 0640);
  replace_file_atomically(path.string(), "new");
  EXPECT_EQ(read(path), "new");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Only the file itself is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(AtomicFileTest, CreatesAMissingFile) {
  const auto path = dir_ / "fresh.json";
  replace_file_atomically(path.string(), "{}");
  EXPECT_EQ(read(path), "{}");
}

// ENOENT comes from the missing folder, and the fixture's directory must stay empty, so nothing
// was staged one level up.
TEST_F(AtomicFileTest, FailsWithoutTouchingAnythingInAMissingDirectory) {
  const auto path = dir_ / "no_such_dir" / "audit.json";
  try {
    replace_file_atomically(path.string(), "x");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);
}

// Only OsError is checked here; the single entry left is the folder itself, unchanged.
TEST_F(AtomicFileTest, FailsWhenTheTargetIsADirectory) {
  std::filesystem::create_directories(dir_ / "target");
  EXPECT_THROW(replace_file_atomically((dir_ / "target").string(), "x"), OsError);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "target"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// The link must stay a link, with the file it names getting the new content.
TEST_F(AtomicFileTest, ReplacesTheTargetOfALink) {
  const auto target = dir_ / "target.dat";
  const auto link = dir_ / "link.dat";
  std::ofstream(target) << "old";
  std::filesystem::create_symlink(target, link);
  replace_file_atomically(link.string(), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(target), "new");
}

// Each link's relative target is resolved from the link's own folder: link.dat leads to
// sub/middle.dat, whose "target.dat" means sub/target.dat, and that missing file is created.
TEST_F(AtomicFileTest, CreatesTheMissingTargetOfALinkChain) {
  std::filesystem::create_directories(dir_ / "sub");
  std::filesystem::create_symlink("sub/middle.dat", dir_ / "link.dat");
  std::filesystem::create_symlink("target.dat", dir_ / "sub" / "middle.dat");
  replace_file_atomically((dir_ / "link.dat").string(), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.dat"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "sub" / "middle.dat"));
  EXPECT_EQ(read(dir_ / "sub" / "target.dat"), "new");
}

// The two links only point at each other, so following them ends in ELOOP, and the two links are
// all that remains.
TEST_F(AtomicFileTest, RefusesALinkLoop) {
  std::filesystem::create_symlink("b", dir_ / "a");
  std::filesystem::create_symlink("a", dir_ / "b");
  try {
    replace_file_atomically((dir_ / "a").string(), "x");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ELOOP);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "a"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// A named pipe, a device or a socket at the path (or at the end of a link) is refused with
// the path as given, stays in place, and nothing waits for the pipe's other end.
TEST_F(AtomicFileTest, RefusesFilesThatAreNotRegularAndLeavesThemInPlace) {
  // The hard link gives the pipe two names, yet it is still refused as a pipe instead of being
  // rewritten in place; each error names the path as given, not the pipe.
  const auto pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::filesystem::create_symlink("pipe", dir_ / "pipe_link");
  std::filesystem::create_hard_link(pipe, dir_ / "pipe_twin");
  for (const char* name : {"pipe", "pipe_link", "pipe_twin"}) {
    const std::string path = (dir_ / name).string();
    try {
      replace_file_atomically(path, "x");
      FAIL() << "no error for " << name;
    } catch (const SpecialFileError& e) {
      EXPECT_EQ(std::string(e.what()), "`" + path + "` is a named pipe");
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "pipe_link"));
  // Making a device node needs root; the node is removed again so that the final count is the pipe
  // and its two names.
  if (::geteuid() == 0) {
    const auto device = dir_ / "null";  // a device node of the test's own, never /dev/null
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    try {
      replace_file_atomically(device.string(), "x");
      FAIL() << "no error for the device";
    } catch (const SpecialFileError& e) {
      EXPECT_EQ(std::string(e.what()), "`" + device.string() + "` is not a regular file");
    }
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    std::filesystem::remove(device);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3);
}

// Files that other threads create while records are being replaced get their usual
// permission bits: the replacement never changes the process's file-creation mask.
TEST_F(AtomicFileTest, LeavesTheFileCreationMaskOfOtherThreadsAlone) {
  // With the mask set to 022, every file created with 0666 should get 0644, both the probe files
  // here and the replaced record.
  const mode_t old_mask = ::umask(022);
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    const std::string record = (dir_ / "record.json").string();
    // The record is removed before each replacement, so every round goes through creating a new
    // file.
    while (!stop) {
      ::unlink(record.c_str());
      replace_file_atomically(record, "{}");
    }
  });
  int wrong_modes = 0;
  const std::string probe = (dir_ / "probe").string();
  // The loop stops at the first probe with a wrong mode, or after 200000 rounds.
  for (int i = 0; i < 200000 && wrong_modes == 0; ++i) {
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    if ((info.st_mode & 0777) != 0644) ++wrong_modes;
    ::close(fd);
    ::unlink(probe.c_str());
  }
  // The recorder is joined before the mask is restored, so it never runs under the old mask.
  stop = true;
  recorder.join();
  ::umask(old_mask);
  EXPECT_EQ(wrong_modes, 0);
  struct stat info;
  ASSERT_EQ(::stat((dir_ / "record.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The user and group of the tests that drop privileges.
constexpr uid_t kNobody = 65534;

// Runs `write` in a child process that has dropped to the unprivileged user kNobody and
// returns its exit code: 0 when it returned, 1 when it threw, 2 when privileges could not be
// dropped.
int exit_code_as_nobody(auto&& write) {
  // The group is set before the user, because once the user is dropped the process may no longer
  // change its group; _exit ends the forked copy without running the test framework's cleanup a
  // second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    try {
      write();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On failure the test is marked failed and a zeroed stat is returned, so the callers' comparisons
// still run.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// With two names the file is rewritten in place: the inode stays the same and both names see the
// new content.
TEST_F(AtomicFileTest, RewritesAFileWithTwoHardLinksInPlace) {
  const auto path = dir_ / "a.dat";
  std::ofstream(path) << "old content";
  std::filesystem::create_hard_link(path, dir_ / "b.dat");
  const ino_t inode = stat_of(path).st_ino;
  replace_file_atomically(path.string(), "new");
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(read(dir_ / "b.dat"), "new");
  EXPECT_EQ(stat_of(path).st_ino, inode);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// Root may hand the temporary file to nobody, so the rename route is kept: the owner, group and
// mode carry over while the inode changes.
TEST_F(AtomicFileTest, KeepsTheOwnerAndGroupOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file of another user";
  const auto path = dir_ / "audit.json";
  std::ofstream(path) << "old";
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  ::chmod(path.c_str(), 0640);
  const ino_t inode = stat_of(path).st_ino;
  replace_file_atomically(path.string(), "new");
  const struct stat info = stat_of(path);
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_NE(info.st_ino, inode);  // still the atomic route: a new file renamed into place
}

// Nobody may write the file but not add entries to the root-owned folder, so creating the
// temporary file fails with EACCES and the file is rewritten in place. A missing file cannot be
// created there either, so that call throws and the child exits with 1.
TEST_F(AtomicFileTest, RewritesInPlaceWhereTheDirectoryTakesNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // The directory belongs to root (0755); the file, and the process writing it, to nobody.
  ::chmod(dir_.c_str(), 0755);
  const auto path = dir_ / "own.json";
  std::ofstream(path) << "old content";
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  const ino_t inode = stat_of(path).st_ino;
  EXPECT_EQ(exit_code_as_nobody([&] { replace_file_atomically(path.string(), "new"); }), 0);
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(stat_of(path).st_ino, inode);
  EXPECT_EQ(stat_of(path).st_uid, kNobody);
  // A file that is missing still cannot be created there.
  EXPECT_EQ(
      exit_code_as_nobody([&] { replace_file_atomically((dir_ / "new.json").string(), "x"); }), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Nobody can create a temporary file in the open folder but cannot give it to root, so it is
// discarded and the file is rewritten in place, keeping root as owner.
TEST_F(AtomicFileTest, RewritesInPlaceWhenTheOwnerCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // Root's file that everybody may write, in a directory that everybody may add to: the
  // temporary file of nobody could not be given to root.
  ::chmod(dir_.c_str(), 0777);
  const auto path = dir_ / "shared.json";
  std::ofstream(path) << "old content";
  ::chmod(path.c_str(), 0666);
  EXPECT_EQ(exit_code_as_nobody([&] { replace_file_atomically(path.string(), "new"); }), 0);
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(stat_of(path).st_uid, 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Both replacements end at the close of this scope without commit(): the existing file keeps its
// content, and the missing one is never created.
TEST_F(AtomicFileTest, AReplacementNotCommittedLeavesTheFileAndNoTrace) {
  const auto kept = dir_ / "kept.dat";
  std::ofstream(kept) << "old content";
  const auto absent = dir_ / "absent.dat";
  {
    FileReplacement replacing(kept.string());
    FileReplacement creating(absent.string());
    replacing.write("new content");
    creating.write("new content");
  }
  EXPECT_EQ(read(kept), "old content");
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// The second write is shorter than the first, so a leftover tail would show. The file stays
// unchanged until commit(), and the mode is compared with all of 07777 so that no extra bits
// appear.
TEST_F(AtomicFileTest, TheLastWriteOfAReplacementIsCommitted) {
  const auto path = dir_ / "foil.dat";
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0604);
  FileReplacement replacement(path.string());
  replacement.write("a first, longer content");
  replacement.write("second");
  EXPECT_EQ(read(path), "old");
  replacement.commit();
  EXPECT_EQ(read(path), "second");
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0604u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// On the in-place route, write() only keeps the content, so without commit() neither name changes.
TEST_F(AtomicFileTest, AnInPlaceReplacementNotCommittedLeavesTheFileAlone) {
  const auto path = dir_ / "a.dat";
  std::ofstream(path) << "old content";
  std::filesystem::create_hard_link(path, dir_ / "b.dat");
  {
    FileReplacement replacement(path.string());
    replacement.write("new");
  }
  EXPECT_EQ(read(path), "old content");
  EXPECT_EQ(read(dir_ / "b.dat"), "old content");
}

// The child ignores SIGXFSZ, so writing 8192 bytes past the 4096-byte limit fails with EFBIG
// instead of killing it. Exit code 0 means EFBIG naming the path as given, 2 another OsError, and
// 3 no error at all. The parent then sees the old content and no temporary file, which the
// destructor removed during unwinding.
TEST_F(AtomicFileTest, AWriteBeyondTheFileSizeLimitNamesThePathAndChangesNothing) {
  const auto path = dir_ / "big.dat";
  std::ofstream(path) << "old";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      FileReplacement replacement(path.string());
      replacement.write(std::string(8192, 'x'));
    } catch (const OsError& e) {
      ::_exit(e.error_number() == EFBIG && e.path() == path.string() ? 0 : 2);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace kelvane
