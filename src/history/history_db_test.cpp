/*
 * Tests read_history_rows against databases that SQLite itself builds in a temporary folder. The
 * tests cover which keys are kept and in what order, SQLite's own errors for missing, non-database
 * and tableless files, a relative name that looks like a URI, text that is not UTF-8, tables that
 * compute their rows, the value and step bounds taken from the file's size, and the wait for a
 * writer. Each test makes its database with make_db, then checks either the rows or the
 * SqliteError that error_of catches.
 */
#include "history/history_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/test_support.hpp"

namespace kelvane::history {
namespace {

namespace fs = std::filesystem;

// Each test gets the folder dir_ from TempDirTest and makes its databases inside it.
class HistoryDbTest : public TempDirTest {
 protected:
  // Creates a database at `path` with `sql` run in it.
  static void make_db(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // sqlite3_exec runs every statement of `sql` in turn, so one string can create the table and
    // insert all its rows.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The handle is closed before the result is checked, so a failing assertion does not leave the
    // database open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << (error ? error : "");
  }

  // A reading that succeeds yields code 0 and "no error", which no test expects, so that test
  // fails on the code. Exceptions of any other type pass through and fail the test.
  static SqliteError error_of(const std::string& path, const HistoryReadBounds& bounds = {}) {
    try {
      read_history_rows(path, bounds);
    } catch (const SqliteError& e) {
      return e;
    }
    return SqliteError(0, "no error");
  }
};

constexpr const char* kTable = "CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB);";

TEST_F(HistoryDbTest, KeepsDigitLastAndObjInfoRowsInTableOrder) {
  make_db(dir_ / "h.db", std::string(kTable) +
                             "INSERT INTO unnamed VALUES ('1', x'01'), ('last', x'02'), "
                             "('optProb', x'03'), ('objInfo', 'text'), ('01', x''), "
                             "('x1', x'04'), (7, 5), ('metadata', x'05'), (2.5, x'06'), "
                             "(NULL, x'07'), ('', x'08'), ('\u0661', NULL);");
  const std::vector<HistoryRow> rows = read_history_rows((dir_ / "h.db").string());
  std::vector<std::string> keys;
  for (const HistoryRow& row : rows) keys.push_back(row.key);
  // '1' and '01' are all ASCII digits, 'last' and 'objInfo' are named, and '7' is the integer key
  // stored as text. 'optProb', 'x1', 'metadata', '2.5' (because of its '.'), the NULL key and the
  // empty key are dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "last", "objInfo", "01", "7", "\u0661"}));
  EXPECT_EQ(rows[0].value_type, CellType::kBlob);
  EXPECT_EQ(rows[0].value, "\x01");
  EXPECT_EQ(rows[2].value_type, CellType::kText);
  EXPECT_EQ(rows[2].value, "text");
  // The integer 5 inserted as the value of key '7' keeps the integer storage class.
  EXPECT_EQ(rows[4].value_type, CellType::kInteger);
  EXPECT_FALSE(rows[0].needs_digit_check);
  // This key has bytes beyond ASCII and no ASCII non-digit, so only the caller can judge it. Its
  // NULL value is still kept, as kNull.
  EXPECT_TRUE(rows[5].needs_digit_check);
  EXPECT_EQ(rows[5].value_type, CellType::kNull);
}

TEST_F(HistoryDbTest, MissingFileFailsAtOpeningAndIsNotCreated) {
  const fs::path missing = dir_ / "missing.hst";
  const SqliteError e = error_of(missing.string());
  EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
  EXPECT_STREQ(e.what(), "unable to open database file");
  // The read-only opening must not create the file that it failed to find.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(HistoryDbTest, NonDatabaseAndMissingTableGiveSqliteMessages) {
  std::ofstream(dir_ / "text.hst") << "this is no database, just text that goes on for a while\n";
  const SqliteError not_db = error_of((dir_ / "text.hst").string());
  EXPECT_EQ(not_db.code(), SQLITE_NOTADB);
  EXPECT_STREQ(not_db.what(), "file is not a database");
  make_db(dir_ / "other.db", "CREATE TABLE other (a);");
  const SqliteError no_table = error_of((dir_ / "other.db").string());
  EXPECT_EQ(no_table.code(), SQLITE_ERROR);
  EXPECT_STREQ(no_table.what(), "no such table: unnamed");
  make_db(dir_ / "columns.db", "CREATE TABLE unnamed (k, v);");
  // The table exists but has no column `key`, so SQLite names the first missing column.
  EXPECT_STREQ(error_of((dir_ / "columns.db").string()).what(), "no such column: key");
}

TEST_F(HistoryDbTest, RelativeNameStartingWithFileIsAFileNotAUri) {
  // Read as a URI, this name would ask for an in-memory database with no table. Read as a file
  // name, it finds the one row stored on disk.
  make_db(dir_ / "file:h.db?mode=memory",
          std::string(kTable) + "INSERT INTO unnamed VALUES ('0', x'00');");
  const fs::path before = fs::current_path();
  // The working directory moves to dir_ so that the name is relative, and it is restored before
  // the checks that can end the test.
  fs::current_path(dir_);
  std::vector<HistoryRow> rows;
  EXPECT_NO_THROW(rows = read_history_rows("file:h.db?mode=memory"));
  fs::current_path(before);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "0");
}

TEST_F(HistoryDbTest, TextThatIsNotUtf8FailsTheWholeReading) {
  make_db(dir_ / "bad.db", std::string(kTable) +
                               "INSERT INTO unnamed VALUES ('0', x'00'), "
                               "('skipped', CAST(x'ff' AS TEXT));");
  const SqliteError e = error_of((dir_ / "bad.db").string());
  EXPECT_EQ(e.code(), SQLITE_ERROR);
  EXPECT_EQ(std::string(e.what()).rfind("Could not decode to UTF-8 column 'value'", 0), 0u);
}

// A schema to create, and the exact message its refusal must carry.
struct RefusedTable {
  const char* sql;
  const char* message;
};

// Views, virtual tables and generated columns compute what they give: a recursive view never
// ends, and zeroblob(900000000) asks for 900 MB. Each is refused before the query runs (and
// bounds small enough to stop it otherwise keep a regression from hanging the test).
TEST_F(HistoryDbTest, TablesThatComputeTheirRowsAreRefusedBeforeTheyRun) {
  // The message always names `unnamed`. The third case calls its view Unnamed, which SQLite
  // matches without regard to case, and it is refused the same way.
  const std::string view = "the history table `unnamed` is a view, not a table";
  const RefusedTable cases[] = {
      {"CREATE VIEW unnamed AS WITH RECURSIVE r(k, v) AS (SELECT '0', x'00' UNION ALL "
       "SELECT k, v FROM r) SELECT k AS key, v AS value FROM r;",
       view.c_str()},
      {"CREATE VIEW unnamed AS SELECT 'last' AS key, zeroblob(900000000) AS value;", view.c_str()},
      {"CREATE VIEW Unnamed AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
       "WHERE i < 50000000) SELECT 'x' AS key, x'' AS value FROM r;",
       view.c_str()},
      {"CREATE TABLE unnamed (key TEXT, value BLOB GENERATED ALWAYS AS (zeroblob(900000000)) "
       "VIRTUAL); INSERT INTO unnamed (key) VALUES ('last');",
       "column `value` of the history table `unnamed` is generated, not stored"},
      {"CREATE TABLE unnamed (KEY TEXT GENERATED ALWAYS AS ('0') STORED, value BLOB); "
       "INSERT INTO unnamed (value) VALUES (x'00');",
       "column `KEY` of the history table `unnamed` is generated, not stored"},
      {"CREATE VIRTUAL TABLE unnamed USING fts5(key, value);",
       "the history table `unnamed` is a virtual table, not a table"},
  };
  // 200,000 base steps leave room for the one-row plain table below, but fall far short of the
  // 50,000,000-row recursive view if that view ever ran.
  HistoryReadBounds small;
  small.base_steps = 200'000;
  int i = 0;
  for (const RefusedTable& c : cases) {
    const fs::path db = dir_ / ("refused" + std::to_string(i++) + ".db");
    make_db(db, c.sql);
    const SqliteError e = error_of(db.string(), small);
    EXPECT_EQ(e.code(), SqliteError::kRefused) << c.sql;
    EXPECT_STREQ(e.host_error_name(), "DatabaseError");
    EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
  }
  // Another view in the same file does not matter: only `unnamed` is examined.
  make_db(dir_ / "plain.db", std::string(kTable) + "CREATE VIEW other AS SELECT 1;" +
                                 "INSERT INTO unnamed VALUES ('0', x'01');");
  EXPECT_EQ(read_history_rows((dir_ / "plain.db").string(), small).size(), 1u);
}

TEST_F(HistoryDbTest, ValuesAndStepsAreBoundedByTheSizeOfTheFile) {
  // One row holds a 2000-byte blob and 2999 rows hold one byte each. The default bounds read all
  // 3000 rows.
  std::string sql =
      std::string(kTable) + "BEGIN; INSERT INTO unnamed VALUES ('0', zeroblob(2000));";
  for (int i = 1; i < 3000; ++i) {
    sql += "INSERT INTO unnamed VALUES ('" + std::to_string(i) + "', x'00');";
  }
  make_db(dir_ / "h.db", sql + "COMMIT;");
  const std::string path = (dir_ / "h.db").string();
  EXPECT_EQ(read_history_rows(path).size(), 3000u);
  HistoryReadBounds few_steps;
  // With 0 base steps and 0 steps per byte, no step is allowed at all, so the query is refused
  // whatever the file's size.
  few_steps.base_steps = 0;
  few_steps.steps_per_byte = 0;
  const SqliteError steps = error_of(path, few_steps);
  EXPECT_EQ(steps.code(), SqliteError::kRefused);
  EXPECT_EQ(std::string(steps.what())
                .rfind("reading the history table `unnamed` takes more steps than a file of ", 0),
            0u)
      << steps.what();
  HistoryReadBounds small_values;
  // The limit of 1000 bytes is below the 2000-byte blob of key '0', so the reading is refused, and
  // the message gives the limit.
  small_values.value_limit = 1000;
  const SqliteError value = error_of(path, small_values);
  EXPECT_EQ(value.code(), SqliteError::kRefused);
  EXPECT_STREQ(
      value.what(),
      "a value of the history table `unnamed` is larger than the file allows (1000 bytes)");
}

// A writer holding the history is waited for, in short sleeps, up to the timeout.
TEST_F(HistoryDbTest, AWriterIsWaitedForUpToTheTimeout) {
  make_db(dir_ / "h.db", std::string(kTable) + "INSERT INTO unnamed VALUES ('0', x'00');");
  const std::string path = (dir_ / "h.db").string();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // BEGIN EXCLUSIVE takes a lock that keeps readers out of this database until COMMIT.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO unnamed VALUES ('1', x'01');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  HistoryReadBounds short_wait;
  short_wait.busy_timeout_ms = 200;
  const auto start = std::chrono::steady_clock::now();
  const SqliteError busy = error_of(path, short_wait);
  // At least 150 ms elapsed shows that the reading waited close to its 200 ms timeout rather than
  // failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(busy.code(), SQLITE_BUSY);
  EXPECT_STREQ(busy.what(), "database is locked");
  // The commit comes 300 ms later, well within the default 5 s wait. The second reading waits for
  // it and then sees both rows.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
  });
  std::vector<HistoryRow> rows;
  EXPECT_NO_THROW(rows = read_history_rows(path));
  commit.join();
  sqlite3_close(writer);
  EXPECT_EQ(rows.size(), 2u);
}

}  // namespace
}  // namespace kelvane::history
