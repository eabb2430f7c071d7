// DbInstallNew: the last job of a creation run. The creation job and the
// upgrade steps build the new database at a work path beside the target;
// this job moves the finished file into place. Until then the target does
// not exist, so a run that stops anywhere (a failure, a cancel, a crash or
// a power loss) never leaves a file at the target whose stored version
// claims tables it does not hold; the next run finds no database and starts
// again, discarding the work file.
//
// Thread-safety: as DbBase.
#pragma once

#include <string>

#include "UpdateLdDb/jobs/db_base.h"

namespace updldb {

// The work path of a new database at `target`: the target with ".creating"
// appended, in the same folder (so that the move is a rename).
std::u16string WorkPathFor(const std::u16string& target);

}  // namespace updldb

class DbInstallNew : public DbBase {
 public:
  // database_path() is the target.
  DbInstallNew(std::u16string work_path, std::u16string target_path);

  // Moves the work file to the target without replacing anything there:
  // 10021 when a file already exists at the target, 10020 (sub-code: the
  // system error) when the move fails. Progress 100 afterwards.
  void Execute() override;

  // Requires stored version 8 at the target: 10030 cannot open, 10031 other
  // version, 1205 unreadable. Progress 100.
  void Verify() override;

  // Deletes the work file, if it is still there. Never touches the target.
  void Undo() noexcept override;

  const std::u16string& work_path() const { return work_path_; }

 private:
  std::u16string work_path_;
};
