/*
 * Tests the result exports in a temporary directory whose case folder is named "wing[1]", so the
 * prefix match must be literal. The tests cover clearing generated folders and links without
 * touching their targets, finding boundary files in byte order, and running a foamToVTK script
 * found through PATH that records its arguments. They also cover the snapshot name pattern and
 * choosing the first and last snapshot in byte order.
 */
#include "history/result_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/test_support.hpp"

namespace kelvane::history {
namespace {

namespace fs = std::filesystem;

class ResultExportTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The brackets would act as a character class in a glob, which would match "wing1_0". The test
    // shows that folder is kept.
    case_dir_ = dir_ / "wing[1]";
    fs::create_directories(case_dir_ / "VTK");
  }
  fs::path case_dir_;
};

TEST_F(ResultExportTest, ClearingRemovesGeneratedFoldersAndLinksButNoFileOrTarget) {
  const BoundaryExport job = boundary_export(case_dir_.string(), "(wing)", "(p)");
  EXPECT_EQ(job.case_name, "wing[1]");
  const fs::path vtk = case_dir_ / "VTK";
  write(vtk / "wing[1]_0" / "deep" / "boundary.vtp", "x");
  // A link inside a generated folder goes with the folder. The file it names must still exist
  // afterwards.
  fs::create_symlink("/etc/passwd", vtk / "wing[1]_0" / "link");
  write(vtk / "wing[1]_file", "kept: a file");
  write(vtk / "wing1_0" / "boundary.vtp", "kept: another case's folder");
  write(dir_ / "outside" / "keep.txt", "target of a link");
  // This link to an outside folder is unlinked, and the file it reached keeps its content.
  fs::create_directory_symlink(dir_ / "outside", vtk / "wing[1]_link");
  write(vtk / "boundary_baseline.vtp", "kept");
  clear_generated_folders(job);
  EXPECT_FALSE(fs::exists(vtk / "wing[1]_0"));
  EXPECT_FALSE(fs::is_symlink(vtk / "wing[1]_link"));
  EXPECT_EQ(read(dir_ / "outside" / "keep.txt"), "target of a link");
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_TRUE(fs::is_regular_file(vtk / "wing[1]_file"));
  EXPECT_TRUE(fs::is_directory(vtk / "wing1_0"));
  EXPECT_TRUE(fs::is_regular_file(vtk / "boundary_baseline.vtp"));
  // A case with no VTK folder has nothing to list, so clearing returns without throwing.
  clear_generated_folders(boundary_export((dir_ / "no_case").string(), "", ""));
}

// "wing[1]_10" sorts before "wing[1]_2" as bytes. A folder named boundary.vtp and another case's
// file are not matches.
TEST_F(ResultExportTest, GeneratedBoundariesAreSortedRegularFiles) {
  const BoundaryExport job = boundary_export(case_dir_.string(), "", "");
  const fs::path vtk = case_dir_ / "VTK";
  write(vtk / "wing[1]_2" / "boundary.vtp", "");
  write(vtk / "wing[1]_10" / "boundary.vtp", "");
  fs::create_directories(vtk / "wing[1]_3" / "boundary.vtp");
  write(vtk / "other_1" / "boundary.vtp", "");
  EXPECT_EQ(generated_boundaries(job),
            (std::vector<std::string>{(vtk / "wing[1]_10" / "boundary.vtp").string(),
                                      (vtk / "wing[1]_2" / "boundary.vtp").string()}));
}

// The script writes its arguments into VTK/<basename of $PWD>_7/boundary.vtp and exits with 3 when
// its second argument, the time name, is "fail".
TEST_F(ResultExportTest, ExportStepRunsTheUtilityWithPwdAndMovesItsOneFile) {
  // A stand-in that writes what foamToVTK writes, into a folder named after $PWD.
  write(dir_ / "bin" / "foamToVTK",
        "#!/bin/sh\nd=\"VTK/$(basename \"$PWD\")_7\"\nmkdir -p \"$d\"\n"
        "printf '%s\\n' \"$@\" > \"$d/boundary.vtp\"\n[ \"$2\" = fail ] && exit 3\nexit 0\n");
  fs::permissions(dir_ / "bin" / "foamToVTK", fs::perms::owner_all);
  // PATH is assumed to be set here. It is restored after both export steps.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path).c_str(), 1);
  ::setenv("PWD", "/somewhere/else", 1);
  const BoundaryExport job = boundary_export(case_dir_.string(), "(wing sym)", "(U p)");
  const BoundaryStep ok = export_boundary(job, "0.0001", "boundary_baseline.vtp");
  // The failing step gives exit code 3. Nothing is moved, and the second clear is skipped, so
  // wing[1]_7 remains.
  const BoundaryStep failed = export_boundary(job, "fail", "boundary_optimized.vtp");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(ok.done());
  // The moved file holds the full argument vector one per line, which shows each -patches and
  // -fields value arrived as a single argument.
  EXPECT_EQ(read(case_dir_ / "VTK" / "boundary_baseline.vtp"),
            "-time\n0.0001\n-patches\n(wing sym)\n-fields\n(U p)\n-one-boundary\n");
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_FALSE(failed.done());
  EXPECT_TRUE(fs::exists(case_dir_ / "VTK" / "wing[1]_7"));
  EXPECT_FALSE(fs::exists(case_dir_ / "VTK" / "boundary_optimized.vtp"));
}

// A digit must follow "scenario1_" directly. Later characters are free, and the case of prefix and
// suffix must match.
TEST(StructuralSnapshot, NamePattern) {
  for (const char* name : {"scenario1_0.vtk", "scenario1_2b.vtk", "scenario1_10.vtk"}) {
    EXPECT_TRUE(is_structural_snapshot(name)) << name;
  }
  for (const char* name : {"scenario1_.vtk", "scenario1_a.vtk", "Scenario1_0.vtk",
                           "scenario2_0.vtk", "scenario1_0.vtu", "scenario1_0.VTK"}) {
    EXPECT_FALSE(is_structural_snapshot(name)) << name;
  }
}

// Thirteen snapshots, 0 to 12: in byte order scenario1_0 comes first and scenario1_9 last, since
// "1" sorts before "9". The file in "sub" is never listed.
TEST_F(ResultExportTest, StructuralExportCopiesFirstAndLastInTextOrder) {
  for (int n = 0; n <= 12; ++n) {
    write(case_dir_ / ("scenario1_" + std::to_string(n) + ".vtk"), std::to_string(n));
  }
  write(case_dir_ / "sub" / "scenario1_99.vtk", "not in the case directory itself");
  const StructuralExport out = export_structural_snapshots(case_dir_.string());
  EXPECT_EQ(out.baseline_source, (case_dir_ / "scenario1_0.vtk").string());
  EXPECT_EQ(out.optimized_source, (case_dir_ / "scenario1_9.vtk").string());
  EXPECT_EQ(read(case_dir_ / "structure_baseline.vtk"), "0");
  EXPECT_EQ(read(case_dir_ / "structure_optimized.vtk"), "9");
  // A missing case directory lists no names, so the not-found error carries that path.
  try {
    export_structural_snapshots((dir_ / "missing").string());
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No converted structural VTK snapshots found in: " + (dir_ / "missing").string());
  }
}

}  // namespace
}  // namespace kelvane::history
