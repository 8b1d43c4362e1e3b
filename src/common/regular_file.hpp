// Opening a file that must be a regular file, without ever waiting on a named pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kelvane {

// Opens `path` (links followed) with `flags` (O_RDONLY, O_WRONLY | O_TRUNC, O_CREAT, ...;
// O_CLOEXEC is added) and with O_NONBLOCK, so that a named pipe never makes the open wait
// for a process at its other end, then checks with fstat that it is a regular file and
// clears O_NONBLOCK again. `mode` applies to a file that O_CREAT creates. An open that a
// signal interrupts follows the host's rule (see interrupt.hpp).
// Throws SpecialFileError "`<path>` is a named pipe" for a named pipe (as the host's file
// copies do), OsError(EISDIR, path) for a folder, SpecialFileError "`<path>` is not a regular
// file" for anything else that is no regular file (a device, a socket), and
// OsError(errno, path) when the open itself fails. Nothing is read or written.
UniqueFd open_regular_file(const std::string& path, int flags, mode_t mode = 0666);

// Throws as open_regular_file does when `path` exists and is no regular file (links
// followed); does nothing for a regular file or a path that does not exist (yet), or when
// the file cannot be examined. For a check before a step that would open the path
// through another library.
void refuse_special_file(const std::string& path);

// Writes all of `content` to the open descriptor `fd`, in as many writes as it takes.
// Returns false with errno set when a write fails. A write that a signal interrupts follows
// the host's rule (see interrupt.hpp): throws whatever a signal handler raised.
bool write_all(int fd, std::string_view content);

}  // namespace kelvane
