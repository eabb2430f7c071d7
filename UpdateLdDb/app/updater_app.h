// The start-up of UpdateLdDb: from its command line to its exit code. It
// allows one running copy, decides whether there is anything to do, asks or
// informs where the command line named a file, refuses to run while the
// server host runs, looks through a database it is about to back up and
// change for damage (a damaged one is named with its backups and left as it
// is, the run failed), and then runs the jobs through the run controller.
//
// Command line: empty (the default database of the data folder) or the path
// of a database file, double quotes at its ends removed; a relative path is
// taken from the current folder. Exit codes: see error_codes.h.
//
// Thread-safety: one call at a time per process (it holds the updater's
// lock file while it runs).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "UpdateLdDb/app/presentation.h"
#include "UpdateLdDb/app/run_controller.h"

namespace updldb {

// What the program does and how it is called, for "--help" and "-h", with
// the default database's path as the environment gives it.
std::string UsageText();

// True when `args` ask for the usage text alone: a database file of either
// name is named as "./--help".
bool AsksForUsage(const std::vector<std::string>& args);

// `args` are the command-line arguments after the program name; more than
// one is refused. `abort` (may be null) is the Abort request.
// Never throws: a failure of the runtime folder is a refusal.
int RunUpdater(const std::vector<std::string>& args, Presentation& ui,
               const std::atomic<bool>* abort, const RunOptions& options = {});

// Makes SIGINT, SIGTERM and SIGHUP set `*abort` (and do nothing else), but
// for one the program was started with ignored, which stays ignored.
// REQUIRES: `abort` lives until the process ends; it is lock-free.
void InstallAbortSignals(std::atomic<bool>* abort);

}  // namespace updldb
