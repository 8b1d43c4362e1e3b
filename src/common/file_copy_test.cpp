/*
 * Tests copy_file_with_metadata, copy_metadata, copy_file_into_place and copy_file_replacing on
 * real files in the fixture's folder dir_. Each test builds its files with streams and POSIX
 * calls, runs one copy, and reads the result back through stat, getxattr and the shared read
 * helper. Failures go through os_error, which turns a thrown OsError into its errno and path, so a
 * table of cases can be checked in one loop. Extended attributes are checked only where the file
 * system accepted setxattr on the source.
 */
#include "common/file_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using FileCopyTest = TempDirTest;

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot sit in a function that returns a
// value; on failure the zeroed struct comes back and the later comparisons fail as well.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The errno and path of the OsError that `call` throws.
std::pair<int, std::string> os_error(auto&& call) {
  try {
    call();
  } catch (const OsError& e) {
    return {e.error_number(), e.path()};
  }
  // A call that returns without throwing gives errno 0 and a path no case expects, so the
  // comparison fails visibly; any other exception type passes through.
  return {0, "no OsError"};
}

TEST_F(FileCopyTest, KeepsContentModeNanosecondTimesAndExtendedAttributes) {
  const fs::path src = dir_ / "U";
  std::string content;
  // Each line is 7 bytes plus the digits of i, so 300000 lines make a source of about 3.8 MB.
  for (int i = 0; i < 300000; ++i) content += "(" + std::to_string(i) + " 0 0)\n";
  std::ofstream(src, std::ios::binary) << content;
  // has_xattr records whether this file system takes user attributes; where it does not, the
  // attribute check is skipped rather than failed.
  const bool has_xattr = ::setxattr(src.c_str(), "user.origin", "case12", 6, 0) == 0;
  ::chmod(src.c_str(), 0451);
  // times[0] is the access time and times[1] the modification time; the non-zero nanoseconds show
  // whether the copy keeps sub-second precision.
  const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  const fs::path dst = dir_ / "copy";
  std::ofstream(dst) << std::string(5000000, 'x');  // longer than the source: truncated
  copy_file_with_metadata(src, dst);

  // The source's access time as the copy left it (reading may have moved it).
  const struct stat source = stat_of(src);
  const struct stat copied = stat_of(dst);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(copied.st_mode & 07777, 0451u);
  EXPECT_EQ(copied.st_atim.tv_sec, source.st_atim.tv_sec);
  EXPECT_EQ(copied.st_atim.tv_nsec, source.st_atim.tv_nsec);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 987654321);
  if (has_xattr) {
    char value[16] = {};
    ASSERT_EQ(::getxattr(dst.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_EQ(std::string(value), "case12");
  }
  EXPECT_EQ(read(dst), content);
}

TEST_F(FileCopyTest, CopiesEmptyAndReadOnlyFiles) {
  const fs::path src = dir_ / "empty";
  std::ofstream(src).close();
  ::chmod(src.c_str(), 0444);
  // The destination does not exist yet, so this also covers creation of a read-only copy with no
  // content.
  copy_file_with_metadata(src, dir_ / "out");
  EXPECT_EQ(fs::file_size(dir_ / "out"), 0u);
  EXPECT_EQ(stat_of(dir_ / "out").st_mode & 07777, 0444u);
}

// The link is relative, so it resolves against dir_; the copy must be a regular file holding the
// target's content, not a second link.
TEST_F(FileCopyTest, FollowsALinkAtTheSource) {
  std::ofstream(dir_ / "target") << "field";
  fs::create_symlink("target", dir_ / "link");
  copy_file_with_metadata(dir_ / "link", dir_ / "out");
  EXPECT_FALSE(fs::is_symlink(dir_ / "out"));
  EXPECT_EQ(read(dir_ / "out"), "field");
}

TEST_F(FileCopyTest, ReportsTheFailingSideWithItsErrno) {
  std::ofstream(dir_ / "p") << "pressure";
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path src, dst;
    int error_number;
    fs::path named;
  };
  // Each row is source, destination, expected errno and the path the OsError names: a missing
  // source names itself, a folder as source gives EISDIR on the source, a missing parent gives
  // ENOENT on the destination, a folder as destination gives EISDIR on it, and a file onto itself
  // gives EINVAL.
  const Case cases[] = {
      {dir_ / "missing", dir_ / "out1", ENOENT, dir_ / "missing"},
      {dir_ / "folder", dir_ / "out2", EISDIR, dir_ / "folder"},
      {dir_ / "p", dir_ / "no_dir" / "p", ENOENT, dir_ / "no_dir" / "p"},
      {dir_ / "p", dir_ / "folder", EISDIR, dir_ / "folder"},
      {dir_ / "p", dir_ / "p", EINVAL, dir_ / "p"},
  };
  for (const Case& c : cases) {
    auto [error_number, path] = os_error([&] { copy_file_with_metadata(c.src, c.dst); });
    EXPECT_EQ(error_number, c.error_number) << c.src << " -> " << c.dst;
    EXPECT_EQ(path, c.named.string());
  }
  // A failure on the source side leaves no destination behind.
  EXPECT_FALSE(fs::exists(dir_ / "out1"));
  EXPECT_FALSE(fs::exists(dir_ / "out2"));
  EXPECT_EQ(read(dir_ / "p"), "pressure");  // copying onto itself emptied nothing
}

TEST_F(FileCopyTest, SameFileThroughALinkIsRefusedToo) {
  std::ofstream(dir_ / "p") << "pressure";
  fs::create_symlink("p", dir_ / "alias");
  // The two names differ but reach one file, so the same-file check has to compare the files, not
  // the path texts.
  EXPECT_EQ(os_error([&] { copy_file_with_metadata(dir_ / "p", dir_ / "alias"); }).first, EINVAL);
  EXPECT_EQ(read(dir_ / "p"), "pressure");
}

TEST_F(FileCopyTest, NamedPipesAreRefusedWithoutWaiting) {
  std::ofstream(dir_ / "p") << "pressure";
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  // A pipe as source and a pipe as destination; in both the message names the pipe, and the test
  // would hang if the copy opened it.
  for (const auto& [src, dst] :
       {std::pair{dir_ / "pipe", dir_ / "copy"}, std::pair{dir_ / "p", dir_ / "pipe"}}) {
    try {
      copy_file_with_metadata(src, dst);
      FAIL() << "no error";
    } catch (const SpecialFileError& e) {
      EXPECT_EQ(std::string(e.what()), "`" + (dir_ / "pipe").string() + "` is a named pipe");
    }
  }
  // The refusal comes before the destination is created.
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
}

TEST_F(FileCopyTest, MetadataAloneServesFolders) {
  fs::create_directory(dir_ / "src");
  fs::create_directory(dir_ / "dst");
  const bool has_xattr = ::setxattr((dir_ / "src").c_str(), "user.k", "v", 1, 0) == 0;
  ::chmod((dir_ / "src").c_str(), 0751);
  const struct timespec times[2] = {{1600000000, 5}, {1500000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "src").c_str(), times, 0), 0);
  // A folder has no content to copy, so copy_metadata alone must carry mode, nanosecond times and
  // the attribute.
  copy_metadata(dir_ / "src", dir_ / "dst");
  const struct stat copied = stat_of(dir_ / "dst");
  EXPECT_EQ(copied.st_mode & 07777, 0751u);
  EXPECT_EQ(copied.st_atim.tv_nsec, 5);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 999999999);
  if (has_xattr) {
    char value[4] = {};
    EXPECT_EQ(::getxattr((dir_ / "dst").c_str(), "user.k", value, sizeof value), 1);
  }
  // A missing source gives ENOENT.
  EXPECT_EQ(os_error([&] { copy_metadata(dir_ / "missing", dir_ / "dst"); }).first, ENOENT);
}

TEST_F(FileCopyTest, CopyIntoPlaceReplacesTheNameWholeAndLeavesNoTemporaryFile) {
  std::ofstream(dir_ / "src") << "template";
  ::chmod((dir_ / "src").c_str(), 0640);
  std::ofstream(dir_ / "old") << "old";
  fs::create_symlink("old", dir_ / "link");
  copy_file_into_place((dir_ / "src").string(), (dir_ / "link").string());
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));  // the name itself is replaced
  EXPECT_EQ(read(dir_ / "link"), "template");
  EXPECT_EQ(stat_of(dir_ / "link").st_mode & 07777, 0640u);
  // The file the link named keeps its content: the link name itself was replaced, not written
  // through.
  EXPECT_EQ(read(dir_ / "old"), "old");
  copy_file_into_place((dir_ / "src").string(), (dir_ / "fresh").string());
  EXPECT_EQ(read(dir_ / "fresh"), "template");
  // Four entries remain, src, old, link and fresh; a fifth would be a leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4);
}

TEST_F(FileCopyTest, CopyReplacingWritesThroughALinkAndRefusesAPipe) {
  std::ofstream(dir_ / "src") << "template";
  std::ofstream(dir_ / "old") << "old";
  fs::create_symlink("old", dir_ / "link");
  copy_file_replacing((dir_ / "src").string(), (dir_ / "link").string());
  // Unlike copy_file_into_place, the link survives and the new content lands in the file it names.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read(dir_ / "old"), "template");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  EXPECT_THROW(copy_file_replacing((dir_ / "src").string(), (dir_ / "pipe").string()),
               SpecialFileError);
  // src, old, link and pipe: neither the success nor the refused pipe leaves a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4);
}

TEST_F(FileCopyTest, AFailedCopyIntoPlaceNamesTheTargetAndKeepsIt) {
  std::ofstream(dir_ / "target") << "kept";
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(os_error([&] {
              copy_file_into_place((dir_ / "folder").string(), (dir_ / "target").string());
            }),
            std::make_pair(EISDIR, (dir_ / "folder").string()));
  EXPECT_EQ(os_error([&] {
              copy_file_into_place((dir_ / "target").string(), (dir_ / "no/such").string());
            }),
            std::make_pair(ENOENT, (dir_ / "no/such").string()));
  EXPECT_EQ(read(dir_ / "target"), "kept");
  // Only target and folder remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
}

}  // namespace
}  // namespace kelvane
