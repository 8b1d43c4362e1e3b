// How SQLite opens a history file for reading: never waiting on a named pipe, never creating
// or removing a file beside it, and reading every committed row.
//
// SQLite opens files itself, by name (its unix VFS adds O_NOFOLLOW, so no /proc/self/fd name
// can pin the file that was checked). Two pieces make its opens safe:
//  - While an OpenGuard lives on a thread, every open that SQLite's unix VFS makes on that
//    thread adds O_NONBLOCK, checks with fstat what it opened and clears O_NONBLOCK again: a
//    named pipe (or device, or socket) is closed at once and the open fails, whatever the
//    path named when it was checked. The guard is SQLite's own hook for its system calls
//    ("open"), installed once; on threads without a guard, and for every other user of
//    SQLite in the process, it calls the open that was there before, unchanged.
//  - The VFS "kelvane-history", a layer over the unix VFS, opens the side files of a history
//    (path-journal, path-wal) read-only and never creates them, removes no file, reads a
//    history in WAL mode that has no -wal file as immutable (every committed row is in the
//    main file, and no -wal or -shm file is made for it), and keeps the index of a -wal file
//    that has no -shm file beside it in memory, so that the log is read as it stands without
//    creating the -shm file (a writer's -shm file is there for as long as it writes). A -wal
//    file with its -shm file is read through that -shm file, with the writer's locks. A
//    history read as immutable is held with a shared lock while it is open, so that no
//    writer can checkpoint into it and remove its log without the log being seen after.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::history {

// The name of the VFS described above, registered with SQLite (not as the default) on the
// first call, which also installs the open guard. Throws std::runtime_error when SQLite has
// no unix VFS.
const char* history_vfs_name();

// Guards SQLite's opens on this thread while it lives (see above); OpenGuard(false) lifts the
// guard for a while (around the host's own code, which a reading's callbacks run).
class OpenGuard {
 public:
  explicit OpenGuard(bool on = true);
  ~OpenGuard();
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;

  // The path of the last file that a guarded open refused on this thread, or "".
  const std::string& refused() const;

 private:
  bool was_guarded_;
};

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
