// DbCreateNew: the job that creates a database where none exists. It runs
// the base script (the version-0 tables) whole and the first master script
// statement by statement in one transaction, and stores version 8, so that
// the upgrade steps that follow it in the same run lead the new file through
// the same versions as an old one. Its Undo deletes the file it created.
//
// Because the stored version says 8 before the steps have run, a creation
// run works on a work path beside the target (see db_install_new.h) and the
// finished file is moved into place last.
//
// Thread-safety: as DbBase.
#pragma once

#include <chrono>
#include <string>

#include "UpdateLdDb/jobs/db_base.h"

class DbCreateNew : public DbBase {
 public:
  // All scripts UTF-8. `base_script` runs whole, `master_script` statement
  // by statement, `check_script` judges the result in Verify.
  DbCreateNew(std::u16string database_path, std::string base_script, std::string master_script,
              std::string check_script);

  // Makes the database folder, opens (creating) the file and, in one
  // transaction: the base script (10004), a pause, the master script
  // (10002 when empty, 10003 for a failed statement) with a pause after each
  // statement, version 8 (1204), COMMIT (1201). 10000: the folder cannot be
  // made; 10001: the file cannot be opened. Cancellation points: after the
  // base script and after each master statement (ldx::CancelException).
  void Execute() override;

  // Runs the check script (10010 to 10014) and requires stored version 8
  // (10015); then progress 100.
  void Verify() override;

  // Deletes the database file if this job created it; a file that was there
  // before Execute is never deleted. Failures are ignored.
  void Undo() noexcept override;

  // The pause after the base script and after each master statement, 20 ms
  // unless set. It keeps the progress visible; tests set 0.
  void set_statement_pause(std::chrono::milliseconds pause) { statement_pause_ = pause; }

  // When set, a file already at the database path is deleted before the
  // job opens it, and counts as created by this job. Only for a path that
  // belongs to the updater alone (a work path). Off unless set.
  void set_discard_existing_file(bool discard) { discard_existing_file_ = discard; }

 private:
  void Pause() const;

  std::string base_script_;
  std::chrono::milliseconds statement_pause_{20};
  bool discard_existing_file_ = false;
  bool created_file_ = false;
};
