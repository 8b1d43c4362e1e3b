#include "history/history_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.hpp"

namespace kelvane::history {
namespace {

namespace fs = std::filesystem;

class HistoryDbTest : public TempDirTest {
 protected:
  // Creates a database at `path` with `sql` run in it.
  static void make_db(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << (error ? error : "");
  }

  static SqliteError error_of(const std::string& path) {
    try {
      read_history_rows(path);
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
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "last", "objInfo", "01", "7", "\u0661"}));
  EXPECT_EQ(rows[0].value_type, CellType::kBlob);
  EXPECT_EQ(rows[0].value, "\x01");
  EXPECT_EQ(rows[2].value_type, CellType::kText);
  EXPECT_EQ(rows[2].value, "text");
  EXPECT_EQ(rows[4].value_type, CellType::kInteger);
  EXPECT_FALSE(rows[0].needs_digit_check);
  EXPECT_TRUE(rows[5].needs_digit_check);
  EXPECT_EQ(rows[5].value_type, CellType::kNull);
}

TEST_F(HistoryDbTest, MissingFileFailsAtOpeningAndIsNotCreated) {
  const fs::path missing = dir_ / "missing.hst";
  const SqliteError e = error_of(missing.string());
  EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
  EXPECT_STREQ(e.what(), "unable to open database file");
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
  EXPECT_STREQ(error_of((dir_ / "columns.db").string()).what(), "no such column: key");
}

TEST_F(HistoryDbTest, RelativeNameStartingWithFileIsAFileNotAUri) {
  make_db(dir_ / "file:h.db?mode=memory",
          std::string(kTable) + "INSERT INTO unnamed VALUES ('0', x'00');");
  const fs::path before = fs::current_path();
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

}  // namespace
}  // namespace kelvane::history
