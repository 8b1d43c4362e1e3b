// Replacing the entries of a folder that cannot itself be renamed (a mount point, a folder of
// an overlay's lower layer), one entry at a time, all or nothing.
#pragma once

#include <string>
#include <vector>

#include "common/interrupt.hpp"
#include "common/staging.hpp"

namespace kelvane {

// Whether a rename of a folder that failed with `error_number` was refused for the place of
// the folder rather than for what it holds, which a copy of its entries does not meet: EXDEV
// (another file system; an overlay's lower layer) and EBUSY (a mount point).
bool rename_refused_in_place(int error_number);

// The entries of `folder` replaced by those of the complete folder `incoming` (anywhere), where
// `folder` itself cannot be exchanged. commit() brings the new entries inside `folder` first,
// into a held temporary folder there (renamed, or copied where a rename is refused, as from
// another file system); then moves every old entry (temporary names of this library stay)
// into a second held temporary folder inside `folder` (renamed, or copied and removed where
// the rename is refused, as for a folder of an overlay's lower layer); then renames the new
// entries into `folder`. finish() removes the old entries. Until finish(), destroying the
// refill (a failure of commit() or of a later step of the caller) puts every old entry back and
// removes the new ones; `folder` itself keeps its owner, permissions and place throughout.
class FolderRefill {
 public:
  FolderRefill(std::string folder, std::string incoming);
  ~FolderRefill();
  FolderRefill(const FolderRefill&) = delete;
  FolderRefill& operator=(const FolderRefill&) = delete;

  // Puts the new entries in place of the old. Each step (a copy, a move, a rename) counts
  // toward the call's signal pacing, and an interrupted system call runs the host's signal
  // handlers before it is tried again. Throws OsError (or what copy_file_with_metadata
  // throws) naming the entry that failed, or what the signal check throws; every old entry is
  // then back in place.
  void commit();

  // Removes the old entries; the replacement is final. Each removal counts toward the call's
  // signal pacing. Throws OsError naming the path inside the folder of old entries that
  // resisted; the destructor then puts the old entries back. Throws whatever the signal check
  // throws, the replacement final all the same: the old entries not removed yet stay in
  // their temporary folder inside `folder`, held no more.
  void finish();

  // The temporary folder inside `folder` where the old entries wait for finish().
  const std::string& aside_path() const { return aside_.path(); }

 private:
  void move_aside(const std::string& name, InterruptPacer& pacer);
  void roll_back() noexcept;
  // Ends the refill as final: lets go of both temporary folders, removing the emptied one.
  void let_go() noexcept;

  std::string folder_;
  std::string incoming_;
  HeldEntry inside_;  // the new entries, inside `folder`
  HeldEntry aside_;   // the old entries, inside `folder`
  std::vector<std::string> moved_aside_;
  std::vector<std::string> placed_;
  bool finished_ = false;
};

}  // namespace kelvane
