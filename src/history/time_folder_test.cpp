/*
 * Checks which names time_folder_value accepts, and how detect_latest_time_folder chooses among
 * real entries of a temporary directory, including both of its errors.
 */
#include "history/time_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.hpp"

namespace kelvane::history {
namespace {

namespace fs = std::filesystem;

TEST(TimeFolderValue, WholeNameMustBeZeroPointFourDigits) {
  EXPECT_EQ(time_folder_value("0.0015"), 0.0015);
  EXPECT_EQ(time_folder_value("0.0100"), 0.01);
  // Arabic-Indic digits are decimal digits for the host's \d and float().
  EXPECT_EQ(time_folder_value("0.\u0661\u0662\u0663\u0664"), 0.1234);
  // Rejected names: too many or too few digits, extra leading or trailing text, a comma,
  // superscript digits, a byte that is not UTF-8, and overlong encodings.
  for (const char* name :
       {"0.00015", "0.015", "00.0015", "1.0000", "0.0015x", "0.0015.bak", "0", "", "0.", "0,0015",
        "0.001\xff", "0.00\u00b2\u00b2", "0.\xc0\xb0" "001", "0.000\xe0\x80\xb1"}) {
    EXPECT_FALSE(time_folder_value(name).has_value()) << name;
  }
}

class LatestTimeFolderTest : public TempDirTest {};

TEST_F(LatestTimeFolderTest, HighestValueAmongDirectoriesAndLinksToThem) {
  for (const char* name : {"0", "0.0001", "0.0015", "0.0100", "constant", "real"}) {
    fs::create_directory(dir_ / name);
  }
  // A regular file whose name outranks 0.0100 must be skipped, because only folders count.
  std::ofstream(dir_ / "0.0020") << "a file does not count";
  EXPECT_EQ(detect_latest_time_folder(dir_.string()), "0.0100");
  // A link to a directory counts and now wins at 0.0200; a link to the file stays out even though
  // 0.0300 is higher.
  fs::create_directory_symlink(dir_ / "real", dir_ / "0.0200");
  fs::create_symlink(dir_ / "0.0020", dir_ / "0.0300");
  EXPECT_EQ(detect_latest_time_folder(dir_.string()), "0.0200");
}

TEST_F(LatestTimeFolderTest, NoQualifyingFolderOrNoDirectory) {
  fs::create_directory(dir_ / "0");
  fs::create_directory(dir_ / "system");
  try {
    detect_latest_time_folder(dir_.string());
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No optimization time folders like `0.0001` were found in case directory: " +
                  dir_.string());
  }
  // A missing case directory fails when it is opened, and is reported as OsError with its errno
  // and the path as given.
  try {
    detect_latest_time_folder((dir_ / "missing").string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), (dir_ / "missing").string());
  }
}

}  // namespace
}  // namespace kelvane::history
