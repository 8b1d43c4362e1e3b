// Copies of files that take the place of other files together, or not at all.
#pragma once

#include <string>
#include <vector>

#include "common/staging.hpp"
#include "common/unique_fd.hpp"

namespace kelvane {

// A set of file replacements prepared before any takes effect: add() copies each new file
// (copy_file_with_metadata) to a temporary name (create_staging_file, held by this process
// until the set is done) in the folder of its target; commit() then looks at the host's
// signals once more and puts every copy in place by renames, which need no space; finish() removes
// the replaced files. Until commit() every target keeps what it held (or stays absent), and a
// commit that fails undoes its own renames. Once committed and until finish(), destroying the
// set (say, because a later step of the caller failed) puts every old file back; every
// temporary name is removed in every case.
//
// A target that exists is swapped with its copy (renameat2 RENAME_EXCHANGE), which keeps the
// old file under the temporary name for a roll-back; a file system that cannot swap takes a
// plain rename, after which that target cannot be rolled back.
class StagedCopies {
 public:
  StagedCopies() = default;
  ~StagedCopies();
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;

  // Copies `src` to a new temporary file beside `target` (the name itself; a link there is
  // replaced, not followed). Throws what copy_file_with_metadata throws, errors of the
  // temporary file naming `target`; what was staged before stays staged.
  void add(const std::string& src, const std::string& target);

  // Puts every staged copy in place, in the order added. Throws whatever the signal check
  // throws (interrupt.hpp), OsError(ENOENT, target) for a copy that is no longer where it was
  // staged (something changed it under this call), and OsError naming the target whose rename
  // failed; every target is then as it was before the call.
  void commit();

  // Removes the replaced files kept for a roll-back; the replacement is final.
  void finish();

 private:
  struct Entry {
    HeldEntry held;  // the copy, held until it is in place
    UniqueFd old;    // the lock on the replaced file, held while it waits for a roll-back
    std::string temporary;
    std::string target;
    bool existed = false;  // the target existed when it was replaced
    bool placed = false;
    bool swapped = false;  // the old file waits under the temporary name
  };
  void roll_back();

  std::vector<Entry> entries_;
  bool finished_ = false;
};

}  // namespace kelvane
