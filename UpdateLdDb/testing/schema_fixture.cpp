/*
 * Builds test databases in two ways. Version 8 comes from running the updater's own creation job
 * list. Version 0 comes from executing the base-table and master scripts directly on one handle,
 * inside one transaction, then stamping user version 0 before the commit.
 */
#include "UpdateLdDb/testing/schema_fixture.h"

#include <chrono>
#include <memory>

#include "UpdateLdDb/jobs/db_create_new.h"
#include "UpdateLdDb/jobs/error_codes.h"
#include "UpdateLdDb/jobs/job_list.h"
#include "UpdateLdDb/jobs/scripts.h"
#include "UpdateLdDb/jobs/script_runner.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace testing_support {

void CreateVersion8Database(const std::string& path) {
  const updldb::JobList jobs = updldb::MakeCreationJobs(platform::Utf8ToUtf16(path));
  // Only the front job is checked; if it is not a DbCreateNew, the list still runs, just with its
  // normal pause between statements.
  if (auto create = std::dynamic_pointer_cast<DbCreateNew>(jobs.front())) {
    create->set_statement_pause(std::chrono::milliseconds(0));
  }
  updldb::RunJobs(jobs);
}

void CreateVersion0Database(const std::string& path) {
  std::string base;
  std::string master;
  // Both scripts are loaded before the database is opened, so a missing script throws before any
  // handle to `path` exists.
  if (!updldb::LoadScript(updldb::kScriptBaseTables, &base) ||
      !updldb::LoadScript(updldb::kScriptMasterV3, &master)) {
    throw ldx::Exception(updldb::kCreateMasterScriptEmpty, 0);
  }
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  if (!handle) throw ldx::Exception(updldb::kCreateOpenFailed, 0);
  ldx::Database::Transaction transaction(handle.get());
  updldb::detail::ExecScript(handle.get(), base, updldb::kCreateBaseScriptFailed);
  updldb::detail::ExecScript(handle.get(), master, updldb::kCreateMasterStatementFailed);
  ldx::Database::SetUserVersion(handle.get(), 0);
  transaction.Commit();
}

}  // namespace testing_support
