#include "UpdateLdDb/app/db_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/tests/updater_test_support.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using updldb_test::Entries;
using updldb_test::ReadFile;

namespace {

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

std::string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs Execute and Verify as the run controller does; the code of an
// ldx::Exception, -1 for a cancel, 1 for success.
int RunBackup(DbBackup& job) {
  try {
    job.Execute();
    job.Verify();
    return 1;
  } catch (const ldx::CancelException&) {
    return -1;
  } catch (const ldx::Exception& e) {
    return e.code;
  }
}

TEST(MakeBackupPathTest, TakesTheFirstFreeSecond) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  const std::time_t t = 1700000000;
  EXPECT_EQ(platform::Utf16ToUtf8(updldb::MakeBackupPath(W(db), t)),
            dir.file("Backup/" + Stamp(t) + "/Lodestar.db3"));
  // Two runs in one second (and one more): each finds the next second free.
  fs::create_directories(dir.file("Backup/" + Stamp(t)));
  fs::create_directories(dir.file("Backup/" + Stamp(t + 1)));
  EXPECT_EQ(platform::Utf16ToUtf8(updldb::MakeBackupPath(W(db), t)),
            dir.file("Backup/" + Stamp(t + 2) + "/Lodestar.db3"));
  // A file of that name is no folder: the time stays.
  WriteFile(dir.file("Backup/" + Stamp(t + 5)), "x");
  EXPECT_EQ(platform::Utf16ToUtf8(updldb::MakeBackupPath(W(db), t + 5)),
            dir.file("Backup/" + Stamp(t + 5) + "/Lodestar.db3"));
}

TEST(DbBackupTest, GetMD5GivesTheDigestsOfKnownContents) {
  testing_support::TempDir dir;
  const struct {
    std::string content;
    std::string digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(3 << 20, 'a'), "6a11a8872b36343799a15617bea78cef"},  // more than one read
  };
  for (const auto& c : cases) {
    WriteFile(dir.file("f"), c.content);
    EXPECT_EQ(DbBackup::GetMD5(W(dir.file("f"))), c.digest) << c.content.size() << " bytes";
  }
  EXPECT_EQ(DbBackup::GetMD5(W(dir.file("missing"))), "");
  EXPECT_EQ(DbBackup::GetMD5(W(dir.path().string())), "");  // a folder cannot be read
}

TEST(DbBackupTest, CopiesTheCheckpointedDatabaseByteForByte) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  // A database in WAL mode whose latest rows live only in the WAL file, as
  // the server host leaves it, with its connection still open.
  ldx::Database::Handle host(W(db).c_str());
  ASSERT_TRUE(host);
  ASSERT_EQ(sqlite3_exec(host.get(),
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE t(v); INSERT INTO t VALUES (1),(2),(3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(db + "-wal"), 0u);

  const std::string backup = dir.file("Backup/20240101000000/Lodestar.db3");
  DbBackup job(W(db), W(backup));
  ASSERT_EQ(RunBackup(job), 1);
  EXPECT_EQ(job.progress(), 100.0);
  EXPECT_EQ(ReadFile(backup), ReadFile(db));
  EXPECT_EQ(fs::file_size(db + "-wal"), 0u);
  // The copy holds the rows that were in the WAL file.
  ldx::Database::Handle copy(W(backup).c_str());
  int rows = 0;
  sqlite3_exec(
      copy.get(), "SELECT count(*) FROM t",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &rows, nullptr);
  EXPECT_EQ(rows, 3);
}

TEST(DbBackupTest, EmptyFileKeepsProgressAtZeroUntilVerified) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  WriteFile(db, "");
  const std::string backup = dir.file("Backup/20240101000000/Lodestar.db3");
  DbBackup job(W(db), W(backup));
  job.Execute();
  EXPECT_EQ(job.progress(), 0.0);
  job.Verify();
  EXPECT_EQ(job.progress(), 100.0);
  EXPECT_TRUE(fs::exists(backup));
}

TEST(DbBackupTest, LargeCopyMovesProgressToNinety) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  updldb_test::MakeDatabase(db, 0);
  updldb_test::ExecSql(db,
                       "CREATE TABLE filler(b); INSERT INTO filler VALUES (zeroblob(3000000));");
  DbBackup job(W(db), W(dir.file("Backup/20240101000000/Lodestar.db3")));
  job.Execute();
  EXPECT_DOUBLE_EQ(job.progress(), 90.0);
}

TEST(DbBackupTest, FailuresLeaveNothingNewAndNeverTouchAnExistingFile) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  updldb_test::MakeDatabase(db, 0);
  const std::string folder = dir.file("Backup/20240101000000");
  const std::string backup = folder + "/Lodestar.db3";

  // A time-stamp folder that exists already is never reused, whatever it
  // holds, and what it holds is kept.
  fs::create_directories(folder);
  WriteFile(backup, "not ours");
  {
    DbBackup job(W(db), W(backup));
    try {
      job.Execute();
      FAIL() << "backed up into a folder it did not make";
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, updldb::kBackupFolderFailed);
    }
    EXPECT_EQ(ReadFile(backup), "not ours");
    EXPECT_EQ(job.PutBack(), DbBackup::PutBackResult::kNoCopy);
  }
  fs::remove_all(folder);

  // Cancelled before the copy: no copy, no time-stamp folder, Backup stays.
  {
    DbBackup job(W(db), W(backup));
    job.Cancel();
    EXPECT_EQ(RunBackup(job), -1);
    EXPECT_TRUE(fs::is_directory(dir.file("Backup")));
    EXPECT_EQ(Entries(dir.file("Backup")), std::vector<std::string>{});
  }

  // The database changed between copy and check: 20012, copy removed.
  {
    DbBackup job(W(db), W(backup));
    job.Execute();
    updldb_test::ExecSql(db, "CREATE TABLE changed(x);");
    try {
      job.Verify();
      FAIL() << "a differing copy was accepted";
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, updldb::kBackupDigestMismatch);
    }
    EXPECT_EQ(Entries(dir.file("Backup")), std::vector<std::string>{});
  }

  // The database is gone at the check: 20010, copy removed.
  {
    DbBackup job(W(db), W(backup));
    job.Execute();
    fs::rename(db, db + ".away");
    try {
      job.Verify();
      FAIL() << "no digest of the database was accepted";
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, updldb::kBackupDatabaseDigestFailed);
    }
    EXPECT_EQ(Entries(dir.file("Backup")), std::vector<std::string>{});
    fs::rename(db + ".away", db);
  }

  // The database vanished before the copy: the checkpoint fails and no
  // empty database is created in its place.
  {
    fs::rename(db, db + ".away");
    DbBackup job(W(db), W(backup));
    try {
      job.Execute();
      FAIL() << "a missing database was backed up";
    } catch (const ldx::Exception& e) {
      EXPECT_EQ(e.code, updldb::kBackupCheckpointFailed);
    }
    EXPECT_FALSE(fs::exists(db));
    EXPECT_EQ(Entries(dir.file("Backup")), std::vector<std::string>{});
  }
}

// The restore moves only the copy the job made and verified; anything else
// at the backup path leaves the database as it is.
TEST(DbBackupTest, PutBackMovesOnlyTheVerifiedCopy) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  const std::string folder = dir.file("Backup/20240101000000");
  const std::string backup = folder + "/Lodestar.db3";
  const struct {
    const char* name;
    std::function<void()> damage;  // applied to the verified copy
    DbBackup::PutBackResult result;
  } cases[] = {
      {"untouched copy", [] {}, DbBackup::PutBackResult::kRestored},
      {"another file in its place",
       [&] {
         fs::remove(backup);
         WriteFile(backup, "planted");
       },
       DbBackup::PutBackResult::kRefused},
      {"the copy changed in place",
       [&] { std::ofstream(backup, std::ios::binary | std::ios::in | std::ios::out) << "X"; },
       DbBackup::PutBackResult::kRefused},
      {"a link to another file",
       [&] {
         WriteFile(dir.file("elsewhere"), ReadFile(backup));
         fs::remove(backup);
         fs::create_symlink(dir.file("elsewhere"), backup);
       },
       DbBackup::PutBackResult::kRefused},
      {"the copy is gone", [&] { fs::remove(backup); }, DbBackup::PutBackResult::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.file("Backup"));
    updldb_test::MakeDatabase(db, 5);
    const std::string old = ReadFile(db);
    DbBackup job(W(db), W(backup));
    ASSERT_EQ(RunBackup(job), 1);
    updldb_test::ExecSql(db, "CREATE TABLE step_ran(x);");
    const std::string changed = ReadFile(db);
    c.damage();
    EXPECT_EQ(job.PutBack(), c.result);
    if (c.result == DbBackup::PutBackResult::kRestored) {
      EXPECT_EQ(ReadFile(db), old);
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_TRUE(fs::is_directory(dir.file("Backup")));
      EXPECT_EQ(job.PutBack(), DbBackup::PutBackResult::kNoCopy);
    } else {
      EXPECT_EQ(ReadFile(db), changed);
    }
    fs::remove(db);
  }
}

// Until Verify has proved it equal, the copy lies in a hidden folder beside
// the time-stamp folders, where no one looks for backups, and it goes with
// its job; nor is there anything to put back.
TEST(DbBackupTest, AnUnverifiedCopyNeverCarriesTheTimeStamp) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  const std::string backup_root = dir.file("Backup");
  updldb_test::MakeDatabase(db, 5);
  {
    DbBackup job(W(db), W(backup_root + "/20240101000000/Lodestar.db3"));
    job.Execute();
    EXPECT_EQ(job.PutBack(), DbBackup::PutBackResult::kNoCopy);
    const std::vector<std::string> entries = Entries(backup_root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].front(), '.');
    EXPECT_EQ(ReadFile(backup_root + "/" + entries[0] + "/Lodestar.db3"), ReadFile(db));
  }
  EXPECT_EQ(Entries(backup_root), std::vector<std::string>{});
}

}  // namespace
