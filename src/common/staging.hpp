// Temporary names under which new files and folders are built beside what they replace. Each
// name says that it is this library's and which process made it, so that what a killed call
// left behind can be told from what a running call is still building, and removed.
#pragma once

#include <string>
#include <string_view>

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

// Removes from `folder` the entries under temporary names of processes that no longer run:
// the process id is gone, or it now belongs to a process with another start time. Entries of
// running processes (this one included) and names of the earlier form stay. A folder is
// removed with its content, a link as a link. Best effort: a folder that cannot be listed and
// an entry that cannot be removed are left as they are, without an error.
void remove_stale_staging(const std::string& folder);

// Creates a new, empty folder at a staging_path of `parent`, mode 0700, for content that is
// to replace something in `parent` once it is complete. Returns its path. Throws
// OsError(errno, parent) when it cannot be created ("." for the working directory).
std::string create_staging_folder(const std::string& parent);

}  // namespace kelvane
