#include "history/history_db.hpp"

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "common/text_file.hpp"

namespace kelvane::history {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

[[noreturn]] void throw_sqlite(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(rc & 0xFF, message);
}

std::string_view cell_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return {static_cast<const char*>(data), data == nullptr ? 0 : static_cast<size_t>(size)};
}

// The host reads TEXT cells as UTF-8 and refuses the whole fetch on any other bytes.
void check_utf8(std::string_view text, const char* column) {
  if (is_valid_utf8(text)) return;
  throw SqliteError(SQLITE_ERROR, std::string("Could not decode to UTF-8 column '") + column +
                                      "' with text '" + std::string(text) + "'");
}

}  // namespace

const char* SqliteError::host_error_name() const {
  switch (code_) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return "OperationalError";
    case SQLITE_NOMEM:
      return "MemoryError";
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
      return "InternalError";
    case SQLITE_TOOBIG:
      return "DataError";
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return "IntegrityError";
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return "InterfaceError";
    default:
      return "DatabaseError";
  }
}

bool is_kept_key(const std::string& key, bool* needs_digit_check) {
  *needs_digit_check = false;
  if (key == "last" || key == "objInfo") return true;
  if (key.empty()) return false;
  bool beyond_ascii = false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      beyond_ascii = true;
    } else if (byte < '0' || byte > '9') {
      return false;
    }
  }
  *needs_digit_check = beyond_ascii;
  return true;
}

std::vector<HistoryRow> read_history_rows(const std::string& path) {
  // A relative name starting with "file:" would be read as a URI by SQLite builds that
  // enable URI names by default.
  const std::string name = !path.empty() && path[0] != '/' ? "./" + path : path;
  sqlite3* raw_db = nullptr;
  const int open_rc = sqlite3_open_v2(name.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, CloseDb> db(raw_db);
  if (open_rc != SQLITE_OK) throw_sqlite(raw_db, open_rc);
  sqlite3_stmt* raw_statement = nullptr;
  const int prepare_rc =
      sqlite3_prepare_v2(db.get(), "SELECT key, value FROM unnamed", -1, &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw_statement);
  if (prepare_rc != SQLITE_OK) throw_sqlite(db.get(), prepare_rc);
  std::vector<HistoryRow> rows;
  while (true) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_sqlite(db.get(), rc);
    const int key_type = sqlite3_column_type(statement.get(), 0);
    const int value_type = sqlite3_column_type(statement.get(), 1);
    if (value_type == SQLITE_TEXT) check_utf8(cell_bytes(statement.get(), 1), "value");
    HistoryRow row;
    if (key_type == SQLITE_TEXT) {
      const std::string_view key = cell_bytes(statement.get(), 0);
      check_utf8(key, "key");
      row.key.assign(key);
    } else if (key_type == SQLITE_INTEGER) {
      row.key = std::to_string(sqlite3_column_int64(statement.get(), 0));
    } else {
      continue;  // a float, NULL or BLOB key never reads as digits, "last" or "objInfo"
    }
    if (!is_kept_key(row.key, &row.needs_digit_check)) continue;
    switch (value_type) {
      case SQLITE_INTEGER:
        row.value_type = CellType::kInteger;
        break;
      case SQLITE_FLOAT:
        row.value_type = CellType::kFloat;
        break;
      case SQLITE_TEXT:
        row.value_type = CellType::kText;
        break;
      case SQLITE_BLOB:
        row.value_type = CellType::kBlob;
        break;
      default:
        row.value_type = CellType::kNull;
        break;
    }
    row.value.assign(cell_bytes(statement.get(), 1));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kelvane::history
