// Copying one file the way the host's shutil.copy2 does: content and metadata.
#pragma once

#include <filesystem>
#include <string>

namespace kelvane {

// Copies the regular file `src` to the file name `dst`: the content (through
// copy_file_range or sendfile inside the kernel, falling back to reads and writes where the
// file systems allow neither), then the extended attributes that the destination's file
// system accepts, the permission bits, and the access and modification times to the
// nanosecond. A link at `src` or at `dst` is followed. `dst` is created when missing and
// truncated otherwise; it names the file itself, never a folder to copy into.
// Only a regular file is copied: throws SpecialFileError "`<path>` is a named pipe" when
// either side is a named pipe, as the host's copyfile does (opening one would wait for a
// process at its other end), and SpecialFileError "`<src>` is not a regular file" for a
// device or a socket at `src` (/dev/zero would fill the disk, a terminal wait for input),
// before anything is written; OsError(errno, path) with the path of the side that failed:
// EISDIR when `src` is a folder,
// EINVAL when `src` and `dst` are the same file (its content is left alone), and the errno
// of any failed open, read, write or metadata call. During the copy the host's signal
// handlers run at least every few megabytes (InterruptPacer, whose pacing runs on across the
// files of one thread's copies): what one raises ends the copy.
// On failure `dst` may hold part of the content.
void copy_file_with_metadata(const std::filesystem::path& src, const std::filesystem::path& dst);

// Replaces the file `target` with a copy of `src` that a reader or a failure never sees in
// part: a StagedCopies of one file (a copy under a temporary name in the folder of
// `target`, then put in its place in one step). The name
// `target` itself is replaced; a link there is not followed. A missing `target` is created.
// Throws what copy_file_with_metadata throws and OsError for the final step, naming `target`
// where the temporary file failed (the temporary name means nothing to the caller); the
// temporary file is then removed and `target` left as it was.
void copy_file_into_place(const std::string& src, const std::string& target);

// The file that a copy to `dst` replaces: `dst` itself or, for a link, the file it names
// (write_target). Throws as refuse_special_file does for a named pipe or anything else that
// is no regular file at `dst`, which stays in place.
std::string copy_target(const std::string& dst);

// What copy_file_with_metadata(src, dst) leaves at `dst`, all or nothing: a named pipe or
// anything else that is not a regular file at `dst` is refused first (refuse_special_file),
// a link at `dst` is written through to the file it names, and that file is replaced by
// copy_file_into_place. Throws as those do; `dst` is then left as it was.
void copy_file_replacing(const std::string& src, const std::string& dst);

// Gives `dst` the metadata of `src` as the host's shutil.copystat does, links followed: the
// extended attributes that `dst`'s file system accepts, the permission bits, and the access
// and modification times to the nanosecond. Serves folders as well as files. Throws
// OsError(errno, path) with the path of the side that failed.
void copy_metadata(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace kelvane
