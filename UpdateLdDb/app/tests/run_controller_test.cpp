/*
 * Tests RunController on a real database under Database/ in a temporary folder, driven the way the
 * program drives it: Prepare chooses the paths, BuildJobs makes the job list, and Run executes it.
 * A ScriptedPresentation logs each status, warning and question, and answers retry questions from
 * a list. Callbacks on it can change the database or raise the shared abort flag partway through a
 * run. The tests cover creation, upgrades from several versions, failed steps with restore and
 * retry, aborts, negative stored versions, and two DbBase jobs that make the restore impossible or
 * unsafe.
 */
#include "UpdateLdDb/app/run_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/prepare.h"
#include "UpdateLdDb/app/tests/updater_test_support.h"
#include "UpdateLdDb/jobs/db_update.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using updldb_test::ReadFile;
using updldb_test::ScriptedPresentation;

namespace {

constexpr char kCreating[] = "status: データベースを作成しています。";
constexpr char kBackingUp[] = "status: データベースをバックアップしています。";
constexpr char kUpdating[] = "status: データベースを更新しています。";
constexpr char kCancelledWarning[] = "warn: データベースの更新を中止しました。";

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The check passes only when the line starts with the text, because rfind with position 0 can
// match only at the start.
bool Logged(const ScriptedPresentation& ui, const std::string& start) {
  for (const std::string& line : ui.log) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

class RunControllerTest : public ::testing::Test {
 protected:
  // With zero pauses, runs do not wait between jobs or between creation statements. Tests that
  // need an abort to land inside a pause set a longer pause themselves.
  RunControllerTest() {
    options_.job_pause = std::chrono::milliseconds(0);
    options_.creation_statement_pause = std::chrono::milliseconds(0);
  }

  // Prepare uses the current time, which fixes the time-stamp backup path before any job exists.
  // The controller watches abort_ as its cancel flag, and the exit code of Run is returned.
  int Run(ScriptedPresentation& ui) {
    updldb::PrepareInfo info = updldb::Prepare(W(db_), std::time(nullptr));
    updldb::JobList jobs = updldb::BuildJobs(info, options_);
    updldb::RunController controller(info, jobs, ui, &abort_, options_);
    return controller.Run();
  }

  // A version-7 database whose step to version 8 fails at its second
  // statement (the table it renames to exists already): code 30122.
  void MakeFailingVersion7Database() {
    updldb_test::MakeDatabase(db_, 7);
    updldb_test::ExecSql(db_, "CREATE TABLE t_finch_setting(x);");
  }

  // db_'s initializer calls dir_.file, so dir_ must stay declared before db_, or it would be used
  // before it is built.
  testing_support::TempDir dir_;
  std::string db_ = dir_.file("Database/Lodestar.db3");
  std::atomic<bool> abort_{false};
  updldb::RunOptions options_;
};

TEST_F(RunControllerTest, CreationRunBuildsTheDatabaseAndMovesItIntoPlace) {
  ScriptedPresentation ui;
  EXPECT_EQ(Run(ui), updldb::kExitUpToDate);
  // A creation run logs the creating status once, then one updating status per step, numbered
  // (1/7) to (7/7).
  std::vector<std::string> expected = {kCreating};
  for (int i = 1; i <= 7; ++i)
    expected.push_back(std::string(kUpdating) + "(" + std::to_string(i) + "/7)");
  EXPECT_EQ(ui.log, expected);  // the creating text once, no message, no question
  EXPECT_EQ(updldb_test::StoredVersion(db_), 8);
  EXPECT_FALSE(fs::exists(db_ + ".creating"));
  // A creation run has nothing to back up, so it never makes the Backup folder.
  EXPECT_FALSE(fs::exists(dir_.file("Database/Backup")));
  ASSERT_FALSE(ui.progress.empty());
  EXPECT_EQ(ui.progress.back(), 100);
}

TEST_F(RunControllerTest, UpgradeRunsBackUpThenTakeTheStepsTheVersionNeeds) {
  // This is the expected log for an upgrade: the backing-up status first, then "(i/count)" after
  // the updating status for each step.
  auto steps = [](int count) {
    std::vector<std::string> statuses = {kBackingUp};
    for (int i = 1; i <= count; ++i) {
      statuses.push_back(std::string(kUpdating) + "(" + std::to_string(i) + "/" +
                         std::to_string(count) + ")");
    }
    return statuses;
  };
  const struct {
    int version;
    const char* edit;  // SQL run on the database first
    std::vector<std::string> statuses;
  } cases[] = {
      {8, "DROP INDEX idx_kesb_log_device_id_id; DROP INDEX idx_kesb_log_device_id_utc;",
       {kBackingUp, kUpdating}},
      {8, "DROP INDEX idx_kesb_log_device_id_utc;", {kBackingUp, kUpdating}},
      {8, "DROP INDEX idx_recdata_index_device_id_last_time;", {kBackingUp, kUpdating}},
      {7, "", steps(2)},
      {5, "", steps(4)},
      {0, "", steps(7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " " + c.edit);
    fs::remove_all(dir_.file("Database"));
    updldb_test::MakeDatabase(db_, c.version);
    // An empty edit skips the SQL, so the database is left exactly as MakeDatabase made it.
    if (*c.edit != 0) updldb_test::ExecSql(db_, c.edit);
    // The copy is taken after the edit, so the single backup must match the edited file, not the
    // freshly made one.
    const std::string old = ReadFile(db_);
    ScriptedPresentation ui;
    EXPECT_EQ(Run(ui), updldb::kExitUpToDate);
    EXPECT_EQ(ui.log, c.statuses);
    EXPECT_EQ(updldb_test::StoredVersion(db_), 8);
    {
      ldx::Database::Handle db(W(db_).c_str());
      // Present confirms that the indexes a case dropped were rebuilt by the run.
      EXPECT_TRUE(DbIndexes08::Present(db.get()));
    }
    const std::vector<std::string> backups = updldb_test::BackupFiles(db_);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadFile(backups[0]), old);
  }
}

TEST_F(RunControllerTest, FailedStepRestoresTheBackupBeforeAskingAndRetriesWithANewBackup) {
  MakeFailingVersion7Database();
  const std::string old = ReadFile(db_);
  ScriptedPresentation ui;
  // The first question is answered Retry and the second Cancel, so the run tries twice and then
  // ends as failed.
  ui.retry_answers = {true, false};
  int questions = 0;
  // This runs while each question is asked. By then the database must already equal the old file
  // and no backup file may be left, which shows the backup was moved back rather than copied.
  ui.on_retry_question = [&] {
    ++questions;
    EXPECT_EQ(ReadFile(db_), old) << "not restored before the question " << questions;
    EXPECT_TRUE(updldb_test::BackupFiles(db_).empty());
  };
  EXPECT_EQ(Run(ui), updldb::kExitFailed);
  const std::string question =
      "ask-retry: データベースの更新に失敗しました。\nerror : "
      "30122\n\n[再試行]ボタンをクリックしてください。"
      "再試行を繰り返しても改善しない場合は\n上記のエラーコードを弊社へお問い合わせください。";
  const std::string first = std::string(kUpdating) + "(1/2)";
  // Each attempt takes a new backup, and only the first of the two steps is logged before it
  // fails. The answer to each question is added to the logged question.
  EXPECT_EQ(ui.log, (std::vector<std::string>{kBackingUp, first, question + " -> retry",
                                              kBackingUp, first, question + " -> cancel"}));
  EXPECT_EQ(ReadFile(db_), old);
  EXPECT_EQ(updldb_test::StoredVersion(db_), 7);
  // The restore empties the Backup folder but keeps the folder itself.
  EXPECT_TRUE(fs::is_directory(dir_.file("Database/Backup")));
}

TEST_F(RunControllerTest, RetryAfterTheCauseIsGoneFinishesTheRun) {
  MakeFailingVersion7Database();
  const std::string old = ReadFile(db_);
  ScriptedPresentation ui;
  ui.retry_answers = {true};
  // Dropping the table that blocks the step while the question is asked lets the retried step
  // succeed.
  ui.on_retry_question = [&] { updldb_test::ExecSql(db_, "DROP TABLE t_finch_setting;"); };
  EXPECT_EQ(Run(ui), updldb::kExitUpToDate);
  EXPECT_EQ(updldb_test::StoredVersion(db_), 8);
  const std::vector<std::string> backups = updldb_test::BackupFiles(db_);
  ASSERT_EQ(backups.size(), 1u);
  // The second backup was taken of the database as it was at the Retry.
  EXPECT_NE(ReadFile(backups[0]), old);
}

TEST_F(RunControllerTest, AbortDuringCreationLeavesNoDatabase) {
  // A 20 ms pause after each statement keeps the creation running long enough for the abort to be
  // seen before it ends.
  options_.creation_statement_pause = std::chrono::milliseconds(20);
  ScriptedPresentation ui;
  // The first status is the creating one, so the abort is raised as soon as creation begins.
  ui.on_status = [&](const std::string&) { abort_ = true; };
  EXPECT_EQ(Run(ui), updldb::kExitCancelled);
  EXPECT_EQ(ui.log, (std::vector<std::string>{kCreating, kCancelledWarning}));
  EXPECT_FALSE(fs::exists(db_));
  // Neither the database nor the creation's working file next to it may remain after the abort.
  EXPECT_FALSE(fs::exists(db_ + ".creating"));
}

TEST_F(RunControllerTest, AbortDuringAStepPutsTheBackupBack) {
  updldb_test::MakeDatabase(db_, 5);
  const std::string old = ReadFile(db_);
  // The step's Execute ends within the pause; the abort lands in the pause,
  // where the run looks at the cancel flag before Verify.
  options_.job_pause = std::chrono::milliseconds(300);
  ScriptedPresentation ui;
  ui.on_status = [&](const std::string& status) {
    // The abort is raised when the second of the four steps reports its status.
    if (status.find("(2/4)") != std::string::npos) abort_ = true;
  };
  EXPECT_EQ(Run(ui), updldb::kExitCancelled);
  EXPECT_EQ(ui.log.back(), kCancelledWarning);
  // The database is byte for byte as it was before the run, and no backup file is left, so the
  // backup was moved back in place.
  EXPECT_EQ(ReadFile(db_), old);
  EXPECT_TRUE(updldb_test::BackupFiles(db_).empty());
  EXPECT_TRUE(fs::is_directory(dir_.file("Database/Backup")));
}

TEST_F(RunControllerTest, NegativeStoredVersionIsNeverRecreated) {
  // Our tables under a negative version: upgraded from version 0.
  updldb_test::MakeDatabase(db_, 0);
  // The file holds this program's tables but has a negative user_version. The run still backs it
  // up and upgrades it rather than creating a new database.
  updldb_test::ExecSql(db_, "PRAGMA user_version = -3;");
  {
    ScriptedPresentation ui;
    EXPECT_EQ(Run(ui), updldb::kExitUpToDate);
    EXPECT_EQ(ui.log.front(), kBackingUp);
    EXPECT_EQ(updldb_test::StoredVersion(db_), 8);
  }
  // A file of other tables under a negative version: the first step fails,
  // and the file is back as it was, not deleted.
  fs::remove_all(dir_.file("Database"));
  fs::create_directories(dir_.file("Database"));
  updldb_test::ExecSql(
      db_, "CREATE TABLE precious(v); INSERT INTO precious VALUES (42); PRAGMA user_version = -1;");
  const std::string old = ReadFile(db_);
  ScriptedPresentation ui;
  // The first step fails on tables that are not this program's, and the restore puts the file back
  // unchanged rather than deleting it.
  EXPECT_EQ(Run(ui), updldb::kExitFailed);
  EXPECT_EQ(ReadFile(db_), old);
}

// Stands in for a step after which the database path cannot take the backup
// back: it puts a non-empty folder where the database was, then fails.
class BlockRestoreJob : public DbBase {
 public:
  // DbBase gets the UTF-16 path, and path_ keeps the UTF-8 path for std::filesystem.
  explicit BlockRestoreJob(const std::string& path) : DbBase(W(path)), path_(path) {}
  void Execute() override {
    // A folder that is not empty now sits at the database path, so moving the backup onto it
    // cannot succeed. The exception then reports the step as failed.
    fs::remove(path_);
    fs::create_directories(path_ + "/inside");
    throw ldx::Exception(30122, 0);
  }
  void Verify() override {}

 private:
  std::string path_;
};

TEST_F(RunControllerTest, FailedRestoreKeepsTheBackupAndEndsAsFailed) {
  updldb_test::MakeDatabase(db_, 7);
  const std::string old = ReadFile(db_);
  updldb::PrepareInfo info = updldb::Prepare(W(db_), std::time(nullptr));
  // The list is built by hand: the real backup job first, then the job that fails.
  updldb::JobList jobs = {std::make_shared<DbBackup>(info.database_path, info.backup_path),
                          std::make_shared<BlockRestoreJob>(db_)};
  ScriptedPresentation ui;
  // A Retry answer is offered, but the check below shows no question is ever asked, because a
  // failed restore ends the run straight away.
  ui.retry_answers = {true};
  updldb::RunController controller(info, jobs, ui, &abort_, options_);
  EXPECT_EQ(controller.Run(), updldb::kExitFailed);
  EXPECT_FALSE(Logged(ui, "ask-retry: "));
  // The final warning names the backup path, and the backup stays there unchanged for the
  // operator.
  EXPECT_EQ(ui.log.back(),
            "warn: バックアップからデータベースを復元できませんでした。\nバックアップファイル:\n" +
                platform::Utf16ToUtf8(info.backup_path));
  EXPECT_EQ(ReadFile(platform::Utf16ToUtf8(info.backup_path)), old);
}

// Stands in for a step during which something else is put at the backup
// path; it changes the database, then fails.
class PlantAtBackupJob : public DbBase {
 public:
  PlantAtBackupJob(const std::string& path, const std::string& backup)
      : DbBase(W(path)), path_(path), backup_(backup) {}
  void Execute() override {
    updldb_test::ExecSql(path_, "CREATE TABLE step_ran(x);");
    // Writing to ".new" and renaming it puts a different file at the backup path in one step,
    // replacing the verified copy.
    std::ofstream(backup_ + ".new", std::ios::binary) << "planted over the backup";
    fs::rename(backup_ + ".new", backup_);
    throw ldx::Exception(30122, 0);
  }
  void Verify() override {}

 private:
  std::string path_;
  std::string backup_;
};

TEST_F(RunControllerTest, RestoreNeverMovesAFileThatIsNotTheVerifiedBackup) {
  updldb_test::MakeDatabase(db_, 7);
  updldb::PrepareInfo info = updldb::Prepare(W(db_), std::time(nullptr));
  const std::string backup = platform::Utf16ToUtf8(info.backup_path);
  updldb::JobList jobs = {std::make_shared<DbBackup>(info.database_path, info.backup_path),
                          std::make_shared<PlantAtBackupJob>(db_, backup)};
  ScriptedPresentation ui;
  ui.retry_answers = {true};
  updldb::RunController controller(info, jobs, ui, &abort_, options_);
  EXPECT_EQ(controller.Run(), updldb::kExitFailed);
  EXPECT_FALSE(Logged(ui, "ask-retry: "));
  EXPECT_TRUE(Logged(ui, "warn: バックアップからデータベースを復元できませんでした。"));
  EXPECT_EQ(updldb_test::StoredVersion(db_), 7);  // still the database, not the planted file
  // The refused restore leaves the planted file where it is instead of moving it onto the
  // database.
  EXPECT_EQ(ReadFile(backup), "planted over the backup");
}

}  // namespace
