// The lowest layer over SQLite: a shared handle owning one connection, the
// transaction statements, a transaction guard, and a one-shot runner for a
// statement that returns no rows. Failures are thrown as the exceptions of
// exception.h with the message "SQL-<rc> : <sqlite message>".
//
// Thread-safety: nothing here locks. A connection is used by one thread at a
// time (the host lends each request a connection of its own). The cancel
// flag is written by another thread (a request's watchdog) and read here.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ldx {
namespace Database {

// A caller-owned flag that asks a running statement to stop. A null pointer
// means the call cannot be cancelled.
using CancelFlag = std::atomic<bool>;

// Binds the parameters of a prepared statement; may be empty.
using Binder = std::function<void(sqlite3_stmt*)>;

// Error codes of this layer.
inline constexpr int kBeginFailed = 1200;
inline constexpr int kCommitFailed = 1201;
inline constexpr int kRollbackFailed = 1202;
inline constexpr int kExecPrepareFailed = 1280;
inline constexpr int kExecResetFailed = 1281;
inline constexpr int kExecCancelledWhileBusy = 1282;
inline constexpr int kExecFinalizeFailed = 1283;
inline constexpr int kExecCancelledAfterRun = 1284;

// The schema version (PRAGMA user_version) of the database this build reads
// and writes; the updater brings an older one up to it.
inline constexpr int kSchemaVersion = 8;

// Busy time-out of every connection a handle opens.
inline constexpr int kBusyTimeoutMs = 5000;

// Statements a statement cache keeps prepared between calls begin with this
// comment (followed by an id no other statement shares), so that whoever
// closes the connection can finalize them without knowing the cache: every
// copy of the plug-in library has its own.
inline constexpr char kCachedStatementTag[] = "/*ldx-cached ";

// Finalizes the cached statements left on `db` (see kCachedStatementTag),
// then sqlite3_close; returns its result. Statements anyone else still holds
// keep the connection open (SQLITE_BUSY), as with sqlite3_close itself.
int Close(sqlite3* db);

// Shared ownership of one connection, closed (by Close) when the last copy
// goes away. An empty handle holds none (a failed open).
class Handle {
 public:
  Handle() = default;
  // Opens `path` (UTF-16; null opens an in-memory database) read-write,
  // creating the file, with the busy time-out set. Empty on failure.
  explicit Handle(const char16_t* path);
  // Takes ownership of an open connection (closed even if this throws).
  explicit Handle(sqlite3* connection);

  sqlite3* get() const { return connection_.get(); }
  explicit operator bool() const { return connection_ != nullptr; }

 private:
  std::shared_ptr<sqlite3> connection_;
};

// Run "BEGIN IMMEDIATE" / "COMMIT" / "ROLLBACK"; throw DatabaseException
// 1200 / 1201 / 1202. The write lock is taken at BEGIN so two writers never
// deadlock upgrading a read lock.
void Begin(sqlite3* db);
void Commit(sqlite3* db);
void Rollback(sqlite3* db);

// Holds one write transaction: begins it, and rolls it back on destruction
// unless Commit() or Rollback() ran, whatever ended the scope. A failed BEGIN
// throws from the constructor, so nothing is ever rolled back over its own
// error. A writer that catches an ldx::Exception calls Rollback() before
// passing it on, so that a failed ROLLBACK is thrown as 1202 in its place;
// the destructor, which cannot throw, writes such a failure to stderr.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws 1201; the guard then still rolls back.
  void Commit();

  // Rolls back now; throws DatabaseException 1202 when ROLLBACK fails (the
  // guard tries once more when it goes). When SQLite has already ended the
  // transaction itself (after SQLITE_FULL, say) nothing runs, so the error
  // that ended it stays the one reported.
  void Rollback();

 private:
  sqlite3* db_;
  bool open_;
};

// Runs one statement without result rows: prepare (1280), reset (1281), bind,
// step once, retrying in 1 ms sleeps while busy until `cancel` is set (1282),
// finalize (1283, carrying the step's error), then 1284 if `cancel` is set
// although the statement ran. A SELECT stops after its first row. The
// statement is finalized on every path; an exception of the binder passes
// through unchanged.
void Exec(sqlite3* db, const CancelFlag* cancel, const char* sql, const Binder& binder = {});

// Builds "SQL-<rc> : <sqlite3_errmsg16(db)>". A failure for want of disk
// space (SQLITE_FULL, or an I/O error whose errno is ENOSPC or EDQUOT) is
// named as such after it, with the folder of the database file; a commit
// the server host refused for a damaged database is named so too.
std::u16string ErrorMessage(sqlite3* db, int rc);

// The folder of `db`'s database file when `rc` is a failure for want of disk
// space; empty for any other failure.
std::string FullDiskFolder(sqlite3* db, int rc);

// Throws DatabaseException(code, subCode, ErrorMessage(db, rc)).
[[noreturn]] void ThrowError(sqlite3* db, int code, int subCode, int rc);

}  // namespace Database
}  // namespace ldx
