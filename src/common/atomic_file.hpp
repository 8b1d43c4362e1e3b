// Replacing a file so that readers see either the old or the new content, never a part.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/staging.hpp"
#include "common/unique_fd.hpp"

namespace kelvane {

// The replacement of one file, prepared before it takes effect, so that content found
// unusable after it was written never reaches the file: construct it (every step that opening
// the file for writing would fail on happens here), write() the content, possibly again, and
// commit(). Until commit() the file keeps what it held (or stays absent); a replacement that
// is never committed leaves no trace.
//
// The new content goes to a temporary file created exclusively in the directory of `path` and
// renamed over `path` at commit(); it is held (HeldEntry) until then. Temporary files that
// nobody holds in that directory are removed first (remove_stale_staging). It keeps the
// owner, group and permission bits of the file it replaces, or gets 0666 less the umask when
// there was none, as a plain write would.
// A link is followed and the file it names is replaced; an existing file that the process may not
// write is refused with EACCES, as opening it for writing would be.
//
// Where a rename would lose what a plain rewrite keeps, the file is instead rewritten in place
// at commit() (truncate, write, close), without the all-or-nothing guarantee of that last
// step; a failure then may leave the file part written:
// - the file has more than one hard link (the other names would keep the old content);
// - the temporary file cannot be created with EACCES, EPERM or EROFS (the directory takes no
//   new entry, while the file itself may still be writable);
// - the temporary file cannot be given the old file's owner and group (fchown refused, as
//   for a file of another user that the process may write).
// Only a regular file is replaced: a named pipe is refused with SpecialFileError "`<path>` is a
// named pipe", a folder with OsError(EISDIR, path) and any other special file with
// SpecialFileError "`<path>` is not a regular file", all naming `path` as given and leaving
// it in place. Every other failure throws OsError naming `path` as given (the temporary name
// means nothing to the caller). A write that a signal interrupts follows the host's rule (see
// interrupt.hpp); the temporary file is removed then too.
class FileReplacement {
 public:
  // Prepares the replacement of `path`. Throws as described above.
  explicit FileReplacement(const std::string& path);
  // Removes the temporary file of a replacement that was not committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Makes `content` the new content, in place of what an earlier call gave. Throws OsError
  // (EFBIG, ENOSPC, ...); the file at `path` is untouched either way.
  void write(std::string_view content);

  // Puts the content of the last write() (none: an empty file) in place of the file. Throws
  // OsError; the temporary file is then removed and, unless the file is rewritten in place,
  // `path` is left as it was.
  void commit();

 private:
  bool take_over_metadata(const struct stat& existing);
  void discard_temporary();
  void open_in_place();

  std::string path_;       // as given, for errors
  std::string target_;     // the file replaced: `path` or the end of its chain of links
  std::string temporary_;  // empty when rewriting in place
  HeldEntry held_;         // the lock on the temporary file until it is in place
  UniqueFd fd_;            // the temporary file, or the file itself in place
  std::string in_place_content_;
  bool created_in_place_ = false;  // the in-place file did not exist before
  bool committed_ = false;
};

// The file that opening `path` for writing would write: `path` itself or, for a symbolic
// link, the end of its chain of links, also when that end does not exist yet (opening would
// create it). Throws OsError(ELOOP, path) for a chain too long to follow, as opening would.
std::string write_target(const std::string& path);

// Replaces the file `path` with `content` through a FileReplacement: prepared, written and
// committed at once. Throws OsError; on failure `path` is left as it was except where it is
// rewritten in place.
void replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace kelvane
