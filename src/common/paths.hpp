// Lexical path handling as the host's os.path does it on POSIX; no link is resolved and
// the file system is not consulted (except for the working directory).
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// os.path.normpath: folds repeated separators, "." and "..", removes a trailing
// separator; keeps exactly two leading separators; an empty result is ".".
std::string normalize_path(std::string_view path);

// os.path.abspath: joins a relative path to the current working directory, then
// normalises. Throws OsError when the working directory cannot be read.
std::string absolute_path(std::string_view path);

// os.path.join of two components: `tail` when it is absolute, else `head` and `tail`
// with one separator between them unless `head` is empty or ends in one.
std::string join_path(std::string_view head, std::string_view tail);

// The last component of `path` as os.path.basename gives it (empty after a trailing '/').
std::string_view base_name(std::string_view path);

// The folder part of `path` as os.path.dirname gives it: everything before the last '/',
// trailing slashes removed unless only slashes remain; "" without a '/'.
std::string dir_name(std::string_view path);

}  // namespace kelvane
