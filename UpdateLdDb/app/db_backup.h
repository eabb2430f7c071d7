// DbBackup: the job that copies an existing database into a time-stamped
// backup folder before the upgrade steps change it, and proves the copy
// identical by the MD5 digests of both files. The run puts the copy back
// over the database when a later job fails or is cancelled.
//
// The copy is taken after a checkpoint ("PRAGMA wal_checkpoint(TRUNCATE)"),
// so that a database the server host left in WAL mode has all its committed
// data in the main file, which is the one copied.
//
// Thread-safety: as DbBase (Execute and Verify on one worker thread, Cancel
// and progress() from any thread).
#pragma once

#include <ctime>
#include <string>

#include "UpdateLdDb/jobs/db_base.h"

namespace updldb {

// The backup path of `database_path` for a run started at `start_time`:
// <database folder>/Backup/<YYYYmmddHHMMSS>/<database file name>, the time
// in local time. When that time-stamp folder exists already, the next second
// is tried, until one does not.
std::u16string MakeBackupPath(const std::u16string& database_path, std::time_t start_time);

}  // namespace updldb

class DbBackup : public DbBase {
 public:
  DbBackup(std::u16string database_path, std::u16string backup_path);

  // Checkpoints the database (20002, sub-code SQLite's result), makes the
  // time-stamp folder (20000) and copies the database to the backup path,
  // never over an existing file. The progress goes from 0 to 90 with the
  // bytes copied (a file of 0 bytes leaves it at 0). A failed copy throws
  // 20001 with errno as sub-code, a cancel ldx::CancelException; either way
  // a copy this job made is removed with its time-stamp folder (the Backup
  // folder stays).
  void Execute() override;

  // Compares the digests of database (20010) and copy (20011); differing
  // digests give 20012. Progress 95 after the first digest, 100 at the end.
  // On failure the copy and its time-stamp folder are removed.
  void Verify() override;

  const std::u16string& backup_path() const { return backup_path_; }

 private:
  void Checkpoint() const;
  void RemoveCopy() const noexcept;

  std::u16string backup_path_;
};
