// File-system steps that several subsystems share: listings in the file system's own order,
// tests that follow links, removal of a whole folder that never follows a link, and the
// hidden names and exchange through which a file or folder replaces another in one step.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// The entry names of the folder `path` in the file system's own order, without "." and
// "..". Throws OsError(errno, path) when the folder cannot be listed.
std::vector<std::string> list_folder(const std::string& path);

// Whether `path` is a folder, following links; false on any error.
bool is_folder(const std::string& path);

// Whether `path` exists, following links (a broken link does not); false on any error.
bool exists(const std::string& path);

// Removes the folder `path` with all its content, never following a link: links inside
// are removed as links, and a link given as `path` itself is refused with
// OsError(ENOTDIR, path) before anything is removed. Stops at the first failure with
// OsError(errno, <path of the entry>); entries removed before it stay removed.
void remove_tree(const std::string& path);

// Removes the name `path` (a file or a link) when it is a regular file, following links;
// does nothing otherwise. Throws OsError(errno, path) when the removal fails.
void remove_if_file(const std::string& path);

// A path in `folder` ("" for the working directory) for a new file or folder under a hidden
// name of its own: ".staging-" and 12 random hexadecimal digits, short enough for any file
// system whatever the name it is to replace. Nothing is created; creating it exclusively
// (O_EXCL, mkdir) tells whether the name was free.
std::string staging_path(const std::string& folder);

// Creates a new, empty folder at a staging_path of `parent`, mode 0700, for content that is
// to replace something in `parent` once it is complete. Returns its path. Throws
// OsError(errno, parent) when it cannot be created ("." for the working directory).
std::string create_staging_folder(const std::string& parent);

// Swaps what the names `a` and `b` of one file system hold in one step (renameat2 with
// RENAME_EXCHANGE): a reader finds the old or the new content at each name, never none.
// Where the file system cannot swap (EINVAL, ENOSYS, as on NFS), `b` is renamed aside, `a`
// to `b` and the aside to `a`; a failure of the second rename puts `b` back. Throws
// OsError(errno, b).
void exchange_names(const std::string& a, const std::string& b);

}  // namespace kelvane
