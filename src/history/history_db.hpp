// Reading the key/value table of a pyOptSparse history file with the SQLite C library.
#pragma once

#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kelvane::history {

// An error that SQLite reported, with its primary result code (SQLITE_ERROR,
// SQLITE_CANTOPEN, SQLITE_NOTADB, ...) and its own message text.
class SqliteError : public Error {
 public:
  SqliteError(int code, const std::string& message) : Error(message), code_(code) {}
  int code() const { return code_; }
  // The name of the exception class of the host's sqlite3 module for this code:
  // "OperationalError", "DatabaseError", "IntegrityError", "InterfaceError", "DataError",
  // "InternalError", or "MemoryError" for SQLITE_NOMEM.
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

// Runs "SELECT key, value FROM unnamed" on the database at `path`, opened read-only (a path
// that does not exist is not created), and returns the kept rows in the order SQLite gives
// them. A relative path is read as a file name, never as a "file:" URI. Keys that are
// floating-point numbers, NULL or BLOB are never kept. Text that is not valid UTF-8 in
// either column fails the whole reading, as the host's fetch of all rows does.
// Throws SqliteError with SQLite's message when the file cannot be opened, is no database,
// or lacks the table or its columns.
std::vector<HistoryRow> read_history_rows(const std::string& path);

}  // namespace kelvane::history
