#include "ldx/core/database_health.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "testing/temp_dir.h"

namespace ldx {
namespace {

namespace fs = std::filesystem;

constexpr char kFinding[] = "database disk image is malformed";

// Runs `sql` on a new SQLite file at `path`.
void MakeSqliteFile(const fs::path& path, const char* sql) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// What the line advises after its finding: "backups, newest first: …" or
// where none was found.
std::string Advice(const std::string& line) { return line.substr(line.find("; ") + 2); }

// A data folder's Database folder with the updater's and the manager's
// default backup folders.
class DamagedDatabaseLine : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  const fs::path database_ = dir_.path() / "data" / "Database" / "Lodestar.db3";
  const fs::path updater_ = database_.parent_path() / "Backup";
  const fs::path manager_ = updater_ / "AutoBackup";
};

// A backup is named only when putting it in place gives the server its
// database: whole, of any schema version the updater upgrades. The file at
// the newer time stamp is of each kind in turn; an older whole backup lies
// beside it in the other folder.
TEST_F(DamagedDatabaseLine, NamesOnlyBackupsThatHoldTheWholeDatabase) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool named;
  } cases[] = {
      {"an empty file",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         std::ofstream(p).flush();
       },
       false},
      {"a text file",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         std::ofstream(p) << "no database\n";
       },
       false},
      {"an SQLite file with no tables",
       [](const fs::path& p) { MakeSqliteFile(p, "PRAGMA user_version = 8"); }, false},
      {"another program's SQLite file",
       [](const fs::path& p) {
         MakeSqliteFile(p,
                        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                        "INSERT INTO notes (body) VALUES ('one'), ('two')");
       },
       false},
      {"a copy cut short",
       [](const fs::path& p) {
         testing_support::CreateVersion8Database(p.string());
         fs::resize_file(p, fs::file_size(p) / 2);
       },
       false},
      {"a whole current backup",
       [](const fs::path& p) { testing_support::CreateVersion8Database(p.string()); }, true},
      {"a whole backup of the oldest schema version",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         testing_support::CreateVersion0Database(p.string());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "data");
    const fs::path candidate = updater_ / "20261202000000" / "Lodestar.db3";
    const fs::path older = manager_ / "20261101_020000" / "Lodestar.db3";
    c.make(candidate);
    testing_support::CreateVersion8Database(older.string());

    EXPECT_EQ(Advice(DamagedDatabase(database_.string(), kFinding)),
              "backups, newest first: " +
                  (c.named ? candidate.string() + ", " + older.string() : older.string()));
    // Nothing is made beside a backup looked at.
    EXPECT_FALSE(fs::exists(candidate.string() + "-wal"));
    EXPECT_FALSE(fs::exists(candidate.string() + "-shm"));
  }
}

// Backups that are none are passed over, newest first, across both folders,
// until three are named; the older ones are counted, and with none whole
// the line says where backups go.
TEST_F(DamagedDatabaseLine, PassesOverWhatIsNoBackupUntilThreeAreNamed) {
  auto put = [](const fs::path& folder, const std::string& stamp, bool whole) {
    const fs::path copy = folder / stamp / "Lodestar.db3";
    if (whole) {
      testing_support::CreateVersion8Database(copy.string());
    } else {
      MakeSqliteFile(copy, "PRAGMA user_version = 8");
    }
    return copy.string();
  };
  put(updater_, "20261210000000", false);
  put(manager_, "20261209_020000", false);
  const std::string first = put(updater_, "20261208000000", true);
  put(updater_, "20261207000000", false);
  const std::string second = put(manager_, "20261206_020000", true);
  const std::string third = put(updater_, "20261205000000", true);
  put(manager_, "20261204_020000", true);
  put(updater_, "20261203000000", false);
  EXPECT_EQ(Advice(DamagedDatabase(database_.string(), kFinding)),
            "backups, newest first: " + first + ", " + second + ", " + third + " (and 2 older)");

  fs::remove_all(updater_);
  put(updater_, "20261210000000", false);
  put(manager_, "20261209_020000", false);
  EXPECT_EQ(Advice(DamagedDatabase(database_.string(), kFinding)),
            "no backup that holds a whole database found: the updater's go to " +
                updater_.string() + "/<time stamp>/, the manager's scheduled ones to " +
                manager_.string() + "/<time stamp>/");
}

// The restore the line gives is done on the file SQLite uses, whose -wal
// and -shm lie beside it: through a link (and a link to a link) that is the
// file the links lead to, named beside the database's own name. Links to
// the folders above lead to the same -wal and leave the line as it reads
// without them. The backups are those beside the name given, where the
// updater and the manager write them.
TEST_F(DamagedDatabaseLine, NamesTheFileALinkLeadsToAsTheOneToRestore) {
  const fs::path real = dir_.path() / "disk" / "db" / "Lodestar.db3";
  const struct {
    const char* name;
    std::function<void()> lay_out;
    bool link_named;
  } cases[] = {
      {"no link", [&] { testing_support::CreateVersion8Database(database_.string()); }, false},
      {"a linked Database folder",
       [&] {
         testing_support::CreateVersion8Database(real.string());
         fs::create_directories(dir_.path() / "data");
         fs::create_directory_symlink(real.parent_path(), database_.parent_path());
       },
       false},
      {"a link to the file",
       [&] {
         testing_support::CreateVersion8Database(real.string());
         fs::create_directories(database_.parent_path());
         fs::create_symlink(real, database_);
       },
       true},
      {"a link to a relative link to the file",
       [&] {
         testing_support::CreateVersion8Database(real.string());
         fs::create_directories(database_.parent_path());
         fs::create_symlink("db/Lodestar.db3", dir_.path() / "disk" / "middle.db3");
         fs::create_symlink(dir_.path() / "disk" / "middle.db3", database_);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "data");
    fs::remove_all(dir_.path() / "disk");
    c.lay_out();
    const fs::path backup = updater_ / "20261202000000" / "Lodestar.db3";
    testing_support::CreateVersion8Database(backup.string());

    const std::string name = database_.string();
    const std::string file = c.link_named ? real.string() : name;
    EXPECT_EQ(DamagedDatabase(name, kFinding),
              "database " + name + (c.link_named ? " (a link to " + real.string() + ")" : "") +
                  " is damaged (" + kFinding + "): stop the server, move " +
                  (c.link_named ? file : "it") +
                  " and its -wal and -shm away, and copy a backup to " + file +
                  "; backups, newest first: " + backup.string());
  }
}

}  // namespace
}  // namespace ldx
