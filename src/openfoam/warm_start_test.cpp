/*
 * Tests how latest_time_folder reads folder names as numbers, how mesh_points chooses a points
 * file, the copy route of stage_warm_start_field and the order of its argument checks. Each test
 * works inside the temporary folder that TempDirTest provides.
 */
#include "openfoam/warm_start.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::openfoam {
namespace {

namespace fs = std::filesystem;

class WarmStartTest : public TempDirTest {
 protected:
  // Path of the source case folder inside the test's temporary folder dir_.
  std::string src() const { return (dir_ / "src").string(); }
};

TEST_F(WarmStartTest, LatestTimeFolderReadsNamesAsTheHostsFloat) {
  struct Case {
    std::vector<std::string> folders;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"0", "0.5", "2", "constant", "system"}, "2"},
      {{"2e-3", "0.001"}, "2e-3"},
      {{" 3 ", "2"}, " 3 "},
      {{"1_0", "9"}, "1_0"},
      {{"inf", "1e300"}, "inf"},
      {{"0", "-1", "nan", "constant"}, std::nullopt},
      {{"1__0", "_1", "0x10"}, std::nullopt},
      // Any Unicode decimal digit counts as its ASCII digit, and white space beyond ASCII
      // as a blank; the ASCII controls 0x1C to 0x1F are no white space to float().
      {{"2", "\u0663"}, "\u0663"},
      {{"2", "\uff13.\uff15"}, "\uff13.\uff15"},
      {{"2", "\u00a0\u0663\u3000"}, "\u00a0\u0663\u3000"},
      {{"2", "\x1c" "3"}, "2"},
      {{"2", "\uff0d3", "3\uff45"}, "2"},
      {{"2", "3\xff", "\xc0\xb3"}, "2"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty src, so folders left by an earlier case don't compete.
    fs::remove_all(dir_ / "src");
    fs::create_directories(dir_ / "src");
    for (const std::string& f : c.folders) fs::create_directory(dir_ / "src" / f);
    // A file named 5 would outrank every expected folder here, so skipping it shows that only
    // folders count.
    write(dir_ / "src" / "5", "a file is never a time folder");
    // The last folder name labels a failing case.
    EXPECT_EQ(latest_time_folder(src()), c.chosen) << c.folders.back();
  }
}

TEST_F(WarmStartTest, MeshPointsPrefersThePlainFile) {
  EXPECT_EQ(mesh_points(src()), std::nullopt);
  write(dir_ / "src/constant/polyMesh/points.gz", "12345");
  // The size is the byte count written: five for points.gz, then three for points, which wins once
  // it exists.
  EXPECT_EQ(mesh_points(src()), std::make_pair(std::string("points.gz"), 5LL));
  write(dir_ / "src/constant/polyMesh/points", "123");
  EXPECT_EQ(mesh_points(src()), std::make_pair(std::string("points"), 3LL));
}

TEST_F(WarmStartTest, CopyRouteReplacesTwinsAndKeepsOthers) {
  for (const char* c : {"src", "dst"}) write(dir_ / c / "constant/polyMesh/points", "pts");
  write(dir_ / "src/0.5/U.gz", "U gz");
  write(dir_ / "src/0.5/p", "p new");
  write(dir_ / "src/0.5/T", "source only");
  write(dir_ / "dst/0/U", "U old");
  write(dir_ / "dst/0/p.gz", "p old gz");
  write(dir_ / "dst/0/nut", "nut old");
  fs::create_directories(dir_ / "dst/0/sub");
  // Both cases have a three-byte file named points, so the copy route runs from time 0.5. T has no
  // field in dst and so is not staged.
  const WarmStartResult r = stage_warm_start_field("src", dir_.string(), (dir_ / "dst").string());
  EXPECT_EQ(r.method, "copy");
  EXPECT_EQ(r.src_time, "0.5");
  EXPECT_EQ(r.staged_fields, (std::vector<std::string>{"U", "p"}));
  EXPECT_EQ(read(dir_ / "dst/0/U.gz"), "U gz");
  EXPECT_EQ(read(dir_ / "dst/0/p"), "p new");
  EXPECT_EQ(read(dir_ / "dst/0/nut"), "nut old");
  EXPECT_FALSE(fs::exists(dir_ / "dst/0/U"));
  EXPECT_FALSE(fs::exists(dir_ / "dst/0/p.gz"));
  EXPECT_FALSE(fs::exists(dir_ / "dst/0/T"));
  EXPECT_TRUE(fs::is_directory(dir_ / "dst/0/sub"));
  // There are four entries (U.gz, p, nut and sub), so no temporary file is left in 0.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dst/0"), {}), 4);
}

TEST_F(WarmStartTest, ChecksComeInOrderBeforeAnythingIsTouched) {
  EXPECT_EQ(value_error([&] { stage_warm_start_field("nope", dir_.string(), "/x"); }),
            "initialize_from case was not found: nope. Run that source case first.");
  // A folder named 0 is not a time above zero, so the second check fails.
  fs::create_directories(dir_ / "src/0");
  EXPECT_EQ(value_error([&] { stage_warm_start_field("src", dir_.string(), "/x"); }),
            "initialize_from case `src` has no reconstructed converged field yet. Finish that "
            "case (so its converged time folder exists) before warm-starting from it.");
  fs::create_directories(dir_ / "src/1");
  // The expected message holds dst/0 without the "./" and the trailing slash, so the destination
  // path is normalised before 0 is joined.
  EXPECT_EQ(value_error(
                [&] { stage_warm_start_field("src", dir_.string(), (dir_ / "dst/./").string()); }),
            "Destination case has no `0/` initial-field folder: " + (dir_ / "dst/0").string());
  // None of the failed calls created the destination.
  EXPECT_FALSE(fs::exists(dir_ / "dst"));
}

}  // namespace
}  // namespace kelvane::openfoam
