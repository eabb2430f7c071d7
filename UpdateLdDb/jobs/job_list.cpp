/*
 * Builds the updater's job lists from the built-in scripts and runs them in order. Both the
 * creation and the upgrade lists get their upgrade steps from AppendSteps. Creation places those
 * steps, working on a work path, between a DbCreateNew and a DbInstallNew. RunJobs calls Execute
 * and then Verify on each job, and calls Undo only on the job that threw.
 */
#include "UpdateLdDb/jobs/job_list.h"

#include "UpdateLdDb/jobs/db_create_new.h"
#include "UpdateLdDb/jobs/db_install_new.h"
#include "UpdateLdDb/jobs/db_update.h"
#include "UpdateLdDb/jobs/scripts.h"
#include "ldx/core/exception.h"

namespace updldb {
namespace {

std::string Script(int number) {
  // Every listed number is built in; an empty text would make the job fail
  // with its "script empty" code rather than run nothing.
  std::string text;
  (void)LoadScript(number, &text);
  return text;
}

template <class Step>
std::shared_ptr<DbBase> MakeStep(const std::u16string& path, int script, int check) {
  return std::make_shared<Step>(path, Script(script), Script(check));
}

// The tests cascade, since each one also holds for every lower version. Stored version 5 gets
// 5->6, 6->7, 7->8 and the indexes step. Version 8 gets only the indexes step, which can run there
// because it creates only the missing indexes.
void AppendSteps(JobList& jobs, const std::u16string& path, int stored_version) {
  if (stored_version <= 2) jobs.push_back(MakeStep<DbUpdate00to03>(path, kScriptMasterV3, kScriptCheckV3));
  if (stored_version <= 3) jobs.push_back(MakeStep<DbUpdate03to04>(path, kScriptMasterV4, kScriptCheckV4));
  if (stored_version <= 4) jobs.push_back(MakeStep<DbUpdate04to05>(path, kScriptMasterV5, kScriptCheckV5));
  if (stored_version <= 5) jobs.push_back(MakeStep<DbUpdate05to06>(path, kScriptMasterV6, kScriptCheckV6));
  if (stored_version <= 6) jobs.push_back(MakeStep<DbUpdate06to07>(path, kScriptUpgradeV7, kScriptCheckV7));
  if (stored_version <= 7) jobs.push_back(MakeStep<DbUpdate07to08>(path, kScriptUpgradeV8, kScriptCheckV8));
  if (stored_version <= 8) {
    jobs.push_back(MakeStep<DbIndexes08>(path, kScriptIndexesV8, kScriptCheckIndexesV8));
  }
}

}  // namespace

JobList MakeCreationJobs(const std::u16string& target) {
  const std::u16string work = WorkPathFor(target);
  auto create = std::make_shared<DbCreateNew>(work, Script(kScriptBaseTables),
                                              Script(kScriptCreateMaster), Script(kScriptCreateCheck));
  create->set_discard_existing_file(true);
  JobList jobs{create};
  // Version 0 brings in every step, so the new work file goes through the same upgrade path as an
  // old database.
  AppendSteps(jobs, work, 0);
  jobs.push_back(std::make_shared<DbInstallNew>(work, target));
  return jobs;
}

JobList MakeUpgradeJobs(const std::u16string& path, int stored_version) {
  JobList jobs;
  AppendSteps(jobs, path, stored_version);
  return jobs;
}

void RunJobs(const JobList& jobs) {
  for (const std::shared_ptr<DbBase>& job : jobs) {
    try {
      job->Execute();
      job->Verify();
    } catch (const ldx::Exception&) {
      job->Undo();
      throw;
    }
  }
}

}  // namespace updldb
