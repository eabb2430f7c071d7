/*
 * Runs one upgrade step. Execute opens the file and runs the step's script statement by statement
 * in one transaction, updating progress and checking for cancel after each. It then stores the
 * target version and commits. Verify runs the check script. Error codes are the step's base plus a
 * fixed offset.
 */
#include "UpdateLdDb/jobs/db_update.h"

#include "UpdateLdDb/jobs/script_runner.h"
#include "UpdateLdDb/jobs/scripts.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"

DbUpdateStep::DbUpdateStep(std::u16string database_path, std::string script,
                           std::string check_script, int target_version, updldb::StepCodes codes)
    : DbBase(std::move(database_path), std::move(script), std::move(check_script)),
      target_version_(target_version),
      codes_(codes) {}

void DbUpdateStep::Execute() {
  ldx::Database::Handle handle(database_path().c_str());
  if (!handle) throw ldx::Exception(codes_.execute_base + updldb::kOpenFailedOffset, 0);
  sqlite3* db = handle.get();

  ldx::Database::Transaction transaction(db);
  if (script().empty()) throw ldx::Exception(codes_.execute_base + updldb::kScriptEmptyOffset, 0);
  updldb::detail::ExecStatements(
      db, updldb::detail::SplitStatements(script()),
      codes_.execute_base + updldb::kStatementFailedOffset,
      [this](std::size_t done, std::size_t total) {
        set_progress(static_cast<double>(done) * 100.0 / static_cast<double>(total));
        ThrowIfCancelled();
      });

  ldx::Database::SetUserVersion(db, target_version_);
  transaction.Commit();
}

void DbUpdateStep::Verify() {
  updldb::detail::RunCheck(database_path(), check_script(), codes_.verify_base);
  set_progress(100.0);
}

// Tells whether the version-8 index check passes on an already open connection, using the step's
// verify base code; the script's load result is discarded.
bool DbIndexes08::Present(sqlite3* db) {
  std::string check;
  (void)updldb::LoadScript(updldb::kScriptCheckIndexesV8, &check);
  return updldb::detail::CheckPasses(db, check, updldb::kStepIndexes08Codes.verify_base);
}
