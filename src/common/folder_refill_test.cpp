#include "common/folder_refill.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Every path under `root` with its content ("/" for a folder, "-> target" for a link).
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root);
    if (e.is_symlink()) {
      found[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      found[name] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      found[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return found;
}

class FolderRefillTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write(dir_ / "0/U", "old U");
    write(dir_ / "0/sub/x", "old x");
    fs::create_symlink("U", dir_ / "0/link");
    write(dir_ / "new/U", "new U");
    write(dir_ / "new/inlet/profile", "new profile");
    ::chmod((dir_ / "0").c_str(), 0751);
  }
};

TEST_F(FolderRefillTest, PutsTheNewEntriesInPlaceOfTheOldInsideTheFolder) {
  struct stat before;
  ASSERT_EQ(::stat((dir_ / "0").c_str(), &before), 0);
  {
    FolderRefill refill((dir_ / "0").string(), (dir_ / "new").string());
    refill.commit();
    EXPECT_EQ(contents(refill.aside_path()),  // the old entries wait aside
              (std::map<std::string, std::string>{
                  {"U", "old U"}, {"sub", "/"}, {"sub/x", "old x"}, {"link", "-> U"}}));
    refill.finish();
  }
  EXPECT_EQ(contents(dir_ / "0"),
            (std::map<std::string, std::string>{
                {"U", "new U"}, {"inlet", "/"}, {"inlet/profile", "new profile"}}));
  struct stat after;
  ASSERT_EQ(::stat((dir_ / "0").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the folder itself stays
  EXPECT_EQ(after.st_mode & 07777, 0751u);
}

TEST_F(FolderRefillTest, AnythingLessThanFinishPutsTheOldEntriesBack) {
  const auto old = contents(dir_ / "0");
  {
    FolderRefill refill((dir_ / "0").string(), (dir_ / "new").string());
    refill.commit();
    EXPECT_EQ(read(dir_ / "0/U"), "new U");
  }  // a later step of the caller failed
  EXPECT_EQ(contents(dir_ / "0"), old);
}

TEST_F(FolderRefillTest, AnEntryThatCannotBeMovedAsideLeavesTheFolderAsItWas) {
  // A name the new entries hold too, taken by a folder that its parent may not lose: the
  // move aside of the old entries fails part way, and what went before comes back.
  write(dir_ / "0/zz/locked", "locked");
  if (std::system(("chattr +i " + (dir_ / "0/zz").string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system or user cannot mark a folder immutable";
  }
  const auto old = contents(dir_ / "0");
  try {
    FolderRefill refill((dir_ / "0").string(), (dir_ / "new").string());
    refill.commit();
    ADD_FAILURE() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), EPERM);
    EXPECT_EQ(e.path(), (dir_ / "0/zz").string());
  }
  std::system(("chattr -i " + (dir_ / "0/zz").string()).c_str());
  EXPECT_EQ(contents(dir_ / "0"), old);
}

TEST_F(FolderRefillTest, ASignalWhileTheOldEntriesGoKeepsTheNewOnesAndTheRestAside) {
  for (int i = 0; i < 40; ++i) write(dir_ / "0" / ("f" + std::to_string(i)), "old f");
  const auto old = contents(dir_ / "0");
  std::string aside;
  {
    FolderRefill refill((dir_ / "0").string(), (dir_ / "new").string());
    refill.commit();
    aside = fs::path(refill.aside_path()).filename();
    // Past the pacing interval, the first clock read of the removal runs the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    set_interrupt_check([] { throw std::runtime_error("interrupted"); });
    EXPECT_THROW(refill.finish(), std::runtime_error);
    set_interrupt_check(nullptr);
  }  // nothing is put back: the replacement is final
  std::map<std::string, std::string> placed, left;
  for (const auto& [name, content] : contents(dir_ / "0")) {
    if (name == aside) continue;
    if (name.starts_with(aside + "/")) {
      left[name.substr(aside.size() + 1)] = content;
    } else {
      placed[name] = content;
    }
  }
  EXPECT_EQ(placed, (std::map<std::string, std::string>{
                        {"U", "new U"}, {"inlet", "/"}, {"inlet/profile", "new profile"}}));
  // What was not removed yet waits aside: old entries only.
  EXPECT_FALSE(left.empty());
  for (const auto& [name, content] : left) EXPECT_EQ(old.at(name), content) << name;
}

}  // namespace
}  // namespace kelvane
