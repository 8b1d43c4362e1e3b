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
// options/<name>/system over those of the case's system folder, all or nothing. `name` is the
// result of checked_solver_name and `case_dir` the case's byte path (relative paths resolve
// against the working directory).
// First every target is checked (the template's folders are listed, each template system
// file must be a regular file and its target no special file, no link to a folder stands in
// the case's 0 folder, and that folder's content may be removed) and what killed calls left
// under temporary names beside the targets is removed. Then everything new is staged under
// temporary names: the new 0 folder beside the case's 0 folder (beside the folder that a link
// named 0 reaches, so that the link stays), with the old one's owner, group and permission
// bits, and each system file beside its destination (a link there is written through). Only
// then do renames and one exchange, which need no space, commit the change, and the old 0
// folder is removed. A failure before the commit leaves the case as it was and removes what
// was staged; a failure of the commit or of the removal puts the old files and the old 0
// folder back. Ctrl-C during a copy ends the call the same way; Ctrl-C while the old 0 folder
// is removed ends it with the case wholly new, and what is left of the old folder stays
// under its temporary name (inside the case's 0 folder where that was refilled in place).
// Throws FileNotFoundError "Solver options directory was not found: <option_dir>" when the
// options folder is missing; OsError for failed listings, copies and renames (ENOTDIR for a
// link to a folder inside the case's 0 folder; EACCES or EPERM for a 0 folder whose content
// may not be removed; errors name paths of the new and the old 0 folder as inside the case's
// 0 folder); SpecialFileError for a named pipe, a device or a socket met as a template file or
// as a system target; TreeCopyError for a sub-folder of the template's 0 that did not copy
// whole; and whatever a signal handler raised.
void copy_solver_files(const std::string& case_dir, const std::string& name);

}  // namespace kelvane::openfoam
