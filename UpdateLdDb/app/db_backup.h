// DbBackup: the job that copies an existing database into a time-stamped
// backup folder before the upgrade steps change it, and proves the copy
// identical by the MD5 digests of both files. The run puts the copy back
// over the database when a later job fails or is cancelled.
//
// Each run makes its time-stamp folder itself (mode 0700; an existing folder
// is never reused), so the file at the backup path can only be the copy this
// job wrote. The restore still trusts nothing but that copy: it moves the
// file back only while it is the same file (device and inode) with the same
// digest as this job recorded when it verified it.
//
// The copy is taken after a checkpoint ("PRAGMA wal_checkpoint(TRUNCATE)"),
// so that a database the server host left in WAL mode has all its committed
// data in the main file, which is the one copied.
//
// Thread-safety: as DbBase (Execute and Verify on one worker thread, Cancel
// and progress() from any thread).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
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
  // time-stamp folder anew (20000, also when it exists already) and copies
  // the database to the backup path. The progress goes from 0 to 90 with the
  // bytes copied (a file of 0 bytes leaves it at 0). A failed copy throws
  // 20001 with errno as sub-code, a cancel ldx::CancelException; either way
  // a copy this job made is removed with its time-stamp folder (the Backup
  // folder stays).
  void Execute() override;

  // Compares the digests of database (20010) and copy (20011); differing
  // digests give 20012. Progress 95 after the first digest, 100 at the end.
  // On failure the copy and its time-stamp folder are removed.
  void Verify() override;

  enum class PutBackResult {
    kNoCopy,    // no verified copy: the run never changed the database
    kRestored,  // the copy replaced the database; its folder is gone
    kRefused,   // the file at the backup path is not the verified copy, or
                // the move failed: the database is left as it is
  };
  // Moves the copy this job verified over the database with one rename,
  // deletes journal files left beside the database, and removes the empty
  // time-stamp folder. REQUIRES: no job runs and every connection of the
  // run is closed.
  PutBackResult PutBack() noexcept;

  // The MD5 digest of the file at `path` as 32 lower-case hex digits, or an
  // empty string when it cannot be read.
  static std::string GetMD5(const std::u16string& path);

  const std::u16string& backup_path() const { return backup_path_; }

 private:
  // The copy this job wrote: which file it is, and its digest once Verify
  // has proved it equal to the database.
  struct Copy {
    dev_t device = 0;
    ino_t inode = 0;
    std::string digest;  // empty until verified
  };

  void Checkpoint() const;
  void RemoveCopy() noexcept;

  std::u16string backup_path_;
  bool folder_made_ = false;  // this job made the time-stamp folder
  std::optional<Copy> copy_;  // this job wrote the file at backup_path_
};
