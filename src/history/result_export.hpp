// The baseline and optimised results of an optimisation case under stable names: boundary
// files exported by foamToVTK into VTK/, and structural snapshots copied in the case.
#pragma once

#include <string>
#include <vector>

namespace kelvane::history {

// What one boundary export works with; every path is absolute.
struct BoundaryExport {
  std::string case_dir;
  std::string case_name;  // the last component of case_dir
  std::string vtk_dir;    // case_dir/VTK
  std::string patches;    // one argument after -patches, as given
  std::string fields;     // one argument after -fields, as given
};

// The export of `case_dir` (absolute, normalised) with its derived names.
BoundaryExport boundary_export(const std::string& case_dir, std::string patches,
                               std::string fields);

// The foamToVTK argument vector that exports the time named `time_name`.
std::vector<std::string> foam_to_vtk_argv(const BoundaryExport& job, const std::string& time_name);

// Removes what foamToVTK generated for the case: every entry of vtk_dir whose name begins
// with the case name (taken literally) and "_" and that is a directory, with its content;
// one that is a link to a directory is removed as a link, its target untouched. Files are
// left alone; a missing or unreadable vtk_dir holds nothing. Throws OsError(errno, path)
// when a removal fails.
void clear_generated_folders(const BoundaryExport& job);

// The regular files (links followed) vtk_dir/<case_name>_*/boundary.vtp, sorted as bytes.
std::vector<std::string> generated_boundaries(const BoundaryExport& job);

// How one export step ended.
struct BoundaryStep {
  // The exit status of foamToVTK (negative signal number when a signal ended it).
  int exit_code = 0;
  // The generated boundary files found after a run that exited with 0.
  std::vector<std::string> matches;
  // True when exactly one match was moved to its stable name.
  bool done() const { return exit_code == 0 && matches.size() == 1; }
};

// One export step: clears the generated folders, runs foamToVTK for `time_name` in case_dir
// with the inherited streams and PWD set to case_dir (the utility names its folders after
// PWD), and, when it exits with 0 and left exactly one boundary file, moves that file to
// vtk_dir/`output_name` and clears the generated folders again. Otherwise it stops there and
// reports the exit status and the matches. Throws OsError when foamToVTK cannot be started
// (the program name as path) and when a removal or the move fails.
BoundaryStep export_boundary(const BoundaryExport& job, const std::string& time_name,
                             const std::string& output_name);

// The snapshots and outputs of a structural export, all absolute paths.
struct StructuralExport {
  std::string baseline_source;
  std::string optimized_source;
  std::string baseline_output;
  std::string optimized_output;
};

// True for a name matching "scenario1_[0-9]*.vtk" (case-sensitive).
bool is_structural_snapshot(const std::string& name);

// Copies the first and the last (in byte order) snapshot scenario1_[0-9]*.vtk of
// `case_dir` (absolute, normalised) to structure_baseline.vtk and structure_optimized.vtk
// in the case directory, content and metadata as the host's copy2, and returns the paths.
// Both outputs change together or not at all: both snapshots must be regular files (links
// followed) and both outputs no special files, checked before anything is written; what
// killed calls left under temporary names in the case directory is removed; then both copies
// are staged under temporary names beside the outputs and put in place by renames
// (StagedCopies). A failure, Ctrl-C during a copy included, leaves both outputs as they were.
// Throws FileNotFoundError "No converted structural VTK snapshots found in: <case_dir>" when
// nothing matches (also for a missing case directory), SpecialFileError for a snapshot that
// is a named pipe, a device or a socket, the copy's OsError, and whatever a signal handler
// raised.
StructuralExport export_structural_snapshots(const std::string& case_dir);

}  // namespace kelvane::history
