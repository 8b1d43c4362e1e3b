/*
 * Tests StagedCopies on a src and a dst folder. Targets must keep their contents until commit, and
 * a failed rename must restore every earlier target. Destroying a committed but unfinished set
 * must bring the old files back. No temporary name may be left in dst.
 */
#include "common/staged_copies.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using StagedCopiesTest = TempDirTest;

// Comparing the names in dst shows whether any temporary staging entry was left behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Three sources; targets: a (exists), b (new) and c, a folder with content, which no file
// can be renamed over.
class StagedCopiesCommit : public StagedCopiesTest {
 protected:
  void SetUp() override {
    StagedCopiesTest::SetUp();
    for (const char* name : {"a", "b", "c"}) write(dir_ / "src" / name, std::string("new ") + name);
    write(dir_ / "dst/a", "old a");
    write(dir_ / "dst/c/inside", "folder");
  }
  void stage(StagedCopies& copies, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      copies.add((dir_ / "src" / name).string(), (dir_ / "dst" / name).string());
    }
  }
};

TEST_F(StagedCopiesCommit, NothingChangesBeforeTheCommitAndAllAfterIt) {
  StagedCopies copies;
  stage(copies, {"a", "b"});
  EXPECT_EQ(read(dir_ / "dst/a"), "old a");
  EXPECT_FALSE(fs::exists(dir_ / "dst/b"));
  copies.commit();
  copies.finish();
  EXPECT_EQ(read(dir_ / "dst/a"), "new a");
  EXPECT_EQ(read(dir_ / "dst/b"), "new b");
  EXPECT_EQ(names_in(dir_ / "dst"), (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(StagedCopiesCommit, AFailedRenameUndoesTheOthers) {
  {
    StagedCopies copies;
    // c comes last, so a and b are already in place when its rename over the folder fails with
    // EISDIR; the roll-back swaps a back and renames b away again.
    stage(copies, {"a", "b", "c"});
    try {
      copies.commit();
      FAIL() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), EISDIR);
      EXPECT_EQ(e.path(), (dir_ / "dst/c").string());
    }
  }
  EXPECT_EQ(read(dir_ / "dst/a"), "old a");
  // The destructor unlinked every temporary name, so only the original a and c remain.
  EXPECT_EQ(names_in(dir_ / "dst"), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(read(dir_ / "dst/c/inside"), "folder");
}

TEST_F(StagedCopiesCommit, AnUnfinishedCommitIsUndoneAndAnUncommittedSetLeavesNoTrace) {
  {
    StagedCopies copies;
    stage(copies, {"a", "b"});
    copies.commit();  // a later step of the caller fails: no finish()
  }
  // The destructor ran without finish(), so the roll-back swapped the old a back in.
  EXPECT_EQ(read(dir_ / "dst/a"), "old a");
  {
    StagedCopies copies;
    stage(copies, {"a", "b"});
  }
  // The second set was never committed, so dst never changed, and its destructor removed the
  // staged temporaries.
  EXPECT_EQ(names_in(dir_ / "dst"), (std::set<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace kelvane
