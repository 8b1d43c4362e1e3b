#include "history/history_vfs.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "common/errors.hpp"
#include "common/test_support.hpp"
#include "history/history_db.hpp"

namespace kelvane::history {
namespace {

namespace fs = std::filesystem;

class HistoryVfsTest : public TempDirTest {
 protected:
  // Opens (creating) the database at `path` with the default VFS and runs `sql` in it.
  static sqlite3* open_db(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    return db;
  }

  static std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::set<std::string> keys(const fs::path& path) {
    std::set<std::string> out;
    for (const HistoryRow& row : read_history_rows(path.string())) out.insert(row.key);
    return out;
  }

  // The message of the SpecialFileError that reading `path` throws.
  static std::string special_file_error(const fs::path& path) {
    try {
      read_history_rows(path.string());
    } catch (const SpecialFileError& e) {
      return e.what();
    }
    return "no SpecialFileError";
  }
};

constexpr const char* kWalHistory =
    "PRAGMA journal_mode=WAL; CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB);"
    "INSERT INTO unnamed VALUES ('0', x'00');";

// Reading leaves the folder as it found it, and reads every committed row: those of a
// write-ahead log too, with or without the -shm index beside it.
TEST_F(HistoryVfsTest, AHistoryInWalModeIsReadAsItStandsAndNothingIsCreated) {
  const fs::path closed = dir_ / "closed" / "h.hst";
  fs::create_directories(closed.parent_path());
  sqlite3_close(open_db(closed, kWalHistory));
  ASSERT_EQ(listing(closed.parent_path()), std::set<std::string>{"h.hst"});
  EXPECT_EQ(keys(closed), std::set<std::string>{"0"});
  EXPECT_EQ(listing(closed.parent_path()), std::set<std::string>{"h.hst"});

  const fs::path live = dir_ / "live" / "h.hst";
  fs::create_directories(live.parent_path());
  sqlite3* writer = open_db(live, std::string(kWalHistory) +
                                      "PRAGMA wal_autocheckpoint=0;"
                                      "INSERT INTO unnamed VALUES ('1', x'01');");
  const std::set<std::string> with_log = {"h.hst", "h.hst-shm", "h.hst-wal"};
  ASSERT_EQ(listing(live.parent_path()), with_log);
  EXPECT_EQ(keys(live), (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(listing(live.parent_path()), with_log);

  // The history and its log copied without the index, as a folder copied while it ran.
  const fs::path copied = dir_ / "copied" / "h.hst";
  fs::create_directories(copied.parent_path());
  fs::copy_file(live, copied);
  fs::copy_file(live.string() + "-wal", copied.string() + "-wal");
  sqlite3_close(writer);
  EXPECT_EQ(keys(copied), (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(listing(copied.parent_path()), (std::set<std::string>{"h.hst", "h.hst-wal"}));
}

TEST_F(HistoryVfsTest, NamedPipesAndFoldersAreRefusedWithoutWaiting) {
  const fs::path pipe = dir_ / "pipe.hst";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(special_file_error(pipe), "`" + pipe.string() + "` is a named pipe");
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    const fs::path history = dir_ / (std::string("side") + suffix) / "h.hst";
    fs::create_directories(history.parent_path());
    sqlite3_close(open_db(history, kWalHistory));
    const std::string side = history.string() + suffix;
    ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0);
    EXPECT_EQ(special_file_error(history), "`" + side + "` is a named pipe");
  }
  try {
    read_history_rows(dir_.string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
  }
}

// A named pipe put in the file's place after it was checked: SQLite's own open of it fails
// at once, and says which file it refused.
TEST_F(HistoryVfsTest, GuardedOpensRefuseAPipeThatTookTheFilesPlace) {
  const char* vfs = history_vfs_name();
  const fs::path pipe = dir_ / "h.hst";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  {
    const OpenGuard guard;
    sqlite3* db = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int rc = sqlite3_open_v2(pipe.c_str(), &db, SQLITE_OPEN_READONLY, vfs);
    sqlite3_close(db);
    EXPECT_EQ(rc, SQLITE_CANTOPEN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(guard.refused(), pipe.string());
  }
  // Without a guard, SQLite opens as it always does.
  sqlite3_close(open_db(dir_ / "plain.db", kWalHistory));
  EXPECT_EQ(keys(dir_ / "plain.db"), std::set<std::string>{"0"});
}

// A plan holds while the side files stay as it found them: a reading without a -wal file, or
// without a -shm file, is done again once a writer has come (and left its files behind).
TEST_F(HistoryVfsTest, APlanHoldsOnlyWhileTheSideFilesStayAsFound) {
  const fs::path history = dir_ / "OptView.hst";
  sqlite3_close(open_db(history, kWalHistory));
  ASSERT_FALSE(fs::exists(history.string() + "-wal"));
  const HistoryOpening none = plan_history_opening(history.string());
  EXPECT_TRUE(none.still_as_planned());
  EXPECT_EQ(none.planned, HistoryFiles::look(none.path));
  sqlite3* writer = open_db(history, "INSERT INTO unnamed VALUES ('1', x'01');");
  ASSERT_TRUE(fs::exists(history.string() + "-wal"));
  EXPECT_FALSE(none.still_as_planned());
  EXPECT_NE(none.planned, HistoryFiles::look(none.path));
  const HistoryOpening shared = plan_history_opening(history.string());
  EXPECT_TRUE(shared.still_as_planned());
  sqlite3_close(writer);
  EXPECT_TRUE(shared.still_as_planned());  // the writer's locks guard such a reading
  EXPECT_EQ(keys(history), (std::set<std::string>{"0", "1"}));
}

}  // namespace
}  // namespace kelvane::history
