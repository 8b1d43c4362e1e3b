#include "openfoam/warm_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/child_process.hpp"
#include "common/errors.hpp"
#include "common/file_copy.hpp"
#include "common/float_text.hpp"
#include "common/folders.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/staging.hpp"
#include "common/text_file.hpp"
#include "common/unique_fd.hpp"

namespace kelvane::openfoam {
namespace {

constexpr std::string_view kGz = ".gz";

bool ends_with_gz(std::string_view name) { return name.ends_with(kGz); }

std::string base_of(const std::string& name) {
  return ends_with_gz(name) ? name.substr(0, name.size() - kGz.size()) : name;
}

// Replaces the field `<zero_dir>/<target_name>` with a copy of `source`, through a
// temporary file and a rename, then removes the other twin of the field. On failure the
// field's files stay as they were.
void replace_field(const std::string& source, const std::string& zero_dir,
                   const std::string& target_name, const std::string& other_twin) {
  copy_file_into_place(source, join_path(zero_dir, target_name));
  remove_if_file(join_path(zero_dir, other_twin));
}

// The names of the files of `zero_dir` (links followed), without this library's temporary
// files: those are no fields.
std::vector<std::string> field_files(const std::string& zero_dir) {
  std::vector<std::string> names;
  for (std::string& name : list_folder(zero_dir)) {
    if (!is_staging_name(name) && !is_folder(join_path(zero_dir, name))) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::vector<std::string> stage_by_copy(const std::string& src_time_dir,
                                       const std::string& dst_zero_dir) {
  std::set<std::string> dst_bases;
  for (const std::string& name : field_files(dst_zero_dir)) dst_bases.insert(base_of(name));
  std::vector<std::string> staged;
  for (const std::string& base : dst_bases) {
    const std::string gz = base + std::string(kGz);
    if (is_regular_file(join_path(src_time_dir, gz))) {
      replace_field(join_path(src_time_dir, gz), dst_zero_dir, gz, base);
    } else if (is_regular_file(join_path(src_time_dir, base))) {
      replace_field(join_path(src_time_dir, base), dst_zero_dir, base, gz);
    } else {
      continue;
    }
    staged.push_back(base);
  }
  return staged;
}

// Moves the files of `time_dir` (a time-0 folder that mapFields created because the
// destination's controlDict names time 0 otherwise, say 0.0000) into `zero_dir`, each in
// place of the field of its base name there, then removes `time_dir`.
void move_into_zero(const std::string& time_dir, const std::string& zero_dir) {
  for (const std::string& name : field_files(time_dir)) {
    const std::string target = join_path(zero_dir, name);
    if (::rename(join_path(time_dir, name).c_str(), target.c_str()) != 0) {
      throw_os_error(errno, target);
    }
    remove_if_file(join_path(zero_dir, ends_with_gz(name) ? base_of(name) : name + ".gz"));
  }
  remove_tree(time_dir);
}

// The folders of `case_dir` that are not among `before` and whose names read as time 0
// without being "0".
std::vector<std::string> new_zero_time_folders(const std::string& case_dir,
                                               const std::vector<std::string>& before) {
  std::vector<std::string> found;
  for (const std::string& name : list_folder(case_dir)) {
    if (name == "0" || std::find(before.begin(), before.end(), name) != before.end()) continue;
    const std::optional<double> value = parse_python_float_utf8(name);
    struct stat info;
    const std::string path = join_path(case_dir, name);
    if (value && *value == 0.0 && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      found.push_back(path);
    }
  }
  return found;
}

std::vector<std::string> stage_by_mapping(const std::string& src_case_dir,
                                          const std::string& src_time,
                                          const std::string& dst_case_dir,
                                          const std::string& dst_zero_dir) {
  const std::string log_path = join_path(dst_case_dir, "log_mapfields.txt");
  const std::vector<std::string> case_entries = list_folder(dst_case_dir);
  int exit_code;
  {
    // Rewritten on each start; a named pipe in the log's place is refused, not waited on.
    const UniqueFd log = open_regular_file(log_path, O_WRONLY | O_CREAT | O_TRUNC);
    exit_code =
        run_to_descriptor({"mapFields", src_case_dir, "-consistent", "-sourceTime", src_time},
                          dst_case_dir, log.get());
  }
  if (exit_code != 0) {
    throw RuntimeError("mapFields failed (exit " + std::to_string(exit_code) + "); see " +
                       log_path + ". Mapping " + src_case_dir + " (time " + src_time + ") -> " +
                       dst_case_dir +
                       ". Check that mapFields is on PATH and the two meshes share boundary "
                       "patch names.");
  }
  // mapFields writes into the start time as the controlDict names it: fields it put into a
  // new folder such as 0.0000 belong in 0, where the run and every reader look for them.
  for (const std::string& time_dir : new_zero_time_folders(dst_case_dir, case_entries)) {
    move_into_zero(time_dir, dst_zero_dir);
  }
  // The compressed twin stays, whichever of the two the mapping wrote.
  for (const std::string& name : list_folder(dst_zero_dir)) {
    if (ends_with_gz(name)) remove_if_file(join_path(dst_zero_dir, base_of(name)));
  }
  std::vector<std::string> staged;
  for (const std::string& name : field_files(dst_zero_dir)) staged.push_back(base_of(name));
  std::sort(staged.begin(), staged.end());
  return staged;
}

}  // namespace

std::optional<std::string> latest_time_folder(const std::string& src_case_dir) {
  std::optional<std::string> chosen;
  double chosen_value = 0.0;
  for (const std::string& name : list_folder(src_case_dir)) {
    if (!is_folder(join_path(src_case_dir, name))) continue;
    const std::optional<double> value = parse_python_float_utf8(name);
    if (!value || !(*value > 0.0)) continue;
    if (!chosen || *value > chosen_value) {
      chosen = name;
      chosen_value = *value;
    }
  }
  return chosen;
}

std::optional<std::pair<std::string, long long>> mesh_points(const std::string& case_dir) {
  const std::string mesh_dir = join_path(join_path(case_dir, "constant"), "polyMesh");
  for (const char* name : {"points", "points.gz"}) {
    const std::string path = join_path(mesh_dir, name);
    if (!is_regular_file(path)) continue;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw_os_error(errno, path);
    return std::make_pair(std::string(name), static_cast<long long>(info.st_size));
  }
  return std::nullopt;
}

WarmStartResult stage_warm_start_field(std::string_view initialize_from, std::string_view work_dir,
                                       std::string_view dst_case_dir_text) {
  const std::string src_case_dir = absolute_path(join_path(work_dir, initialize_from));
  const std::string dst_case_dir = absolute_path(dst_case_dir_text);
  if (!is_folder(src_case_dir)) {
    throw ValueError("initialize_from case was not found: " + std::string(initialize_from) +
                     ". Run that source case first.");
  }
  const std::optional<std::string> src_time = latest_time_folder(src_case_dir);
  if (!src_time) {
    throw ValueError("initialize_from case `" + std::string(initialize_from) +
                     "` has no reconstructed converged field yet. Finish that case (so its "
                     "converged time folder exists) before warm-starting from it.");
  }
  const std::string dst_zero_dir = join_path(dst_case_dir, "0");
  if (!is_folder(dst_zero_dir)) {
    throw ValueError("Destination case has no `0/` initial-field folder: " + dst_zero_dir);
  }
  // One staging into a case at a time: two at once would each remove the other's twin of a
  // field and lose both. The lock is on the 0 folder itself, so no file is created for it.
  const UniqueFd zero_lock(retry_interrupted(
      [&] { return ::open(dst_zero_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!zero_lock.valid() || lock_interruptibly(zero_lock.get()) != 0) {
    throw_os_error(errno, dst_zero_dir);
  }
  remove_stale_staging(dst_zero_dir);
  const auto src_points = mesh_points(src_case_dir);
  const bool same_mesh = src_points && src_points == mesh_points(dst_case_dir);
  WarmStartResult result;
  result.src_time = *src_time;
  if (same_mesh) {
    result.method = "copy";
    result.staged_fields = stage_by_copy(join_path(src_case_dir, *src_time), dst_zero_dir);
  } else {
    result.method = "mapfields";
    result.staged_fields = stage_by_mapping(src_case_dir, *src_time, dst_case_dir, dst_zero_dir);
  }
  return result;
}

}  // namespace kelvane::openfoam
