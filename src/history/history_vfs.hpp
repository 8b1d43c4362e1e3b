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

#include <string>

#include "history/history_opening.hpp"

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

}  // namespace kelvane::history
