// Reading the key/value table of a pyOptSparse history file with the SQLite C library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kelvane::history {

// An error that SQLite reported, with its primary result code (SQLITE_ERROR,
// SQLITE_CANTOPEN, SQLITE_NOTADB, ...) and its own message text.
class SqliteError : public Error {
 public:
  SqliteError(int code, const std::string& message) : Error(message), code_(code) {}
  // The code of a refusal of the reading itself: a table of the wrong kind, a value or a
  // query beyond what the size of the file allows.
  static constexpr int kRefused = -1;
  int code() const { return code_; }
  // The name of the exception class of the host's sqlite3 module for this code:
  // "OperationalError", "DatabaseError", "IntegrityError", "InterfaceError", "DataError",
  // "InternalError", or "MemoryError" for SQLITE_NOMEM; "DatabaseError" for kRefused.
  const char* host_error_name() const;

 private:
  int code_;
};

// The storage class of a value cell, as SQLite reports it.
enum class CellType { kInteger, kFloat, kText, kBlob, kNull };

// One row of the table `unnamed` that the reading keeps.
struct HistoryRow {
  // The key as text: a TEXT key as stored, an INTEGER key in decimal digits.
  std::string key;
  // True when the key holds bytes beyond ASCII and none of its ASCII bytes is a non-digit:
  // whether it is made of digits is for the caller to decide.
  bool needs_digit_check = false;
  CellType value_type = CellType::kNull;
  // The value's bytes (text as UTF-8, numbers as their SQLite text form).
  std::string value;
};

// True when the history reading keeps a row under `key`: one or more ASCII digits, "last",
// "objInfo", or a key whose digits only the caller can judge (see needs_digit_check).
bool is_kept_key(const std::string& key, bool* needs_digit_check);

// The bounds of one reading of a history.
struct HistoryReadBounds {
  // How long the reading waits in all, in milliseconds, for a writer to let go of the
  // history: SQLite's busy timeout, which the host's sqlite3 sets to 5 s.
  int busy_timeout_ms = 5000;
  // The steps of SQLite's virtual machine that the reading may take: `base_steps` and
  // `steps_per_byte` for each byte of the history and its write-ahead log. A plain table is
  // read in a few steps per row, and each row takes several bytes of the file.
  uint64_t base_steps = 1'000'000;
  uint64_t steps_per_byte = 16;
  // The most bytes one value may hold; 0 stands for the size of the history and its
  // write-ahead log (at least 4096 bytes, which the reading's own statements need).
  uint64_t value_limit = 0;
};

// Runs "SELECT key, value FROM unnamed" on the history at `path` and returns the kept rows in
// the order SQLite gives them. A relative path is read as a file name, never as a "file:"
// URI. Keys that are floating-point numbers, NULL or BLOB are never kept. Text that is not
// valid UTF-8 in either column fails the whole reading, as the host's fetch of all rows does.
// The history is opened read-only through history_vfs.hpp: a path that does not exist is not
// created, no open waits on a named pipe, no file is created or removed beside it, and a
// write-ahead log is read as it stands. The reading is one read transaction, and its rows
// are those of one commit: when a writer changes the side files between the look at them and
// the end of the reading (a log removed, or a writer come beside a reading without one), the
// reading is done again. It waits for a writer that holds the history, and reads again, for
// up to bounds.busy_timeout_ms in all, in short sleeps between which the host's signal
// handlers run (check_interrupt_in_callback). The table `unnamed`
// must be a table whose columns key and value are stored (no view, virtual table or
// generated column), no value may be larger than the history and its log, and the query may
// take no more steps than the bounds give for their size.
// Throws SpecialFileError ("`<path>` is a named pipe", ...) or OsError(EISDIR, path) when the
// history or a side file of it is no regular file; SqliteError with SQLite's message when
// the file cannot be opened, is no database, lacks the table or its columns, or is held by a
// writer beyond the timeout ("database is locked"); SqliteError(kRefused) with a message
// naming what is wrong for a table of another kind, a value or a query beyond the bounds;
// and whatever a signal handler raised during the wait.
std::vector<HistoryRow> read_history_rows(const std::string& path,
                                          const HistoryReadBounds& bounds = {});

}  // namespace kelvane::history
