// Replacing a file so that readers see either the old or the new content, never a part.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Writes `content` to a new temporary file in the directory of `path`, flushes it to disk
// and renames it over `path`. The new file keeps the owner, group and permission bits of
// the file it replaces, or gets 0666 less the umask when there was none. A link is followed
// and the file it names is replaced; an existing file that the process may not write is
// refused with EACCES, as opening it for writing would be. Only a regular file is replaced:
// a named pipe is refused with SpecialFileError "`<path>` is a named pipe", a folder with
// OsError(EISDIR, path) and any other special file with SpecialFileError "`<path>` is not a
// regular file", all naming `path` as given and leaving it in place. On failure the
// temporary file is removed, `path` is left as it was, and OsError is thrown; a write that a
// signal interrupts follows the host's rule (see interrupt.hpp) and cleans up the same way.
//
// Where a rename would lose what a plain rewrite keeps, the file is instead rewritten in
// place as opening it for writing would (truncate, write, close; opened as open_regular_file
// does), without the all-or-nothing guarantee; a failure then throws OsError and may leave
// the file part written:
// - the file has more than one hard link (the other names would keep the old content);
// - the temporary file cannot be created with EACCES, EPERM or EROFS (the directory takes no
//   new entry, while the file itself may still be writable);
// - the temporary file cannot be given the old file's owner and group (fchown refused, as
//   for a file of another user that the process may write).
void replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace kelvane
