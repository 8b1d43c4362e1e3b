#include "common/staged_copies.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/file_copy.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/staging.hpp"

namespace kelvane {
namespace {

// Creates a new, empty file under a temporary name in the folder of `target`, held by this
// process. A failure names `target`.
HeldEntry reserve_staging_file(const std::string& target) {
  try {
    return create_staging_file(dir_name(target), 0600);
  } catch (const OsError& e) {
    throw_os_error(e.error_number(), target);
  }
}

}  // namespace

StagedCopies::~StagedCopies() {
  if (!finished_) roll_back();
  for (const Entry& entry : entries_) ::unlink(entry.temporary.c_str());
}

void StagedCopies::add(const std::string& src, const std::string& target) {
  Entry entry;
  entry.held = reserve_staging_file(target);
  entry.temporary = entry.held.path();
  entry.target = target;
  try {
    copy_file_with_metadata(src, entry.temporary);
  } catch (const OsError& e) {
    ::unlink(entry.temporary.c_str());
    throw_os_error(e.error_number(), e.path() == entry.temporary ? target : e.path());
  } catch (...) {
    ::unlink(entry.temporary.c_str());
    throw;
  }
  entries_.push_back(std::move(entry));
}

// Swapping the two names keeps the old file for a roll-back. It also avoids ext4's guard for
// programs that skip fsync: a rename over an existing file makes it write the new file's
// data out at once, which halves the copy speed. A missing target, a folder in its place or
// a file system without the swap take the plain rename.
void StagedCopies::commit() {
  // Ctrl-C that came during the copies ends the call here, with every target as it was.
  check_interrupt();
  try {
    for (Entry& entry : entries_) {
      // A copy that anything changed under this call is never put in place.
      if (!entry.held.in_place()) throw_os_error(ENOENT, entry.target);
      struct stat existing;
      entry.existed = ::lstat(entry.target.c_str(), &existing) == 0;
      if (entry.existed && !S_ISDIR(existing.st_mode)) {
        // The old file goes under the temporary name, where this call holds it too.
        entry.old = hold_existing(entry.target);
        if (::renameat2(AT_FDCWD, entry.temporary.c_str(), AT_FDCWD, entry.target.c_str(),
                        RENAME_EXCHANGE) == 0) {
          entry.placed = entry.swapped = true;
          continue;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
          throw_os_error(errno, entry.target);
        }
      }
      if (::rename(entry.temporary.c_str(), entry.target.c_str()) != 0) {
        throw_os_error(errno, entry.target);
      }
      entry.placed = true;
    }
  } catch (...) {
    roll_back();
    throw;
  }
}

void StagedCopies::finish() {
  for (Entry& entry : entries_) {
    if (entry.swapped) ::unlink(entry.temporary.c_str());
    entry.placed = entry.swapped = false;
    entry.held.release();
    entry.old.reset();
  }
  finished_ = true;
}

void StagedCopies::roll_back() {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->placed) continue;
    if (it->swapped) {
      ::renameat2(AT_FDCWD, it->temporary.c_str(), AT_FDCWD, it->target.c_str(), RENAME_EXCHANGE);
    } else if (!it->existed) {
      // A target that did not exist goes again; one renamed over stays replaced.
      ::rename(it->target.c_str(), it->temporary.c_str());
    }
    it->placed = it->swapped = false;
  }
}

}  // namespace kelvane
