// Error codes of the backup job and the exit codes of the updater program.
// The codes of the other jobs are in UpdateLdDb/jobs/error_codes.h.
#pragma once

namespace updldb {

// DbBackup::Execute.
// The time-stamp folder exists already, or the folder the copy is staged in
// cannot be made.
inline constexpr int kBackupFolderFailed = 20000;
// The copy cannot be written, or (in Verify) put on disk and moved into
// place; sub-code: the system error (errno).
inline constexpr int kBackupCopyFailed = 20001;
// The database could not be checkpointed before the copy, so a copy of the
// main file alone would miss committed data; sub-code: SQLite's result code
// (SQLITE_BUSY when another connection keeps it from completing).
inline constexpr int kBackupCheckpointFailed = 20002;

// DbBackup::Verify. The copy and its time-stamp folder are removed.
inline constexpr int kBackupDatabaseDigestFailed = 20010;  // no digest of the database
inline constexpr int kBackupCopyDigestFailed = 20011;      // no digest of the copy
inline constexpr int kBackupDigestMismatch = 20012;

// A job ended by an exception outside the ldx::Exception family (a library
// error, no memory): reported as a failure with this code.
inline constexpr int kJobUnexpectedError = 0;

// Exit codes of UpdateLdDb, read by the manager as signed 8-bit numbers.
inline constexpr int kExitUpToDate = 0;   // nothing to do, or every job finished
inline constexpr int kExitCancelled = 2;  // the user aborted the run
inline constexpr int kExitFailed = 3;     // a job failed and was not retried, or the restore failed
inline constexpr int kExitAlreadyRunning = -1;
inline constexpr int kExitRefused =
    -2;  // server host running, file missing or unreadable, answer No

}  // namespace updldb
