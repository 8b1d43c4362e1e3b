#include "common/folder_refill.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/file_copy.hpp"
#include "common/folders.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"

namespace kelvane {
namespace {

// Gives `dst` the owner and group of `src` (links not followed), as far as the process may:
// only a privileged process can give an entry away, and then an exact copy keeps both.
void take_owner(const struct stat& src, const std::string& dst) {
  [[maybe_unused]] const int kept = ::lchown(dst.c_str(), src.st_uid, src.st_gid);
}

// Copies the entry `src` to the new name `dst` as it is: a folder with its content, a link as
// a link, a named pipe as a named pipe, files and folders with their metadata. Throws
// OsError(errno, path) with the path that failed; for a device or a socket, OsError(EXDEV, src),
// as a rename of it would have failed.
void copy_entry_exactly(const std::string& src, const std::string& dst) {
  struct stat info;
  if (::lstat(src.c_str(), &info) != 0) throw_os_error(errno, src);
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(dst.c_str(), 0700) != 0) throw_os_error(errno, dst);
    for (const std::string& name : list_folder(src)) {
      copy_entry_exactly(join_path(src, name), join_path(dst, name));
    }
    take_owner(info, dst);
    copy_metadata(src, dst);
  } else if (S_ISLNK(info.st_mode)) {
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) throw_os_error(errno, src);
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), dst.c_str()) != 0) throw_os_error(errno, dst);
    take_owner(info, dst);
  } else if (S_ISREG(info.st_mode)) {
    copy_file_with_metadata(src, dst);
    take_owner(info, dst);
    if (::chmod(dst.c_str(), info.st_mode & 07777) != 0) throw_os_error(errno, dst);
  } else if (S_ISFIFO(info.st_mode)) {
    if (::mkfifo(dst.c_str(), info.st_mode & 07777) != 0) throw_os_error(errno, dst);
    take_owner(info, dst);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw_os_error(errno, dst);
    }
  } else {
    throw_os_error(EXDEV, src);
  }
}

// renameat2() of two paths; with RENAME_NOREPLACE it fails (EEXIST) where `to` exists.
int rename_path(const std::string& from, const std::string& to, unsigned int flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// Renames `from` to the free name `to`; where the rename crosses file systems or an overlay
// refuses it for a folder of its lower layer (EXDEV), copies it exactly and removes the
// original. A mount point (EBUSY) is not copied: its content could be removed, never the
// folder itself. A rename that copies an overlay's lower-layer file up takes as long as the
// copy, and is interrupted by a signal like one (EINTR): the step counts toward the call's
// signal pacing, and an interrupted rename runs the host's signal handlers and is tried again.
// Throws OsError naming `error_path` for a refused rename, else the path that failed, and
// whatever the signal check throws.
void move_entry(const std::string& from, const std::string& to, const std::string& error_path,
                InterruptPacer& pacer) {
  pacer.advance(InterruptPacer::kBytesPerEntry);
  if (retry_interrupted([&] { return rename_path(from, to, RENAME_NOREPLACE); }) == 0) return;
  const int error_number = errno;
  if (error_number != EXDEV) throw_os_error(error_number, error_path);
  try {
    copy_entry_exactly(from, to);
  } catch (...) {
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        try {
          remove_tree(to);
        } catch (const OsError&) {
          // The original is whole; what is left of the copy goes with its temporary folder.
        }
      } else {
        ::unlink(to.c_str());
      }
    }
    throw;
  }
  struct stat info;
  if (::lstat(from.c_str(), &info) != 0) throw_os_error(errno, from);
  if (S_ISDIR(info.st_mode)) {
    remove_tree(from);
  } else if (retry_interrupted([&] { return ::unlink(from.c_str()); }) != 0) {
    throw_os_error(errno, from);
  }
}

// A rename of the roll-back, which must run to its end: interruptions are retried without
// running the host's handlers, whose exception is the one on its way already.
int rename_back(const std::string& from, const std::string& to, unsigned int flags) {
  int result;
  do {
    result = rename_path(from, to, flags);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

bool rename_refused_in_place(int error_number) {
  return error_number == EXDEV || error_number == EBUSY;
}

FolderRefill::FolderRefill(std::string folder, std::string incoming)
    : folder_(std::move(folder)), incoming_(std::move(incoming)) {}

FolderRefill::~FolderRefill() {
  if (!finished_) roll_back();
}

void FolderRefill::commit() {
  // Every step handles one entry and counts toward the call's signal pacing, so that Ctrl-C
  // ends a refill of many entries as soon as it ends a copy of as many.
  InterruptPacer pacer;
  try {
    inside_ = create_staging_folder(folder_);
    for (const std::string& name : list_folder(incoming_)) {
      move_entry(join_path(incoming_, name), join_path(inside_.path(), name),
                 join_path(folder_, name), pacer);
    }
    aside_ = create_staging_folder(folder_);
    for (const std::string& name : list_folder(folder_)) {
      if (!is_staging_name(name)) move_aside(name, pacer);
    }
    for (const std::string& name : list_folder(inside_.path())) {
      const std::string target = join_path(folder_, name);
      pacer.advance(InterruptPacer::kBytesPerEntry);
      const std::string staged = join_path(inside_.path(), name);
      if (retry_interrupted([&] { return rename_path(staged, target, RENAME_NOREPLACE); }) != 0) {
        throw_os_error(errno, target);
      }
      placed_.push_back(name);
    }
  } catch (...) {
    roll_back();
    throw;
  }
}

void FolderRefill::move_aside(const std::string& name, InterruptPacer& pacer) {
  const std::string path = join_path(folder_, name);
  move_entry(path, join_path(aside_.path(), name), path, pacer);
  moved_aside_.push_back(name);
}

void FolderRefill::finish() {
  InterruptPacer pacer;
  try {
    remove_tree(aside_.path(), pacer);
  } catch (const OsError&) {
    throw;  // the destructor puts the old entries back
  } catch (...) {
    // The signal check raised (Ctrl-C): the new entries stay, and the old ones not yet
    // removed stay in their temporary folder.
    let_go();
    throw;
  }
  let_go();
}

void FolderRefill::let_go() noexcept {
  ::rmdir(inside_.path().c_str());
  inside_.release();
  aside_.release();
  moved_aside_.clear();
  placed_.clear();
  finished_ = true;
}

void FolderRefill::roll_back() noexcept {
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    rename_back(join_path(folder_, *it), join_path(inside_.path(), *it), 0);
  }
  placed_.clear();
  bool all_back = true;
  for (auto it = moved_aside_.rbegin(); it != moved_aside_.rend(); ++it) {
    // Renames of what was moved aside: a copy made there is a new entry, which renames.
    if (rename_back(join_path(aside_.path(), *it), join_path(folder_, *it), RENAME_NOREPLACE) !=
        0) {
      all_back = false;
    }
  }
  moved_aside_.clear();
  if (!inside_.path().empty()) {
    try {
      remove_tree(inside_.path());
    } catch (const OsError&) {
      // Left under its temporary name; the first failure is the one reported.
    }
  }
  // An old entry that could not go back stays in the held folder, never removed with it.
  if (all_back && !aside_.path().empty()) ::rmdir(aside_.path().c_str());
  finished_ = true;
}

}  // namespace kelvane
