/*
 * Tests CheckForDamage on one database file in a temporary folder. The first test builds a whole
 * file, a file with one table leaf overwritten by another, a file that is not a database, no file
 * at all, and a check whose cancel flag is set before it starts. For each it checks the result
 * kind and the finding, and that the file and its folder are left exactly as they were. The second
 * test checks that a -wal file left by a host that closed without a checkpoint is neither folded
 * into the database nor changed.
 */
#include "UpdateLdDb/app/prepare.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "UpdateLdDb/app/tests/updater_test_support.h"
#include "ldx/core/database.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using updldb::DamageCheckResult;
using updldb_test::ReadFile;

namespace {

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

TEST(CheckForDamageTest, NamesWhatQuickCheckFindsAndChangesNothing) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  // Each case has a maker for the file, the starting value of the cancel flag, the expected
  // result, and a pattern for the finding. The pattern must match the whole finding, so "" needs
  // an empty finding and ".+" accepts any finding that is not empty.
  const struct {
    const char* name;
    std::function<void()> make;
    bool abort;
    DamageCheckResult result;
    std::string finding;  // a regular expression
  } cases[] = {
      {"whole", [&] { updldb_test::MakeDatabaseWithWork(db); }, false, DamageCheckResult::kWhole,
       ""},
      {"a table leaf over another",
       [&] {
         updldb_test::MakeDatabaseWithWork(db);
         const std::vector<int64_t> leaves = updldb_test::TreePages(db, "t_recdata", "leaf");
         ASSERT_GT(leaves.size(), 2u);
         // Copying the first leaf onto the third leaves rowids in the third that belong before the
         // second leaf, so quick_check reports them as out of order.
         updldb_test::OverwritePage(db, leaves[0], leaves[2]);
       },
       false, DamageCheckResult::kDamaged,
       // The first line after quick_check's heading for the database.
       "On tree page [0-9]+ cell [0-9]+: Rowid [0-9]+ out of order"},
      {"not a database", [&] { std::ofstream(db) << std::string(4096, 'x'); }, false,
       DamageCheckResult::kDamaged, "file is not a database"},
      {"missing", [] {}, false, DamageCheckResult::kUnreadable, ".+"},
      {"aborted", [&] { updldb_test::MakeDatabaseWithWork(db); }, true,
       DamageCheckResult::kCancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the previous case's file means the "missing" case, whose maker does nothing, starts
    // with no file at all.
    fs::remove(db);
    c.make();
    const std::string before = ReadFile(db);
    // In the aborted case the flag is already raised when the check begins, so it must return
    // kCancelled with an empty finding.
    const std::atomic<bool> abort{c.abort};
    const updldb::DamageCheck check = updldb::CheckForDamage(W(db), &abort);
    EXPECT_EQ(check.result, c.result);
    EXPECT_TRUE(std::regex_match(check.finding, std::regex(c.finding))) << check.finding;
    EXPECT_EQ(ReadFile(db), before);
    // Only the database may be in the folder, or nothing when it was missing. No -wal, -shm or
    // journal file may be left behind, and a missing database must not be created by opening it.
    EXPECT_EQ(
        updldb_test::Entries(dir.path().string()),
        fs::exists(db) ? std::vector<std::string>{"Lodestar.db3"} : std::vector<std::string>{});
  }
}

// A server host that ended without its last checkpoint leaves committed rows
// in the -wal alone: the check leaves the -wal for the backup's checkpoint
// rather than fold it into a file that may be damaged.
TEST(CheckForDamageTest, LeavesTheWalOfAnEndedHostAsItIs) {
  testing_support::TempDir dir;
  const std::string db = dir.file("Lodestar.db3");
  updldb_test::MakeDatabaseWithWork(db);
  {
    ldx::Database::Handle host(W(db).c_str());
    ASSERT_EQ(sqlite3_exec(host.get(),
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "DELETE FROM t_recdata WHERE index_id % 2 = 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // This keeps the handle's close at the end of the block from checkpointing, so the deletions
    // exist only in the -wal file.
    sqlite3_db_config(host.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  const std::string main_file = ReadFile(db);
  const std::string wal = ReadFile(db + "-wal");
  ASSERT_FALSE(wal.empty());

  const std::atomic<bool> abort{false};
  // The main file and the -wal both stay byte for byte the same, so the check neither checkpoints
  // nor truncates the WAL.
  EXPECT_EQ(updldb::CheckForDamage(W(db), &abort).result, DamageCheckResult::kWhole);
  EXPECT_EQ(ReadFile(db), main_file);
  EXPECT_EQ(ReadFile(db + "-wal"), wal);
}

}  // namespace
