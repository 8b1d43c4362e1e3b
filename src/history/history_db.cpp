#include "history/history_db.hpp"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/regular_file.hpp"
#include "common/text_file.hpp"
#include "history/history_vfs.hpp"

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

constexpr const char* kTable = "the history table `unnamed`";

// What the callbacks of one reading share: how long it may wait for a writer and how many
// steps it may take, and an exception of the host's signal handlers, kept for the reading
// to rethrow once SQLite has returned (nothing may be thrown through SQLite).
struct Waits {
  int busy_timeout_ms = 0;
  uint64_t step_budget = 0;
  uint64_t steps = 0;
  bool over_budget = false;
  std::chrono::steady_clock::time_point last_check;
  std::exception_ptr pending;
};

// Runs the host's signal handlers, with SQLite's opens as the host would have them. Returns
// false when a handler raised (kept in `waits`).
bool handlers_let_go_on(Waits& waits) {
  const OpenGuard host_code(false);
  return check_interrupt_in_callback(waits.pending);
}

// Sleeps `ms` milliseconds, running the host's signal handlers when a signal cuts the sleep
// short. Returns false when a handler raised.
bool sleep_ms(Waits& waits, int ms) {
  timespec left{ms / 1000, (ms % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (!handlers_let_go_on(waits)) return false;
  }
  return handlers_let_go_on(waits);
}

// SQLite's busy handler: waits as SQLite's own busy timeout does (1, 2, 5, 10, ... 100 ms,
// then 100 ms at a time, up to the timeout in all), but lets the host's signal handlers end
// the wait: Ctrl-C makes SQLite give up at once with SQLITE_BUSY, and the reading then
// raises KeyboardInterrupt.
int busy_wait(void* arg, int count) noexcept {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  Waits& waits = *static_cast<Waits*>(arg);
  const int delay = kDelays[std::min(count, kSteps - 1)];
  const int64_t prior =
      count < kSteps ? kTotals[count] : kTotals[kSteps - 1] + int64_t{delay} * (count - kSteps + 1);
  const int64_t left = waits.busy_timeout_ms - prior;
  if (left <= 0) return 0;
  return sleep_ms(waits, static_cast<int>(std::min<int64_t>(delay, left))) ? 1 : 0;
}

// SQLite's progress handler, called every kStepsPerCall steps: stops the query beyond its
// step budget, and runs the host's signal handlers every 50 ms (each run takes the
// interpreter lock, which another thread may hold).
constexpr int kStepsPerCall = 1000;
int count_steps(void* arg) noexcept {
  Waits& waits = *static_cast<Waits*>(arg);
  waits.steps += kStepsPerCall;
  if (waits.steps > waits.step_budget) {
    waits.over_budget = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - waits.last_check < std::chrono::milliseconds(50)) return 0;
  waits.last_check = now;
  return handlers_let_go_on(waits) ? 0 : 1;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// One reading: a read-only connection to a history, with the bounds applied. Every call
// into SQLite runs with the open guard (history_vfs.hpp) on.
class Reading {
 public:
  Reading(const HistoryOpening& opening, const HistoryReadBounds& bounds)
      : opening_(opening), bounds_(bounds) {
    waits_.busy_timeout_ms = bounds.busy_timeout_ms;
    sqlite3* raw = nullptr;
    const char* vfs = history_vfs_name();
    const int rc =
        sqlite3_open_v2(opening_.uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail(rc);
    apply_size();
    sqlite3_busy_handler(db_.get(), busy_wait, &waits_);
    sqlite3_progress_handler(db_.get(), kStepsPerCall, count_steps, &waits_);
  }

  // Bounds the values and the steps of the reading by the size of the files now.
  void apply_size() {
    size_ = opening_.size();
    value_limit_ = std::min<uint64_t>(
        bounds_.value_limit != 0 ? bounds_.value_limit : std::max<uint64_t>(size_, 4096),
        1'000'000'000);
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, static_cast<int>(value_limit_));
    const uint64_t per_byte = bounds_.steps_per_byte;
    waits_.step_budget =
        bounds_.base_steps +
        (per_byte == 0 ? 0 : std::min(size_, (UINT64_MAX / 2) / per_byte) * per_byte);
  }

  // Prepares and runs `sql`, calling `row(statement)` for each row.
  template <typename Row>
  void run(const char* sql, Row&& row) {
    sqlite3_stmt* raw = nullptr;
    const int prepare_rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw);
    if (prepare_rc != SQLITE_OK) fail(prepare_rc);
    while (true) {
      const int rc = sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) fail(rc);
      row(statement.get());
    }
  }
  void run(const char* sql) {
    run(sql, [](sqlite3_stmt*) {});
  }

  // Refuses a table `unnamed` that is no table, or whose key or value is not stored. A
  // missing table or column is left to the query's own error. The table is looked up in the
  // schema itself, and its columns read only once it is known to be a table: working out the
  // columns of a view means working out those of every view it reads, which a file of a few
  // pages can make take minutes, before any step of a query is counted.
  void check_table() {
    std::string type;
    run("SELECT type FROM sqlite_schema WHERE type IN ('table', 'view') AND "
        "name = 'unnamed' COLLATE NOCASE",
        [&](sqlite3_stmt* s) { type = text(s, 0); });
    if (type == "view") refuse(std::string(kTable) + " is a view, not a table");
    if (type.empty()) return;
    // A virtual table is a table in the schema too; the program that reads it says what it
    // is, whatever its schema row claims.
    run("EXPLAIN SELECT key, value FROM unnamed", [&](sqlite3_stmt* s) {
      if (text(s, 1) == "VOpen") refuse(std::string(kTable) + " is a virtual table, not a table");
    });
    run("SELECT name, hidden FROM pragma_table_xinfo('unnamed', 'main')", [&](sqlite3_stmt* s) {
      const std::string name = text(s, 0);
      if (sqlite3_column_int(s, 1) != 0 && (same_name(name, "key") || same_name(name, "value"))) {
        refuse("column `" + name + "` of " + kTable + " is generated, not stored");
      }
    });
  }

 private:
  static std::string text(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
  }

  [[noreturn]] static void refuse(const std::string& message) {
    throw SqliteError(SqliteError::kRefused, message);
  }

  [[noreturn]] void fail(int rc) {
    if (waits_.pending) std::rethrow_exception(waits_.pending);
    if (!guard_.refused().empty()) refuse_special_file(guard_.refused());
    if ((rc & 0xFF) == SQLITE_INTERRUPT && waits_.over_budget) {
      refuse("reading " + std::string(kTable) + " takes more steps than a file of " +
             std::to_string(size_) + " bytes needs");
    }
    if ((rc & 0xFF) == SQLITE_TOOBIG) {
      refuse("a value of " + std::string(kTable) + " is larger than the file allows (" +
             std::to_string(value_limit_) + " bytes)");
    }
    throw_sqlite(db_.get(), rc);
  }

  HistoryOpening opening_;
  HistoryReadBounds bounds_;
  Waits waits_;
  uint64_t size_ = 0;
  uint64_t value_limit_ = 0;
  OpenGuard guard_;  // on until the connection is closed
  std::unique_ptr<sqlite3, CloseDb> db_;
};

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

namespace {

// One reading of the history as `opening` plans it; nothing when the side files no longer
// allow what the plan assumed. That is looked at while the reading still holds its lock on
// the history, before a writer could checkpoint its log away and remove it.
std::optional<std::vector<HistoryRow>> read_once(const HistoryOpening& opening,
                                                 const HistoryReadBounds& bounds) {
  Reading reading(opening, bounds);
  // One read transaction: its first read takes the shared lock (waiting for a writer), and
  // the schema and rows stay as they are until the end.
  reading.run("BEGIN");
  reading.run("PRAGMA schema_version");
  reading.apply_size();
  reading.check_table();
  std::vector<HistoryRow> rows;
  reading.run("SELECT key, value FROM unnamed", [&](sqlite3_stmt* statement) {
    const int key_type = sqlite3_column_type(statement, 0);
    const int value_type = sqlite3_column_type(statement, 1);
    if (value_type == SQLITE_TEXT) check_utf8(cell_bytes(statement, 1), "value");
    HistoryRow row;
    if (key_type == SQLITE_TEXT) {
      const std::string_view key = cell_bytes(statement, 0);
      check_utf8(key, "key");
      row.key.assign(key);
    } else if (key_type == SQLITE_INTEGER) {
      row.key = std::to_string(sqlite3_column_int64(statement, 0));
    } else {
      return;  // a float, NULL or BLOB key never reads as digits, "last" or "objInfo"
    }
    if (!is_kept_key(row.key, &row.needs_digit_check)) return;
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
    row.value.assign(cell_bytes(statement, 1));
    rows.push_back(std::move(row));
  });
  if (!opening.still_as_planned()) return std::nullopt;
  return rows;
}

// Whether a failure can come from a writer that changed the side files between the plan of
// a reading and its end: a side file gone (SQLITE_CANTOPEN), a log checkpointed into a file
// read as immutable (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_IOERR), a lock taken meanwhile.
bool may_come_from_a_writer(int code) {
  switch (code) {
    case SQLITE_BUSY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
    case SQLITE_SCHEMA:
    case SQLITE_READONLY:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<HistoryRow> read_history_rows(const std::string& path,
                                          const HistoryReadBounds& bounds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(bounds.busy_timeout_ms);
  HistoryReadBounds left = bounds;
  for (int reading = 1;; ++reading) {
    HistoryOpening opening = plan_history_opening(path);
    try {
      std::optional<std::vector<HistoryRow>> rows = read_once(opening, left);
      if (rows) return std::move(*rows);
    } catch (const SqliteError& e) {
      const bool writer_seen =
          e.code() == SQLITE_BUSY || opening.planned != HistoryFiles::look(opening.path);
      if (!may_come_from_a_writer(e.code()) || !writer_seen || Clock::now() >= deadline) throw;
    }
    // A writer changed the side files while the reading went on: read again after a short
    // wait (a little longer each time), for as long as a writer is waited for in all.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) throw SqliteError(SQLITE_BUSY, "database is locked");
    const int delay = std::min(reading, 20);
    timespec pause{0, delay * 1'000'000L};
    retry_interrupted([&] { return ::nanosleep(&pause, &pause); });
    check_interrupt();
    left.busy_timeout_ms = static_cast<int>(std::max<int64_t>(remaining - delay, 1));
  }
}

}  // namespace kelvane::history
