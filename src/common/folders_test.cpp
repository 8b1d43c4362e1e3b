/*
 * Tests of the shared folder steps, each against a fresh temporary folder. They check that a
 * tree's removal deletes links inside it as links and refuses a link given as the root, that
 * listings and the link-following tests treat links as their targets do, and that an exchange
 * swaps two folders while a failed one changes neither name.
 */
#include "common/folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using FoldersTest = TempDirTest;

TEST_F(FoldersTest, RemoveTreeLeavesLinkTargetsAlone) {
  fs::create_directories(dir_ / "keep" / "inner");
  std::ofstream(dir_ / "keep" / "inner" / "f") << "kept";
  fs::create_directories(dir_ / "tree" / "a" / "b");
  std::ofstream(dir_ / "tree" / "a" / "b" / "U") << "u";
  std::ofstream(dir_ / "tree" / ".hidden") << "h";
  // The link to a folder inside the tree must be removed as a link: were it followed, the file
  // under keep would be deleted and the last check would fail.
  fs::create_directory_symlink(dir_ / "keep", dir_ / "tree" / "a" / "to_keep");
  fs::create_symlink(dir_ / "keep" / "inner" / "f", dir_ / "tree" / "file_link");
  remove_tree((dir_ / "tree").string());
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_EQ(read(dir_ / "keep" / "inner" / "f"), "kept");
}

TEST_F(FoldersTest, RemoveTreeRefusesALinkToAFolder) {
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "p") << "p";
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  try {
    // The root is checked with lstat before any removal, so the refusal leaves both the link and
    // the file it reaches in place.
    remove_tree((dir_ / "link").string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOTDIR);
    EXPECT_EQ(e.path(), (dir_ / "link").string());
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read(dir_ / "real" / "p"), "p");
}

TEST_F(FoldersTest, ListingAndTests) {
  std::ofstream(dir_ / "f") << "";
  fs::create_directory(dir_ / "d");
  fs::create_symlink(dir_ / "d", dir_ / "dl");
  // A link to a missing name is still listed, yet exists() reports false because it follows links.
  fs::create_symlink(dir_ / "gone", dir_ / "broken");
  std::vector<std::string> names = list_folder(dir_.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "d", "dl", "f"}));
  EXPECT_TRUE(is_folder((dir_ / "dl").string()));
  EXPECT_FALSE(is_folder((dir_ / "f").string()));
  EXPECT_FALSE(exists((dir_ / "broken").string()));
  EXPECT_THROW(list_folder((dir_ / "missing").string()), OsError);
  // A folder is not a regular file, so this call removes nothing.
  remove_if_file((dir_ / "d").string());
  EXPECT_TRUE(fs::exists(dir_ / "d"));
  remove_if_file((dir_ / "f").string());
  EXPECT_FALSE(fs::exists(dir_ / "f"));
}

TEST_F(FoldersTest, ExchangeSwapsTwoFoldersInOneStep) {
  write(dir_ / "old/U", "old");
  write(dir_ / "new/U", "new");
  exchange_names((dir_ / "new").string(), (dir_ / "old").string());
  EXPECT_EQ(read(dir_ / "old/U"), "new");
  EXPECT_EQ(read(dir_ / "new/U"), "old");
  try {
    // With `b` missing, either the swap or the rename of `b` aside fails first, so the error names
    // `b` and `new` keeps what it held.
    exchange_names((dir_ / "new").string(), (dir_ / "missing").string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), (dir_ / "missing").string());
  }
  EXPECT_EQ(read(dir_ / "new/U"), "old");
}

}  // namespace
}  // namespace kelvane
