// Installation of a solver's template set from options/<solver_name> into the case root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace kelvane::openfoam {

// One entry of a tree copy that failed: source, destination and the error's text.
struct TreeCopyFailure {
  std::string src;
  std::string dst;
  std::string reason;
};

// The failures of one tree copy, raised once the rest of that tree has been copied. The
// binding turns it into the host's shutil.Error holding the (src, dst, reason) triples.
class TreeCopyError : public Error {
 public:
  explicit TreeCopyError(std::vector<TreeCopyFailure> failures);
  const std::vector<TreeCopyFailure>& failures() const { return failures_; }

 private:
  std::vector<TreeCopyFailure> failures_;
};

// `solver_name` without surrounding white space, checked to be one folder name. Throws
// ValueError "solver_name must be a non-empty string." when nothing is left, and a
// ValueError naming it when it holds '/' or is "." or "..".
std::string checked_solver_name(std::string_view solver_name);

// Copies the folder `src` to the new folder `dst` recursively, following links, each file
// with copy_file_with_metadata and each folder given its source's metadata (copy_metadata)
// once its content is in place. A failing entry does not stop the copy; the failures are thrown
// together as TreeCopyError at the end. Throws OsError when `dst` cannot be created or `src`
// cannot be listed.
void copy_tree(const std::string& src, const std::string& dst);

// Installs options/<name>/0 as the case's 0 folder and copies the files of
// options/<name>/system over those of the case's system folder. `name` is the result of
// checked_solver_name and `case_dir` the case's byte path (relative paths resolve against
// the working directory). Both template folders are listed first, so an incomplete template
// changes nothing. The new 0 folder is built completely under a hidden name beside the old
// one (beside the folder that a link named 0 reaches, so that the link stays), given the old
// one's owner, group and permission bits, and swapped with it in one step; the old one is
// removed afterwards. Each system file is copied to a temporary file beside its destination
// (a link there is written through) and renamed over it. After any failure every file of the
// case is either as it was or a whole copy of the template's: a failure while the new 0
// folder is built removes it and leaves the case's own untouched; system files copied before
// a failing one stay copied.
// Throws FileNotFoundError "Solver options directory was not found: <option_dir>" when the
// options folder is missing; OsError for failed listings, copies and renames (ENOTDIR for a
// link to a folder inside the case's 0 folder, before anything changes; errors name paths of
// the new 0 folder as inside the case's 0 folder), and for a failed removal of the old 0
// folder after the swap (under its hidden name); SpecialFileError for a named pipe met by a
// file copy; and TreeCopyError for a sub-folder of the template's 0 that did not copy whole.
void copy_solver_files(const std::string& case_dir, const std::string& name);

}  // namespace kelvane::openfoam
