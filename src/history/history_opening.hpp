// How a history is to be opened for reading, decided from the files beside it: its
// write-ahead log (-wal) and the log's index (-shm), which a writer creates and removes.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::history {

// The URI parameter that tells the history VFS (history_vfs.hpp) about the side files of a
// history: "none", "private" (a -wal file without its -shm file) or "shared".
inline constexpr const char* kSideFilesParameter = "kelvane_wal";

// What a look at a history and its write-ahead log (-wal) and index (-shm) found: whether
// each exists, and for the history and its log which file it is, its size and its times.
struct HistoryFiles {
  struct Seen {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen main, wal, shm;

  // Looks at the files of the history whose full path is `path`.
  static HistoryFiles look(const std::string& path);
  bool operator==(const HistoryFiles&) const = default;
};

// How SQLite is to open one history, decided from the files beside it just before.
struct HistoryOpening {
  // The name to open with SQLITE_OPEN_READONLY | SQLITE_OPEN_URI and history_vfs_name():
  // a "file:" URI of the history's full path, telling the VFS what the side files allow.
  std::string uri;
  // The history's full path, as SQLite names its side files.
  std::string path;

  // The files as they were when the opening was planned.
  HistoryFiles planned;

  // The bytes of the history and of its write-ahead log, as the files are now (0 for one
  // that cannot be examined).
  uint64_t size() const;

  // True when the side files still allow what the plan assumed. A reading without a -wal
  // file, or without a -shm file, takes no lock that a writer respects beyond the shared
  // lock of the history itself, which keeps a writer from checkpointing its log away and
  // removing it on close: a writer that came meanwhile leaves its -wal (and -shm) file
  // behind, and such a reading must be done again. A reading through a -shm file is guarded
  // by the writer's own locks.
  bool still_as_planned() const;
};

// Looks at the history `path` and its side files (-journal, -wal, -shm). Throws
// SpecialFileError "`<path>` is a named pipe" / "... is not a regular file", or
// OsError(EISDIR, path), when the path or an existing side file is no regular file; a path
// that does not exist is left to SQLite's own error.
HistoryOpening plan_history_opening(const std::string& path);

}  // namespace kelvane::history
