// Replacing a file so that readers see either the old or the new content, never a part.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Writes `content` to a new temporary file in the directory of `path`, flushes it to disk
// and renames it over `path`. The new file keeps the permission bits of the file it
// replaces, or gets 0666 less the umask when there was none. A link is followed and the
// file it names is replaced; an existing file that the process may not write is refused
// with EACCES, as opening it for writing would be. On failure the temporary file is
// removed, `path` is left as it was, and OsError is thrown.
void replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace kelvane
