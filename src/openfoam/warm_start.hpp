// Warm start: the converged fields of a finished case staged into the 0 folder of another.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::openfoam {

// What a staging did. `method` is "copy" or "mapfields"; `src_time` is the chosen time
// folder's name as listed; `staged_fields` holds field base names in ascending byte order.
struct WarmStartResult {
  std::string method;
  std::string src_time;
  std::vector<std::string> staged_fields;
};

// The top-level folder of `src_case_dir` whose name reads as the largest number above 0
// (read as the host's float() reads text, parse_python_float_utf8); the first listed wins
// among equal values.
// Returns nothing when no folder qualifies. Throws OsError when the folder cannot be listed.
std::optional<std::string> latest_time_folder(const std::string& src_case_dir);

// The name and size of the first of constant/polyMesh/points and points.gz that is a file
// in `case_dir`, or nothing. Throws OsError when the size cannot be read.
std::optional<std::pair<std::string, long long>> mesh_points(const std::string& case_dir);

// Stages the latest converged fields of the case `initialize_from` (joined to `work_dir`)
// into `<dst_case_dir>/0`. All three are the byte paths of the arguments' text. With the
// same mesh points file (name and size) each field of the destination's 0 folder is
// replaced by the source's copy, the compressed one preferred, through a temporary file in
// 0 and a rename, so that a failed copy leaves that field as it was; otherwise mapFields
// maps the fields, writing its output to <dst_case_dir>/log_mapfields.txt.
// Throws ValueError for a missing source case, a source without a time folder and a
// destination without a 0 folder (in that order, before anything is touched), RuntimeError
// when mapFields exits non-zero, and OsError for failed file-system steps and a mapFields
// that cannot be started (the log then exists and is empty); SpecialFileError when a named
// pipe or another special file stands in the log's place (it is not waited on).
WarmStartResult stage_warm_start_field(std::string_view initialize_from, std::string_view work_dir,
                                       std::string_view dst_case_dir);

}  // namespace kelvane::openfoam
