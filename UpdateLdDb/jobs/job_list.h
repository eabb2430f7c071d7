// The job lists of the updater, with their built-in scripts, and a plain
// runner that drives a list on the calling thread. A user interface builds
// the same lists, gives each job its status text and runs them on a worker
// thread of its own (calling Cancel from its thread).
//
// Thread-safety: the functions share nothing; a list belongs to its caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UpdateLdDb/jobs/db_base.h"

namespace updldb {

using JobList = std::vector<std::shared_ptr<DbBase>>;

// The jobs that create a database at `target` (which must not exist): a
// DbCreateNew at the work path (discarding a work file left by an earlier
// run), the six upgrade steps on the work path, and a DbInstallNew that
// moves the finished file to `target`. The stored version of the work file
// goes 8, 3, 4, 5, 6, 7, 8, as in an upgraded database.
JobList MakeCreationJobs(const std::u16string& target);

// The upgrade steps that a database at `path` with stored version
// `stored_version` still needs, in order: the step from 0 to 3 when the
// version is at most 2, then each further step whose source version is at
// or above the stored one. Empty at version 8 or above. A negative version
// is upgraded as version 0.
JobList MakeUpgradeJobs(const std::u16string& path, int stored_version);

// Runs every job in turn: Execute, then Verify; after an ldx::Exception of
// either (CancelException included), the job's Undo, and the exception
// passes on. Jobs after a failed one do not run.
void RunJobs(const JobList& jobs);

}  // namespace updldb
