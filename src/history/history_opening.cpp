/*
 * Decides how a history is opened read-only. plan_history_opening refuses a path or side file that
 * is no regular file, forms the full path through SQLite's unix VFS, and looks at the -wal and
 * -shm files. From that look it builds a "file:" URI whose side-file parameter is "none",
 * "private" or "shared". HistoryFiles::look records file identity, size and times for the history
 * and its log, and only the existence of the index. After a reading, still_as_planned looks again
 * to detect side files that appeared or vanished, and size sums the history and its log.
 */
#include "history/history_opening.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/regular_file.hpp"

namespace kelvane::history {
namespace {

// `path` in a "file:" URI: every byte but letters, digits and "/._-~" percent-encoded.
std::string uri_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Working on the unsigned byte keeps bytes above 127 from sign-extending when they are split
    // into hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') ||
        std::string_view("/._-~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      // '?' (0x3F) becomes "%3F": the high half 3 and the low half F. So a '?' or '#' in the name
      // cannot end the path inside the URI.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

HistoryFiles::Seen seen(const std::string& path) {
  struct stat info;
  HistoryFiles::Seen out;
  // A file that cannot be examined, including one that does not exist, is seen as not existing,
  // with every other field left at 0.
  if (::stat(path.c_str(), &info) != 0) return out;
  out.exists = true;
  out.device = info.st_dev;
  out.inode = info.st_ino;
  out.size = static_cast<uint64_t>(info.st_size);
  out.modified_ns = info.st_mtim.tv_sec * int64_t{1'000'000'000} + info.st_mtim.tv_nsec;
  out.changed_ns = info.st_ctim.tv_sec * int64_t{1'000'000'000} + info.st_ctim.tv_nsec;
  return out;
}

// The URI parameter's value for side files as `files` found them.
const char* side_files(const HistoryFiles& files) {
  // No -wal file gives "none", a -wal file with its -shm file gives "shared", and a -wal file
  // alone gives "private".
  return !files.wal.exists ? "none" : files.shm.exists ? "shared" : "private";
}

}  // namespace

HistoryFiles HistoryFiles::look(const std::string& path) {
  HistoryFiles files;
  files.main = seen(path);
  files.wal = seen(path + "-wal");
  // Only whether the index exists matters: the writers change it in place all the time.
  files.shm.exists = seen(path + "-shm").exists;
  return files;
}

bool HistoryOpening::still_as_planned() const {
  const char* side = side_files(planned);
  // For example, a "none" plan goes stale once a writer leaves a -wal file behind, because the
  // fresh look then gives "private" or "shared".
  return std::strcmp(side, "shared") == 0 ||
         std::strcmp(side, side_files(HistoryFiles::look(path))) == 0;
}

uint64_t HistoryOpening::size() const {
  uint64_t total = 0;
  struct stat info;
  // The -shm index is left out of the total.
  for (const std::string& file : {path, path + "-wal"}) {
    if (::stat(file.c_str(), &info) == 0) total += static_cast<uint64_t>(info.st_size);
  }
  return total;
}

HistoryOpening plan_history_opening(const std::string& path) {
  refuse_special_file(path);
  sqlite3_vfs* base = sqlite3_vfs_find("unix");
  // mxPathname bytes for the full path, plus one for its terminating null.
  std::vector<char> full(static_cast<size_t>(base->mxPathname) + 1);
  HistoryOpening opening;
  // If the full path cannot be formed, the path as given is used.
  opening.path = base->xFullPathname(base, path.c_str(), static_cast<int>(full.size()),
                                     full.data()) == SQLITE_OK
                     ? std::string(full.data())
                     : path;
  // The side files are checked under the full path, because SQLite names them from it.
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    refuse_special_file(opening.path + suffix);
  opening.planned = HistoryFiles::look(opening.path);
  opening.uri = "file:" + uri_path(opening.path) + "?" + kSideFilesParameter + "=" +
                side_files(opening.planned);
  return opening;
}

}  // namespace kelvane::history
