/*
 * Produces stable result files for a case. A boundary export clears the folders foamToVTK
 * generated under VTK, runs it with PWD set to the case, moves its single boundary.vtp to the
 * output name and clears again. A structural export picks the first and last scenario1_ snapshots
 * in byte order and copies both through StagedCopies, so the two outputs are replaced together.
 */
#include "history/result_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/child_process.hpp"
#include "common/errors.hpp"
#include "common/file_copy.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/staged_copies.hpp"
#include "common/staging.hpp"

namespace kelvane::history {
namespace {

// Deleter for unique_ptr, so the directory handle closes on every return from list_names.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry names of `dir` in listing order, without "." and ".."; none when it cannot be
// listed.
std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) return names;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Matches only the case name followed by "_". For the case "wing[1]", this matches "wing[1]_7" but
// not "wing[1]" or "wing1_0", because the comparison is literal.
bool starts_with_case_prefix(const std::string& name, const BoundaryExport& job) {
  return name.size() > job.case_name.size() &&
         name.compare(0, job.case_name.size(), job.case_name) == 0 &&
         name[job.case_name.size()] == '_';
}

bool is_regular(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

BoundaryExport boundary_export(const std::string& case_dir, std::string patches,
                               std::string fields) {
  return BoundaryExport{case_dir, std::string(base_name(case_dir)), join_path(case_dir, "VTK"),
                        std::move(patches), std::move(fields)};
}

std::vector<std::string> foam_to_vtk_argv(const BoundaryExport& job, const std::string& time_name) {
  return {"foamToVTK", "-time",   time_name,  "-patches",
          job.patches, "-fields", job.fields, "-one-boundary"};
}

void clear_generated_folders(const BoundaryExport& job) {
  for (const std::string& name : list_names(job.vtk_dir)) {
    if (!starts_with_case_prefix(name, job)) continue;
    const std::string path = join_path(job.vtk_dir, name);
    struct stat own;
    // lstat is used so a link is judged as a link. A stat call would follow it and remove_tree its
    // target.
    if (::lstat(path.c_str(), &own) != 0) continue;
    // A link that points to a file, or a broken link, stays in place. Only a link that resolves to
    // a folder is unlinked.
    if (S_ISLNK(own.st_mode)) {
      // A link to a folder goes as a link: what it points to is not the export's.
      if (is_folder(path) && ::unlink(path.c_str()) != 0) throw_os_error(errno, path);
    } else if (S_ISDIR(own.st_mode)) {
      remove_tree(path);
    }
  }
}

std::vector<std::string> generated_boundaries(const BoundaryExport& job) {
  std::vector<std::string> matches;
  for (const std::string& name : list_names(job.vtk_dir)) {
    if (!starts_with_case_prefix(name, job)) continue;
    std::string path = join_path(join_path(job.vtk_dir, name), "boundary.vtp");
    if (is_regular(path)) matches.push_back(std::move(path));
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

BoundaryStep export_boundary(const BoundaryExport& job, const std::string& time_name,
                             const std::string& output_name) {
  // Stale folders are cleared first so that matches from an earlier run cannot be counted after
  // this one.
  clear_generated_folders(job);
  BoundaryStep step;
  step.exit_code =
      run_inherited(foam_to_vtk_argv(job, time_name), job.case_dir, {{"PWD", job.case_dir}});
  if (step.exit_code != 0) return step;
  step.matches = generated_boundaries(job);
  // With zero or several matches nothing is moved. The generated folders stay, and the caller
  // reads the matches.
  if (!step.done()) return step;
  const std::string target = join_path(job.vtk_dir, output_name);
  // The rename takes the file out of its generated folder before the second clear removes that
  // folder.
  if (::rename(step.matches.front().c_str(), target.c_str()) != 0) {
    throw_os_error(errno, step.matches.front());
  }
  clear_generated_folders(job);
  return step;
}

bool is_structural_snapshot(const std::string& name) {
  static constexpr std::string_view kPrefix = "scenario1_", kSuffix = ".vtk";
  // The shortest match is "scenario1_" (10 bytes), one digit and ".vtk" (4 bytes), so 15 bytes.
  // Only the first character after the prefix must be a digit.
  return name.size() >= kPrefix.size() + 1 + kSuffix.size() && name.starts_with(kPrefix) &&
         name[kPrefix.size()] >= '0' && name[kPrefix.size()] <= '9' && name.ends_with(kSuffix);
}

StructuralExport export_structural_snapshots(const std::string& case_dir) {
  std::vector<std::string> snapshots;
  for (const std::string& name : list_names(case_dir)) {
    if (is_structural_snapshot(name)) snapshots.push_back(join_path(case_dir, name));
  }
  if (snapshots.empty()) {
    throw FileNotFoundError("No converted structural VTK snapshots found in: " + case_dir);
  }
  // Byte order, not numeric order: scenario1_10 sorts before scenario1_2. With one snapshot, it is
  // both baseline and optimised source.
  std::sort(snapshots.begin(), snapshots.end());
  StructuralExport out{snapshots.front(), snapshots.back(),
                       join_path(case_dir, "structure_baseline.vtk"),
                       join_path(case_dir, "structure_optimized.vtk")};
  // Both outputs are replaced together or not at all: both snapshots are checked and both
  // copies staged before either output changes.
  for (const std::string* source : {&out.baseline_source, &out.optimized_source}) {
    // The opened descriptor is discarded. The call only makes a snapshot that is not a regular
    // file throw before any output is touched.
    open_regular_file(*source, O_RDONLY);
  }
  const std::string baseline_target = copy_target(out.baseline_output);
  const std::string optimized_target = copy_target(out.optimized_output);
  for (const std::string* target : {&baseline_target, &optimized_target}) {
    // Leftover staging files from killed calls are removed in each output's directory before new
    // copies are staged there.
    remove_stale_staging(dir_name(*target));
  }
  StagedCopies outputs;
  outputs.add(out.baseline_source, baseline_target);
  outputs.add(out.optimized_source, optimized_target);
  // Each source is staged under a temporary name by add. commit then puts both in place, so a
  // failure in either add leaves both outputs unchanged.
  outputs.commit();
  outputs.finish();
  return out;
}

}  // namespace kelvane::history
