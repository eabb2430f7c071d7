// The upgrade steps: each passes its own check and no other, stores its
// version, and a step that fails or is cancelled leaves the database as the
// step before it left it.
#include "UpdateLdDb/jobs/db_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "UpdateLdDb/jobs/job_list.h"
#include "UpdateLdDb/jobs/scripts.h"
#include "UpdateLdDb/jobs/tests/db_render.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/exception.h"
#include "testing/ldx_code.h"
#include "testing/temp_dir.h"

namespace {

using updldb_test::Open;
using updldb_test::Query;
using updldb_test::UserVersion;

// Loads the built-in script with this number and records a non-fatal failure naming the number
// when it is unknown. The test then goes on with whatever text holds; LoadScript leaves the text
// untouched on failure, so that is the empty string.
std::string Script(int number) {
  std::string text;
  EXPECT_TRUE(updldb::LoadScript(number, &text)) << number;
  return text;
}

// A database brought from version 0 up to `version` by the real steps (at 8,
// without the indexes version 8 gained later).
// REQUIRES: version is 0 or 3 to 8.
std::string DatabaseAt(const testing_support::TempDir& dir, int version) {
  // The version is part of the file name, so databases at several versions can share one TempDir;
  // version 6 gives "at6.db3".
  const std::string path = dir.file("at" + std::to_string(version) + ".db3");
  testing_support::CreateVersion0Database(path);
  updldb::JobList steps = updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), 0);
  // From version 0 the list has seven steps, with targets 3, 4, 5, 6, 7, 8 and 8, so keeping
  // version - 2 of them stops at that version. Version 6 keeps four steps (3 to 6). Version 8
  // keeps six, which leaves out the seventh step, the one that adds the later indexes.
  steps.resize(version == 0 ? 0 : version - 2);  // the first step leads to 3
  updldb::RunJobs(steps);
  return path;
}

// Takes a snapshot for before/after comparison: the stored version, the rendered schema and the
// master rows. The handle is closed when `db` leaves scope, so the step under test finds no other
// open connection.
std::string State(const std::string& path) {
  ldx::Database::Handle db = Open(path);
  return "version " + std::to_string(UserVersion(path)) + "\n" + updldb_test::RenderSchema(db.get()) +
         updldb_test::RenderMasterRows(db.get());
}

using testing_support::ThrownCode;

// Every step is run in list order on one file, so each one starts from exactly what its
// predecessor left.
TEST(DbUpdateStep, EachStepPassesItsOwnCheckAndNoOther) {
  testing_support::TempDir dir;
  const std::string path = dir.file("steps.db3");
  testing_support::CreateVersion0Database(path);
  const updldb::JobList steps = updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), 0);
  ASSERT_EQ(7u, steps.size());
  const int targets[] = {3, 4, 5, 6, 7, 8, 8};
  const int next_check_failed[] = {30034, 30054, 30074, 30094, 30129, 30139};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A dynamic_cast to a reference throws std::bad_cast if a job is not a DbUpdateStep, and that
    // fails the test instead of reading a wrong object.
    auto& step = dynamic_cast<DbUpdateStep&>(*steps[i]);
    EXPECT_EQ(targets[i], step.target_version());
    if (i + 1 < steps.size()) {
      // The next step's check does not pass before that step has run.
      EXPECT_EQ(next_check_failed[i], ThrownCode([&] { steps[i + 1]->Verify(); })) << "step " << i + 1;
    }
    // Execute has to bring progress to 100.0. Verify must not throw afterwards, and the stored
    // version must equal the target, which is 8 for both of the last two steps.
    step.Execute();
    EXPECT_EQ(100.0, step.progress());
    step.Verify();
    EXPECT_EQ(targets[i], UserVersion(path));
  }
}

TEST(DbUpdateStep, FailedStepLeavesTheVersionBefore) {
  // Each failure has a real cause: an object already in the database that
  // the step's script collides with.
  static constexpr const char* kRefuseUnits =
      "CREATE TRIGGER refuse_units BEFORE INSERT ON m_unit_type BEGIN SELECT RAISE(ABORT, 'refused'); END";
  // `from` picks the starting database, `obstacle` is the SQL run on it first, and `code` is the
  // DatabaseException code expected from the step.
  struct Case {
    int from;
    const char* obstacle;
    int code;
  } cases[] = {
      {0, kRefuseUnits, 30002},
      {3, kRefuseUnits, 30022},
      {4, kRefuseUnits, 30042},
      {5, kRefuseUnits, 30062},
      {6, "CREATE INDEX idx_device_serial ON t_logger (serial)", 30082},
      {7, "CREATE TABLE t_finch_setting (x INTEGER)", 30122},
      // The later indexes of version 8: a table in the name of the second.
      {8, "CREATE TABLE idx_kesb_log_device_id_utc (x INTEGER)", 30132},
  };
  // Each case gets its own TempDir, so an obstacle from one case cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    testing_support::TempDir dir;
    const std::string path = DatabaseAt(dir, c.from);
    {
      // The obstacle goes in through a separate connection, which is closed at the end of this
      // block before the step opens the file.
      ldx::Database::Handle db = Open(path);
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), c.obstacle, nullptr, nullptr, nullptr));
    }
    // The snapshot is taken after the obstacle is added, so the comparison below also requires the
    // rollback to keep the obstacle itself.
    const std::string before = State(path);
    const updldb::JobList steps = updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), c.from);
    try {
      // Only the first step of the list is run: the one that leaves `from`. An exception of any
      // type other than DatabaseException escapes the catch and fails the test.
      steps.front()->Execute();
      ADD_FAILURE() << "no failure";
    } catch (const ldx::DatabaseException& e) {
      EXPECT_EQ(c.code, e.code);
      EXPECT_EQ(0, e.subCode);
      // The message starts with "SQL-" and the SQLite result code, in the "SQL-<rc> : <message>"
      // form of the version helpers.
      EXPECT_EQ(u"SQL-", e.message.substr(0, 4));
    }
    EXPECT_EQ(before, State(path));
  }
}

TEST(DbUpdateStep, ReadOnlyDatabaseFailsAtBeginAndStaysUnchanged) {
  // A process running as root ignores the permission bits, so the read-only file would still be
  // written.
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  testing_support::TempDir dir;
  const std::string path = DatabaseAt(dir, 7);
  const std::string before = State(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  // The step is built directly with the real version-8 scripts rather than taken from
  // MakeUpgradeJobs.
  DbUpdate07to08 step(platform::Utf8ToUtf16(path), Script(updldb::kScriptUpgradeV8), Script(updldb::kScriptCheckV8));
  // The failure is expected when the step begins its transaction, before any statement of the
  // script runs.
  EXPECT_EQ(ldx::Database::kBeginFailed, ThrownCode([&] { step.Execute(); }));
  // Owner write is restored before the second snapshot is taken.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(before, State(path));
}

TEST(DbUpdateStep, CancelStopsAfterTheCurrentStatementAndRollsBack) {
  testing_support::TempDir dir;
  const std::string path = DatabaseAt(dir, 6);
  const std::string before = State(path);
  DbUpdate06to07 step(platform::Utf8ToUtf16(path), Script(updldb::kScriptUpgradeV7), Script(updldb::kScriptCheckV7));
  // Cancel comes before Execute, yet the step still runs one statement before it throws the
  // CancelException.
  step.Cancel();
  try {
    step.Execute();
    ADD_FAILURE() << "not cancelled";
  } catch (const ldx::CancelException& e) {
    EXPECT_EQ(0, e.code);
  }
  // A full run ends at progress 100.0, so a value strictly between 0 and 1 shows that work started
  // but stopped early.
  EXPECT_GT(step.progress(), 0.0);  // the first statement ran
  EXPECT_LT(step.progress(), 1.0);
  // Undo has to bring back the exact state from before the step, version included.
  step.Undo();
  EXPECT_EQ(before, State(path));
}

TEST(DbUpdateStep, ErrorCodesOfScriptAndCheck) {
  testing_support::TempDir dir;
  const std::u16string path = platform::Utf8ToUtf16(DatabaseAt(dir, 7));
  // The cases show the rules. An empty script fails Execute with 30121. Text after the last ';' is
  // run, so "bogus" fails with 30122. Only the check's first statement counts, and its last row
  // decides. That row must be 1: "SELECT 2", NULL, 0 or no row at all gives 30129, an empty check
  // gives 30126, and an unknown table gives 30128.
  struct Case {
    const char* script;
    const char* check;
    int execute_code;  // -1: succeeds
    int verify_code;
  } cases[] = {
      {"", "SELECT 1", 30121, -1},
      {"CREATE TABLE q (x);\n", "SELECT 1;", -1, -1},
      {"CREATE TABLE q (x);;", "SELECT 0; SELECT 1", -1, 30129},  // only the first statement counts
      {"CREATE TABLE q (x)", "SELECT 1; SELECT 0", -1, -1},
      {"CREATE TABLE q (x); bogus", "SELECT 1", 30122, -1},
      {"CREATE TABLE q (x)", "", -1, 30126},
      {"CREATE TABLE q (x)", "SELECT NULL", -1, 30129},
      {"CREATE TABLE q (x)", "SELECT 1 UNION ALL SELECT 0", -1, 30129},  // the last row decides
      {"CREATE TABLE q (x)", "SELECT 0 UNION ALL SELECT 1", -1, -1},
      {"CREATE TABLE q (x)", "-- nothing but a comment", -1, 30129},
      {"CREATE TABLE q (x)", "SELECT * FROM no_such_table", -1, 30128},
      {"CREATE TABLE q (x)", "SELECT 2", -1, 30129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " / " + c.check);
    // All cases share one database at version 7. Verify is called even after Execute has failed.
    DbUpdate07to08 step(path, c.script, c.check);
    EXPECT_EQ(c.execute_code, ThrownCode([&] { step.Execute(); }));
    EXPECT_EQ(c.verify_code, ThrownCode([&] { step.Verify(); }));
    ldx::Database::Handle db = updldb_test::Open(platform::Utf16ToUtf8(path));
    if (c.execute_code == -1) {
      EXPECT_EQ(8, ldx::Database::GetUserVersion(db.get()));
      EXPECT_EQ(100.0, step.progress()) << "the piece after the last ';' counts";
    }
    // Drops the test table and sets the version back to 7, so the next case starts from the same
    // state.
    sqlite3_exec(db.get(), "DROP TABLE IF EXISTS q; PRAGMA user_version = 7", nullptr, nullptr, nullptr);
  }
}

// Any stored version below 3, negatives included, gives all seven steps. From 3 to 9 the count is
// 9 - version: 5 leaves four steps starting at target 6, and 8 leaves only the index step.
TEST(DbUpdateStep, MakeUpgradeJobsStartsAtTheStoredVersion) {
  struct Case {
    int version;
    std::size_t steps;
    int first_target;
  } cases[] = {{-3, 7, 3}, {0, 7, 3}, {1, 7, 3}, {2, 7, 3}, {3, 6, 4}, {5, 4, 6}, {7, 2, 8}, {8, 1, 8}, {9, 0, 0}};
  for (const Case& c : cases) {
    // The list is built without the file existing, so the path here is never opened.
    const updldb::JobList jobs = updldb::MakeUpgradeJobs(u"/nowhere/Lodestar.db3", c.version);
    ASSERT_EQ(c.steps, jobs.size()) << c.version;
    if (!jobs.empty()) {
      EXPECT_EQ(c.first_target, dynamic_cast<DbUpdateStep&>(*jobs.front()).target_version()) << c.version;
    }
  }
}

}  // namespace
