// File-system steps that several subsystems share: listings in the file system's own order,
// tests that follow links, removal of a whole folder that never follows a link, and the
// hidden names and exchange through which a file or folder replaces another in one step.
#pragma once

#include <string>
#include <vector>

#include "common/interrupt.hpp"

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

// Removes the folder `path` as remove_tree does, each removal counting toward the call's
// signal pacing (InterruptPacer), so that Ctrl-C ends the removal of many entries as soon as a
// copy of as many; an interrupted removal runs the check and is tried again. Throws what
// remove_tree throws and whatever the check throws; what is not removed yet stays.
void remove_tree(const std::string& path, InterruptPacer& pacer);

// Checks, changing nothing, that remove_tree(path) would not be refused for lack of
// permission: every folder of the tree that holds entries may be changed by this process
// (write and search permission; the sticky bit's rule for entries of other users), and no
// entry is marked immutable or append-only. Links are not followed. Throws
// OsError(errno, <path of the first entry found wanting>): EACCES or EPERM, or the error of
// a folder that cannot be opened or listed.
void check_tree_removable(const std::string& path);

// Removes the name `path` (a file or a link) when it is a regular file, following links;
// does nothing otherwise, also when the name is gone meanwhile. Throws OsError(errno, path)
// when the removal fails.
void remove_if_file(const std::string& path);

// Swaps what the names `a` and `b` of one file system hold in one step (renameat2 with
// RENAME_EXCHANGE): a reader finds the old or the new content at each name, never none.
// Where the file system cannot swap (EINVAL, ENOSYS, as on NFS), `b` is renamed aside, `a`
// to `b` and the aside to `a`; a failure of the second rename puts `b` back. Throws
// OsError(errno, b).
void exchange_names(const std::string& a, const std::string& b);

}  // namespace kelvane
