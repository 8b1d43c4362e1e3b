// Copying one file the way the host's shutil.copy2 does: content and metadata.
#pragma once

#include <filesystem>

namespace kelvane {

// Copies the regular file `src` to the file name `dst`: the content (through
// copy_file_range or sendfile inside the kernel, falling back to reads and writes where the
// file systems allow neither), then the extended attributes that the destination's file
// system accepts, the permission bits, and the access and modification times to the
// nanosecond. A link at `src` or at `dst` is followed. `dst` is created when missing and
// truncated otherwise; it names the file itself, never a folder to copy into.
// Throws SpecialFileError "`<path>` is a named pipe" when either side is a named pipe, as
// the host's copyfile does (opening one would wait for a process at its other end), and
// OsError(errno, path) with the path of the side that failed: EISDIR when `src` is a folder,
// EINVAL when `src` and `dst` are the same file (its content is left alone), and the errno
// of any failed open, read, write or metadata call. On failure `dst` may hold part of the
// content.
void copy_file_with_metadata(const std::filesystem::path& src, const std::filesystem::path& dst);

// Gives `dst` the metadata of `src` as the host's shutil.copystat does, links followed: the
// extended attributes that `dst`'s file system accepts, the permission bits, and the access
// and modification times to the nanosecond. Serves folders as well as files. Throws
// OsError(errno, path) with the path of the side that failed.
void copy_metadata(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace kelvane
