#include "openfoam/solver_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_copy.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/text_strip.hpp"

namespace kelvane::openfoam {
namespace {

// The host's copy2: a destination folder receives the file under the source's own name.
void copy_file_into(const std::string& src, const std::string& dst) {
  copy_file_with_metadata(src, is_folder(dst) ? join_path(dst, std::string(base_name(src))) : dst);
}

void copy_tree_collecting(const std::string& src, const std::string& dst,
                          std::vector<TreeCopyFailure>& failures) {
  const std::vector<std::string> names = list_folder(src);
  if (::mkdir(dst.c_str(), 0777) != 0) throw_os_error(errno, dst);
  for (const std::string& name : names) {
    const std::string from = join_path(src, name);
    const std::string to = join_path(dst, name);
    try {
      if (is_folder(from)) {
        copy_tree_collecting(from, to, failures);
      } else {
        copy_file_with_metadata(from, to);
      }
    } catch (const OsError& e) {
      failures.push_back({from, to, e.what()});
    } catch (const SpecialFileError& e) {
      failures.push_back({from, to, e.what()});
    }
  }
  try {
    copy_metadata(src, dst);
  } catch (const OsError& e) {
    failures.push_back({src, dst, e.what()});
  }
}

}  // namespace

TreeCopyError::TreeCopyError(std::vector<TreeCopyFailure> failures)
    : Error("tree copy failed"), failures_(std::move(failures)) {}

std::string checked_solver_name(std::string_view solver_name) {
  const std::string name(strip(solver_name));
  if (name.empty()) throw ValueError("solver_name must be a non-empty string.");
  if (name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw ValueError("solver_name must be a single directory name, not `" + name + "`.");
  }
  return name;
}

void copy_tree(const std::string& src, const std::string& dst) {
  std::vector<TreeCopyFailure> failures;
  copy_tree_collecting(src, dst, failures);
  if (!failures.empty()) throw TreeCopyError(std::move(failures));
}

void copy_solver_files(const std::string& case_dir, const std::string& name) {
  const std::string option_dir = join_path(join_path(case_dir, "options"), name);
  if (!is_folder(option_dir)) {
    throw FileNotFoundError("Solver options directory was not found: " + option_dir);
  }
  const std::string target_zero_dir = join_path(case_dir, "0");
  const std::string source_zero_dir = join_path(option_dir, "0");
  const std::string source_system_dir = join_path(option_dir, "system");
  const std::string target_system_dir = join_path(case_dir, "system");
  // Both template listings come first: a template without either folder touches nothing.
  const std::vector<std::string> zero_names = list_folder(source_zero_dir);
  const std::vector<std::string> system_names = list_folder(source_system_dir);

  for (const std::string& entry : list_folder(target_zero_dir)) {
    const std::string path = join_path(target_zero_dir, entry);
    if (is_folder(path)) {
      remove_tree(path);
    } else if (::unlink(path.c_str()) != 0) {
      throw_os_error(errno, path);
    }
  }
  for (const std::string& entry : zero_names) {
    const std::string src = join_path(source_zero_dir, entry);
    const std::string dst = join_path(target_zero_dir, entry);
    if (is_folder(src)) {
      if (exists(dst)) remove_tree(dst);
      copy_tree(src, dst);
    } else {
      copy_file_into(src, dst);
    }
  }
  for (const std::string& entry : system_names) {
    copy_file_into(join_path(source_system_dir, entry), join_path(target_system_dir, entry));
  }
}

}  // namespace kelvane::openfoam
