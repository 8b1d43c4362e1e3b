#include "openfoam/solver_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/file_copy.hpp"
#include "common/folder_refill.hpp"
#include "common/folders.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/staged_copies.hpp"
#include "common/staging.hpp"
#include "common/text_strip.hpp"

namespace kelvane::openfoam {
namespace {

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

// `text` with the folder `from`, and every path inside it, shown as `to` instead.
std::string moved(std::string text, const std::string& from, const std::string& to) {
  if (text == from) return to;
  const std::string prefix = from + "/";
  for (size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + to.size() + 1)) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The case's 0 folder as the exchange sees it: the folder itself, or the end of the chain of
// links that reaches it, so that a link stays a link and its target receives the new fields.
// A link to a folder directly inside it is refused before anything changes, as its removal
// would be. Throws OsError naming the folder when it cannot be listed or resolved.
std::string resolved_zero_folder(const std::string& zero_dir) {
  for (const std::string& entry : list_folder(zero_dir)) {
    const std::string path = join_path(zero_dir, entry);
    struct stat own;
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode) && is_folder(path)) {
      throw_os_error(ENOTDIR, path);
    }
  }
  struct stat own;
  if (::lstat(zero_dir.c_str(), &own) != 0) throw_os_error(errno, zero_dir);
  if (!S_ISLNK(own.st_mode)) return zero_dir;
  char* resolved = ::realpath(zero_dir.c_str(), nullptr);
  if (resolved == nullptr) throw_os_error(errno, zero_dir);
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// Gives the staged folder the owner, group and permission bits of the folder it replaces, as
// far as the process may: a folder emptied and refilled in place keeps them.
void take_folder_attributes(const std::string& staged, const std::string& old_folder) {
  struct stat old_info, new_info;
  if (::stat(old_folder.c_str(), &old_info) != 0) throw_os_error(errno, old_folder);
  if (::stat(staged.c_str(), &new_info) != 0) throw_os_error(errno, staged);
  if (old_info.st_uid != new_info.st_uid || old_info.st_gid != new_info.st_gid) {
    if (::chown(staged.c_str(), old_info.st_uid, old_info.st_gid) != 0) {
      [[maybe_unused]] const int group_only =
          ::chown(staged.c_str(), static_cast<uid_t>(-1), old_info.st_gid);
    }
  }
  if (::chmod(staged.c_str(), old_info.st_mode & 07777) != 0) throw_os_error(errno, staged);
}

// Fills `staged` with copies of the entries `names` of `source_zero_dir` and gives it the
// attributes of `zero_folder`. Errors show paths inside `staged` as inside `zero_dir`.
void fill_staged_zero(const std::string& source_zero_dir, const std::vector<std::string>& names,
                      const std::string& staged, const std::string& zero_folder,
                      const std::string& zero_dir) {
  try {
    for (const std::string& entry : names) {
      const std::string src = join_path(source_zero_dir, entry);
      const std::string dst = join_path(staged, entry);
      if (is_folder(src)) {
        copy_tree(src, dst);
      } else {
        copy_file_with_metadata(src, dst);
      }
    }
    take_folder_attributes(staged, zero_folder);
  } catch (const TreeCopyError& e) {
    std::vector<TreeCopyFailure> failures = e.failures();
    for (TreeCopyFailure& f : failures) {
      f.dst = moved(f.dst, staged, zero_dir);
      f.reason = moved(f.reason, staged, zero_dir);
    }
    throw TreeCopyError(std::move(failures));
  } catch (const OsError& e) {
    throw_os_error(e.error_number(), moved(e.path(), staged, zero_dir));
  }
}

// The file of the case's system folder that the template's `entry` replaces: the host's
// copy2 puts it into a folder of the entry's name, under its own name. A link there is
// written through. The template's file must be a regular file and the target no special
// file; both are checked here, before anything changes.
std::string system_target(const std::string& source_system_dir,
                          const std::string& target_system_dir, const std::string& entry) {
  open_regular_file(join_path(source_system_dir, entry), O_RDONLY);
  std::string dst = join_path(target_system_dir, entry);
  if (is_folder(dst)) dst = join_path(dst, entry);
  return copy_target(dst);
}

// The new 0 folder, built completely under a temporary name beside the case's 0 folder
// (beside the folder a link reaches) and held there; removed again unless it took the old
// one's place. The commit exchanges the two folders; where the case's folder cannot be
// renamed at all (a mount point, an overlay's lower layer), its entries are replaced inside
// it instead (FolderRefill).
class StagedZeroFolder {
 public:
  StagedZeroFolder(const std::string& zero_dir, const std::string& zero_folder)
      : zero_dir_(zero_dir),
        zero_folder_(zero_folder),
        staged_(create_staging_folder(dir_name(zero_folder))) {}
  ~StagedZeroFolder() {
    refill_.reset();  // puts the old entries back unless finished
    if (old_left_) return;
    try {
      if (exchanged_) exchange_names(staged_.path(), zero_folder_);
    } catch (const OsError&) {
      // Removing it now would lose the old fields for good: it stays under the temporary
      // name, where the error's caller can still find it.
      return;
    }
    try {
      remove_tree(staged_.path());
    } catch (const OsError&) {
      // The first failure is the one to report; what resists removal stays under its
      // temporary name, for a later call to remove.
    }
  }
  StagedZeroFolder(const StagedZeroFolder&) = delete;
  StagedZeroFolder& operator=(const StagedZeroFolder&) = delete;

  const std::string& path() const { return staged_.path(); }

  // Puts the staged folder in the case's place; until finish() the old one can come back.
  // The old folder is held from here on, as it goes under the temporary name. Throws
  // OsError(ENOENT, zero_dir) when the staged folder is no longer where this call made it.
  void exchange() {
    if (!staged_.in_place()) throw_os_error(ENOENT, zero_dir_);
    old_ = hold_existing(zero_folder_);
    try {
      exchange_names(staged_.path(), zero_folder_);
      exchanged_ = true;
    } catch (const OsError& e) {
      if (!rename_refused_in_place(e.error_number())) throw;
      refill_ = std::make_unique<FolderRefill>(zero_folder_, staged_.path());
      try {
        refill_->commit();
      } catch (const OsError& failure) {
        throw_os_error(failure.error_number(), moved(failure.path(), zero_folder_, zero_dir_));
      }
    }
  }

  // Removes the old 0 folder (or its old entries), each removal counting toward the call's
  // signal pacing. When that fails, the destructor puts it back in place. Throws OsError
  // naming paths inside the case's 0 folder, and whatever the signal check throws (Ctrl-C):
  // the new folder then stays, and what is left of the old one under its temporary name, held
  // no more once the call has ended, for a later call to remove.
  void finish() {
    const std::string old = refill_ ? refill_->aside_path() : staged_.path();
    try {
      if (refill_) {
        refill_->finish();
      } else {
        InterruptPacer pacer;
        remove_tree(old, pacer);
      }
    } catch (const OsError& e) {
      throw_os_error(e.error_number(), moved(e.path(), old, zero_dir_));
    } catch (...) {
      exchanged_ = false;
      old_left_ = !refill_;
      throw;
    }
    exchanged_ = false;
  }

 private:
  std::string zero_dir_;
  std::string zero_folder_;
  HeldEntry staged_;
  UniqueFd old_;  // the lock on the old folder, once it may move under a temporary name
  std::unique_ptr<FolderRefill> refill_;
  bool exchanged_ = false;
  bool old_left_ = false;  // the staged path holds what is left of the old folder
};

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
  const std::string source_zero_dir = join_path(option_dir, "0");
  const std::string source_system_dir = join_path(option_dir, "system");
  const std::string target_system_dir = join_path(case_dir, "system");
  const std::string zero_dir = join_path(case_dir, "0");
  // Every check first: the template's folders, each system file and its target, and the old
  // 0 folder's removal, so that a case that cannot take the template is not touched.
  const std::vector<std::string> zero_names = list_folder(source_zero_dir);
  const std::vector<std::string> system_names = list_folder(source_system_dir);
  const std::string zero_folder = resolved_zero_folder(zero_dir);
  std::vector<std::string> system_targets;
  for (const std::string& entry : system_names) {
    system_targets.push_back(system_target(source_system_dir, target_system_dir, entry));
  }
  try {
    check_tree_removable(zero_folder);
  } catch (const OsError& e) {
    throw_os_error(e.error_number(), moved(e.path(), zero_folder, zero_dir));
  }
  // What nobody holds beside the folders written here goes before anything is staged.
  remove_stale_staging(dir_name(zero_folder));
  remove_stale_staging(zero_folder);
  remove_stale_staging(target_system_dir);
  // Then everything new is staged; nothing of the case has changed yet.
  StagedZeroFolder staged(zero_dir, zero_folder);
  fill_staged_zero(source_zero_dir, zero_names, staged.path(), zero_folder, zero_dir);
  StagedCopies system_files;
  for (size_t i = 0; i < system_names.size(); ++i) {
    system_files.add(join_path(source_system_dir, system_names[i]), system_targets[i]);
  }
  // The commit: renames and one exchange, which need no space. A failure of any of them, or
  // of the removal of the old 0 folder, puts the old files and folder back. Ctrl-C that came
  // during the copies ends the call just before, with the case as it was; Ctrl-C during the
  // removal of the old 0 folder ends it with the case wholly new.
  check_interrupt();
  staged.exchange();
  system_files.commit();
  try {
    staged.finish();
  } catch (const OsError&) {
    throw;
  } catch (...) {
    system_files.finish();
    throw;
  }
  system_files.finish();
}

}  // namespace kelvane::openfoam
