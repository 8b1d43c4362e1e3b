// File-system steps that several subsystems share: listings in the file system's own order,
// tests that follow links, and removal of a whole folder that never follows a link.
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

}  // namespace kelvane
