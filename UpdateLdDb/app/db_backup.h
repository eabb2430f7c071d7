// DbBackup: the job that copies an existing database into a time-stamped
// backup folder before the upgrade steps change it, and proves the copy
// identical by the MD5 digests of both files. The run puts the copy back
// over the database when a later job fails or is cancelled.
//
// The copy is written in a hidden staged folder beside the time-stamp
// folders (platform::StagedFolder, ".<stamp>.partial-XXXXXX" in Backup/),
// and takes the time-stamp name only once Verify has proved it equal and it
// is on disk: whatever ends the run first (a kill, a closed terminal, a
// power cut) leaves no copy cut short where backups are looked for, only a
// hidden folder, which the updater's next run removes (RemoveAbandonedBackups).
//
// The time-stamp folder is never reused: one that exists already fails the
// job, and the move into place never replaces anything. So the file at the
// backup path can only be the copy this job wrote. The restore still trusts
// nothing but that copy: it moves the file back only while it is the same
// file (device and inode, which the move into place keeps) with the same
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
#include <memory>
#include <optional>
#include <string>

#include "UpdateLdDb/jobs/db_base.h"
#include "platform/staged_folder.h"

namespace updldb {

// The backup path of `database_path` for a run started at `start_time`:
// <database folder>/Backup/<YYYYmmddHHMMSS>/<database file name>, the time
// in local time. When that time-stamp folder exists already, the next second
// is tried, until one does not.
std::u16string MakeBackupPath(const std::u16string& database_path, std::time_t start_time);

// Removes from the backup folder of `database_path` (<database folder>/Backup,
// or where it links to) the staged copies whose run has ended (killed
// mid-copy); those of a running one stay, and so does every hidden folder
// not named as this job stages its copies (".<YYYYmmddHHMMSS>.partial-XXXXXX").
void RemoveAbandonedBackups(const std::u16string& database_path);

}  // namespace updldb

class DbBackup : public DbBase {
 public:
  DbBackup(std::u16string database_path, std::u16string backup_path);

  // Checkpoints the database (20002, sub-code SQLite's result) and copies the
  // database into a staged folder of its own for the time-stamp folder
  // (20000 when that folder exists already or the staged one cannot be
  // made). The progress goes from 0 to 90 with the bytes copied (a file of
  // 0 bytes leaves it at 0). A failed copy throws 20001 with errno as
  // sub-code, a cancel ldx::CancelException; either way the copy is removed
  // with its staged folder (the Backup folder stays).
  void Execute() override;

  // Compares the digests of database (20010) and copy (20011); differing
  // digests give 20012. Then flushes the copy to disk and moves its folder
  // into place as the time-stamp folder (20001 with errno as sub-code,
  // EEXIST when that folder has appeared meanwhile). Progress 95 after the
  // first digest, 100 at the end. On failure the copy is removed with its
  // staged folder.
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

  // Where the verified copy lies: the time-stamp folder and the database's
  // file name. Nothing is there before Verify has succeeded.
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
  // The copy in the staged folder. REQUIRES: staged_.
  std::string StagedCopyPath() const;
  void RemoveCopy() noexcept;

  std::u16string backup_path_;
  // The folder the copy is written in until Verify moves it into place;
  // null before Execute and once placed (the folder then stays).
  std::unique_ptr<platform::StagedFolder> staged_;
  bool placed_ = false;       // the time-stamp folder is this job's, moved into place
  std::optional<Copy> copy_;  // this job wrote the copy, staged or placed
};
