// The creation run: the creation job itself, the move into place, and what
// is left behind when a run stops early.
#include "UpdateLdDb/jobs/db_create_new.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "UpdateLdDb/jobs/db_install_new.h"
#include "UpdateLdDb/jobs/error_codes.h"
#include "UpdateLdDb/jobs/job_list.h"
#include "UpdateLdDb/jobs/scripts.h"
#include "UpdateLdDb/jobs/tests/db_render.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/exception.h"
#include "testing/ldx_code.h"
#include "testing/temp_dir.h"

namespace {

using updldb_test::Open;
using updldb_test::Query;
using updldb_test::UserVersion;
namespace fs = std::filesystem;

// Unlike the job list's helper, this one fails the test when a script is missing, and names its
// number.
std::string Script(int number) {
  std::string text;
  EXPECT_TRUE(updldb::LoadScript(number, &text)) << number;
  return text;
}

// The pause is zero here and raised only where a test needs time to cancel. The master script
// defaults to the creation master so cases can swap in their own.
std::unique_ptr<DbCreateNew> MakeCreateJob(const std::string& path, std::string master = Script(updldb::kScriptCreateMaster)) {
  auto job = std::make_unique<DbCreateNew>(platform::Utf8ToUtf16(path), Script(updldb::kScriptBaseTables),
                                           std::move(master), Script(updldb::kScriptCreateCheck));
  job->set_statement_pause(std::chrono::milliseconds(0));
  return job;
}

using testing_support::ThrownCode;

TEST(DbCreateNew, CreatesFolderTablesMasterDataAndVersion8) {
  testing_support::TempDir dir;
  // The nested folders do not exist yet, so this also checks that Execute makes the folder.
  const std::string path = dir.file("a/b/Lodestar.db3");
  auto job = MakeCreateJob(path);
  job->Execute();
  // Progress reaches 100 by the end of Execute, before Verify runs.
  EXPECT_EQ(100.0, job->progress());
  job->Verify();
  EXPECT_EQ(8, UserVersion(path));
  ldx::Database::Handle db = Open(path);
  EXPECT_EQ("t_logger\n", Query(db.get(), "SELECT name FROM sqlite_master WHERE name = 't_logger'"));
  EXPECT_EQ("85|46|16\n", Query(db.get(), "SELECT (SELECT count(*) FROM m_product), "
                                          "(SELECT count(*) FROM m_warning_type), (SELECT count(*) FROM m_unit_type)"));
  // The file is left in SQLite's default journal mode.
  EXPECT_EQ("delete\n", Query(db.get(), "PRAGMA journal_mode"));
}

TEST(DbCreateNew, FailuresLeaveNoFileBehind) {
  testing_support::TempDir dir;
  // An empty master script and a statement the table rejects each make Execute fail with its own
  // code.
  struct Case {
    const char* name;
    std::string master;
    int code;
  } cases[] = {
      {"empty master", "", updldb::kCreateMasterScriptEmpty},
      {"bad master statement", "INSERT INTO m_product VALUES (1);", updldb::kCreateMasterStatementFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".db3");
    auto job = MakeCreateJob(path, c.master);
    EXPECT_EQ(c.code, ThrownCode([&] { job->Execute(); }));
    // Undo after a failed Execute must remove the partly built file.
    job->Undo();
    EXPECT_FALSE(fs::exists(path));
  }
  // A folder that cannot be made: a file stands where it should be.
  std::ofstream(dir.file("blocker")) << "x";
  // A plain file named blocker stands where the folder would go, so the folder cannot be created.
  auto job = MakeCreateJob(dir.file("blocker/Lodestar.db3"));
  EXPECT_EQ(updldb::kCreateFolderFailed, ThrownCode([&] { job->Execute(); }));
}

TEST(DbCreateNew, CancelTakesEffectAfterTheBaseScriptAndUndoDeletesTheFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("Lodestar.db3");
  auto job = MakeCreateJob(path);
  // A 20 ms pause per statement against a 5 ms delay before Cancel makes the cancel arrive while
  // Execute is still running.
  job->set_statement_pause(std::chrono::milliseconds(20));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job->Cancel();
  });
  bool cancelled = false;
  try {
    job->Execute();
  } catch (const ldx::CancelException& e) {
    cancelled = true;
    // A cancellation carries code 0 (kCancelled).
    EXPECT_EQ(0, e.code);
  }
  canceller.join();
  EXPECT_TRUE(cancelled);
  // Progress below 100 shows that the run stopped before its last statement.
  EXPECT_LT(job->progress(), 100.0);
  job->Undo();
  EXPECT_FALSE(fs::exists(path));
}

TEST(DbCreateNew, NeverDeletesAFileThatWasThereBefore) {
  testing_support::TempDir dir;
  const std::string path = dir.file("Lodestar.db3");
  auto first = MakeCreateJob(path);
  first->Execute();
  {
    ldx::Database::Handle db = Open(path);
    // The row added to the first file marks it as data that a second job must not destroy.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), "INSERT INTO t_logger VALUES (1, '00000001', 9, 5, 1, 1, 0, 0, 0)",
                                      nullptr, nullptr, nullptr));
  }
  auto second = MakeCreateJob(path);
  // The second job's base script fails on the tables already there, and its Undo must then leave
  // the earlier file and its row in place.
  EXPECT_EQ(updldb::kCreateBaseScriptFailed, ThrownCode([&] { second->Execute(); }));
  second->Undo();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ("1\n", Query(Open(path).get(), "SELECT count(*) FROM t_logger"));
}

TEST(DbCreateNew, VerifyRequiresVersion8AndTheCounts) {
  testing_support::TempDir dir;
  const std::string path = dir.file("Lodestar.db3");
  auto job = MakeCreateJob(path);
  job->Execute();
  {
    ldx::Database::Handle db = Open(path);
    // Version 3 with the data intact makes the version check the only one that can fail.
    ldx::Database::SetUserVersion(db.get(), 3);
  }
  EXPECT_EQ(updldb::kCreateVersionNot8, ThrownCode([&] { job->Verify(); }));
  {
    ldx::Database::Handle db = Open(path);
    ldx::Database::SetUserVersion(db.get(), 8);
    // With version 8 restored, removing one warning row leaves only the count check to fail.
    sqlite3_exec(db.get(), "DELETE FROM m_warning_type WHERE id = 0", nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(updldb::kCreateCheckFailed, ThrownCode([&] { job->Verify(); }));
}

TEST(CreationRun, BuildsAtTheWorkPathAndMovesIntoPlaceLast) {
  testing_support::TempDir dir;
  const std::string target = dir.file("Database/Lodestar.db3");
  const std::u16string target16 = platform::Utf8ToUtf16(target);
  const std::string work = platform::Utf16ToUtf8(updldb::WorkPathFor(target16));
  updldb::JobList jobs = updldb::MakeCreationJobs(target16);
  ASSERT_EQ(9u, jobs.size());  // create, seven upgrades (the last adds the indexes), install
  // The cast reaches the creation job's pause setter through the list's base pointer.
  dynamic_cast<DbCreateNew&>(*jobs.front()).set_statement_pause(std::chrono::milliseconds(0));

  // A run that stops before its last job (a crash, a cancel) leaves no file
  // at the target, so the next run starts again from nothing.
  updldb::RunJobs(updldb::JobList(jobs.begin(), jobs.end() - 1));
  EXPECT_FALSE(fs::exists(target));
  // The work file already holds a finished version-8 database; only the move into place is
  // missing.
  EXPECT_EQ(8, UserVersion(work));

  // A fresh list discards the leftover work file, builds it again, and then installs it.
  updldb::JobList again = updldb::MakeCreationJobs(target16);
  dynamic_cast<DbCreateNew&>(*again.front()).set_statement_pause(std::chrono::milliseconds(0));
  updldb::RunJobs(again);
  EXPECT_TRUE(fs::exists(target));
  // The move leaves nothing at the work path.
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(8, UserVersion(target));
  EXPECT_EQ("t_device\n", Query(Open(target).get(), "SELECT name FROM sqlite_master WHERE name = 't_device'"));
}

TEST(CreationRun, InstallNeverReplacesAnExistingDatabase) {
  testing_support::TempDir dir;
  const std::string target = dir.file("Lodestar.db3");
  const std::string work = dir.file("work.db3");
  // Plain-text files are enough, because the install refuses on the target's existence alone.
  std::ofstream(target) << "existing";
  std::ofstream(work) << "new";
  DbInstallNew install(platform::Utf8ToUtf16(work), platform::Utf8ToUtf16(target));
  EXPECT_EQ(updldb::kInstallTargetExists, ThrownCode([&] { install.Execute(); }));
  std::string content;
  std::getline(std::ifstream(target), content);
  EXPECT_EQ("existing", content);
  // Undo removes the work file but keeps the target that was already there.
  install.Undo();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
