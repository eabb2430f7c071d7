// The preparation of a run: what the updater finds at a database path (the
// stored schema version, or that the file is missing or unreadable), whether
// a database it is about to change is whole, the backup path of the run, and
// the default database path of the data folder.
// Stateless; thread-safe apart from reading the environment.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

namespace updldb {

enum class PrepareResult {
  kNewest = 1,       // stored version 8 with all its indexes, or above: nothing to do
  kFileMissing = 2,  // no file: a creation run
  kNeedsUpdate = 3,  // stored version below 8 (negative ones included), or 8 without
                     // the indexes version 8 gained later
  kReadError = 4,    // the file is there but cannot be opened or read
};

struct PrepareInfo {
  PrepareResult result = PrepareResult::kFileMissing;
  std::u16string database_path;
  std::u16string backup_path;  // MakeBackupPath of the path and the start time
  int user_version = -1;       // -1 when the file is missing or unreadable
};

// Looks at `database_path` at the start time `now`. Reads the file only; it
// creates nothing and never changes the file (its connection is closed
// again before returning).
PrepareInfo Prepare(const std::u16string& database_path, std::time_t now);

enum class DamageCheckResult {
  kWhole,       // quick_check found nothing wrong
  kDamaged,     // the file is damaged; the finding says what was found
  kCancelled,   // the abort request came first
  kUnreadable,  // the file could not be read for another reason (missing, locked
                // past the busy time-out); the finding has SQLite's words
};

struct DamageCheck {
  DamageCheckResult result = DamageCheckResult::kWhole;
  std::string finding;  // UTF-8; empty when whole or cancelled
};

// Looks through the database at `database_path` with SQLite's
// "PRAGMA quick_check": every page of every table and index, so it costs a
// read of the whole file. Damaged is any result but "ok" (the finding is the
// first thing it names) and a file SQLite finds malformed or not a database.
// Read-only: a database in WAL mode is read with the committed pages its
// -wal holds, and the -wal stays as it is (no checkpoint at the close).
// `abort` (may be null) stops the look within a moment when it is set.
DamageCheck CheckForDamage(const std::u16string& database_path, const std::atomic<bool>* abort);

// The Documents folder: $XDG_DOCUMENTS_DIR when it is an absolute path,
// else $HOME/Documents when HOME is set; created when missing. Empty when
// neither is set or the folder cannot be made.
std::u16string DocumentsFolder();

// <Documents>/Korvex Corp/HttpLodesSys/Database/Lodestar.db3, or empty when
// DocumentsFolder() is empty.
std::u16string DefaultDatabasePath();

}  // namespace updldb
