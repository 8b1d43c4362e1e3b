// Temporary names under which new files and folders are built beside what they replace, and
// the locks by which their owners hold them. Each name says that it is this library's and
// which process made it; whether that process still works on it is told by the lock alone,
// since the process may run where this one cannot see it (another pid namespace, another
// machine that shares the folder).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kelvane {

// A path in `folder` ("" for the working directory) for a new file or folder under a hidden
// name of this process: ".kelvane-", the process id, "-", the process's start time (clock
// ticks after boot, as /proc/<pid>/stat gives it), "-" and 12 random hexadecimal digits.
// Nothing is created; creating it exclusively (O_EXCL, mkdir) tells whether the name was free.
std::string staging_path(const std::string& folder);

// Whether `name` (one path component) is a temporary name of this library: one that
// staging_path makes, or the earlier form ".staging-" followed by 12 hexadecimal digits,
// which says nothing of its owner. Such an entry is never a file of the caller's.
bool is_staging_name(std::string_view name);

// A file or folder under a temporary name that this process created and holds: an open
// descriptor (close-on-exec, so no child process inherits it) carries an exclusive flock on
// it from its creation until the holder lets go, and every sweep leaves an entry so held
// alone. The lock belongs to the entry, not to its name: it stays when the entry is renamed.
class HeldEntry {
 public:
  HeldEntry() = default;
  HeldEntry(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  // Where the entry is now; set_path() records a rename of it.
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  // The descriptor that holds the lock (opened for writing for a file, for reading for a
  // folder); -1 once released.
  int fd() const { return fd_.get(); }

  // Whether the name path() still leads to the entry held, which has not been removed: false
  // when anything changed it under its holder.
  bool in_place() const noexcept;

  // Closes the descriptor, which ends the hold.
  void release() { fd_.reset(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

// Creates a new, empty file at a staging_path of `folder`, exclusively, with `mode` less the
// umask, and holds it (HeldEntry; its descriptor is open for writing). A name that a sweep
// took in the instant between the creation and the lock is given up for a fresh one. On a
// file system without flock the file is created unheld, and no sweep there removes anything.
// Throws OsError(errno, folder) when it cannot be created ("." for the working directory).
HeldEntry create_staging_file(const std::string& folder, mode_t mode);

// Creates a new, empty folder at a staging_path of `parent`, mode 0700, for content that is
// to replace something in `parent` once it is complete, and holds it as create_staging_file
// does. The folder is made, then opened for its lock: a folder that a sweep removed in
// between is given up for a fresh name too. Throws OsError(errno, parent) when it cannot be
// created ("." for the working directory).
HeldEntry create_staging_folder(const std::string& parent);

// Takes the lock of the existing file or folder `path` (not followed when it is a link), as
// far as it can be had at once: an entry that is about to move under a temporary name (the
// old file or folder that a new one replaces) is then held there as well. Returns the
// descriptor, or an empty one when the entry cannot be opened or locked now, in which case
// whoever holds it keeps sweeps away just the same. Never throws.
UniqueFd hold_existing(const std::string& path) noexcept;

// Removes from `folder` the entries under temporary names that nobody holds: for each one, a
// process of this machine's process table with the id and start time that the name carries is
// taken as its live owner without further ado (except for a folder of this very process,
// which its lock alone judges); otherwise the entry is opened and locked at once (flock
// LOCK_EX | LOCK_NB), and removed, while locked, only when the name still leads to it. An entry
// whose lock is held elsewhere, or cannot be taken at all (a file system without locks), stays, and
// so do names of the earlier form, links and special files. A folder goes with its content, and
// only where `folder` also holds an entry named "0": without one, a temporary folder may hold the
// only copy of a case's fields (a call killed while it exchanged them). Best effort: a folder that
// cannot be listed and an entry that cannot be removed are left as they are, without an error.
void remove_stale_staging(const std::string& folder);

}  // namespace kelvane
