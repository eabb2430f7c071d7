// Helpers of the updater's tests: databases at a given schema version made
// by the real jobs, file contents, a scripted presentation, and running the
// real program as a process.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "UpdateLdDb/app/presentation.h"

namespace updldb_test {

// A database at `path` (UTF-8) with stored version `version` (0, 3 to 8),
// made by the base script and the real upgrade steps. Makes the folder.
void MakeDatabase(const std::string& path, int version);

// Runs `sql` on the database at `path`; fails the test on error.
void ExecSql(const std::string& path, const std::string& sql);

// The stored schema version of `path`.
int StoredVersion(const std::string& path);

// A version-8 database at `path` in which the updater finds work: one of the
// indexes version 8 gained later is missing. t_recdata holds rows enough for
// several leaf pages, so that a test can damage one of them.
void MakeDatabaseWithWork(const std::string& path);

// The pages of the table or index `tree` of the database at `path` that
// SQLite's dbstat calls `type` ("leaf", "internal"), in the order of the
// b-tree.
std::vector<int64_t> TreePages(const std::string& path, const std::string& tree,
                               const std::string& type);

// Writes page `from` of the database file at `path` over its page `to`, or
// zeros when `from` is 0: damage that opening the file and reading its
// schema do not meet, but that SQLite's quick_check names.
void OverwritePage(const std::string& path, int64_t from, int64_t to);

// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The names in the folder `folder`, hidden ones too, sorted; none when it is
// missing.
std::vector<std::string> Entries(const std::string& folder);

// The one backup file under <database folder>/Backup/*/Lodestar.db3 (or
// all of them), sorted.
std::vector<std::string> BackupFiles(const std::string& database_path);

// Records every call as one line ("status: ...", "warn: ...", "ask-retry:
// ... -> retry") and answers from scripted queues; with the queue empty a
// question answers No or Cancel. `on_status` runs after a status is
// recorded (to abort or change files at a chosen moment).
class ScriptedPresentation : public updldb::Presentation {
 public:
  void Status(const std::u16string& text) override;
  void Progress(int percent) override;
  void Warn(const std::u16string& text) override;
  void Inform(const std::u16string& text) override;
  bool AskYesNo(const std::u16string& text) override;
  bool AskRetryCancel(const std::u16string& text) override;

  std::vector<std::string> log;  // one line per call but Progress
  std::vector<int> progress;     // every Progress value
  std::deque<bool> yes_no_answers;
  std::deque<bool> retry_answers;
  std::function<void(const std::string& status)> on_status;
  std::function<void()> on_retry_question;  // before the answer is taken
};

struct ProgramResult {
  int exit_code = 0;  // signed 8-bit; -1000 when it ended by a signal
  std::string out;
  std::string err;
};

// Runs UpdateLdDb with `args`, standard input /dev/null, standard output
// and error captured, in the current environment and in `folder` (empty:
// ours); waits for its end.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& folder = {});

// The program under test.
std::string ProgramPath();

}  // namespace updldb_test
