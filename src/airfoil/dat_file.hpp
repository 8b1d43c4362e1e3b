// Writing airfoil DAT files to disk.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::airfoil {

// Replaces the content of the file at `path` with `text` in one step: readers see the old or
// the new content, and a failed write leaves the old file as it was. With
// `create_parent_directories` the directory that holds `path` is created first, together
// with any missing ancestors (an existing one is accepted). Throws OsError naming the path
// or directory that failed; directories already created stay.
void write_airfoil_dat_file(const std::string& path, std::string_view text,
                            bool create_parent_directories);

}  // namespace kelvane::airfoil
