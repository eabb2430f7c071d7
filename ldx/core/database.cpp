/*
 * Wraps one SQLite connection. Handle opens or adopts a connection and closes it through Close
 * when the last copy goes; Close first finalizes statements tagged as cached. ErrorMessage and
 * ThrowError turn an rc into a DatabaseException whose text also names a full disk or a refused
 * commit. Transaction pairs Begin with Commit or Rollback, and its destructor rolls back without
 * throwing. Exec prepares, binds, steps and finalizes one statement, polling a cancel flag while
 * busy.
 */
#include "ldx/core/database.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "platform/utf.h"

namespace ldx {
namespace Database {

Handle::Handle(const char16_t* path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open16(path != nullptr ? static_cast<const void*>(path) : u":memory:", &db);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);  // sqlite3_open16 may hand out a handle even on failure
    // Returning here leaves connection_ empty, so operator bool reports the failed open.
    return;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  *this = Handle(db);
}

Handle::Handle(sqlite3* connection) {
  try {
    // The deleter goes through Close, so cached statements are finalized before sqlite3_close.
    connection_ = std::shared_ptr<sqlite3>(connection, [](sqlite3* db) { (void)Close(db); });
  } catch (...) {
    sqlite3_close(connection);
    throw;
  }
}

int Close(sqlite3* db) {
  if (db == nullptr) return SQLITE_OK;
  // Excludes the NUL, so strncmp compares only the 13-character prefix and ignores the id after
  // it.
  constexpr size_t kTagLength = sizeof kCachedStatementTag - 1;
  sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr);
  while (stmt != nullptr) {
    // Taken before any finalize, because a finalized statement leaves the connection's list and
    // could no longer be used to step to the next one.
    sqlite3_stmt* next = sqlite3_next_stmt(db, stmt);
    const char* sql = sqlite3_sql(stmt);
    if (sql != nullptr && std::strncmp(sql, kCachedStatementTag, kTagLength) == 0) {
      (void)sqlite3_finalize(stmt);
    }
    stmt = next;
  }
  // Statements not tagged are left alone; while any remain, this returns SQLITE_BUSY.
  return sqlite3_close(db);
}

std::string FullDiskFolder(sqlite3* db, int rc) {
  if (db == nullptr) return {};
  // The low byte of an extended code is its primary code, e.g. SQLITE_IOERR_WRITE (778) & 0xff
  // gives 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  const int err = sqlite3_system_errno(db);
  if (primary != SQLITE_FULL && !(primary == SQLITE_IOERR && (err == ENOSPC || err == EDQUOT))) {
    return {};
  }
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return {};
  std::string folder = file;
  const size_t slash = folder.rfind('/');
  // "/a/b.db3" gives "/a", "/b.db3" gives "/" (slash at 0), and a name without a slash gives ".".
  return slash == std::string::npos ? std::string(".") : folder.substr(0, slash == 0 ? 1 : slash);
}

std::u16string ErrorMessage(sqlite3* db, int rc) {
  // SQLite's message for a null connection is "out of memory".
  if (db == nullptr) return korvex::FormatW(u"SQL-%d : no database connection", rc);
  const auto* msg = static_cast<const char16_t*>(sqlite3_errmsg16(db));
  std::u16string text = korvex::FormatW(u"SQL-%d : %s", rc, msg != nullptr ? msg : u"");
  // Only the server host sets a commit hook: it refuses every commit once
  // the database was found damaged.
  if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK) {
    text += u": the database was found damaged, and nothing more is stored in it until the "
            u"server is started again on a restored copy (what failed was not stored)";
  }
  // Can follow the damaged-database text, so both may appear in one message.
  const std::string folder = FullDiskFolder(db, rc);
  if (!folder.empty()) {
    text += u": the disk is full: no room is left on the file system of " +
            platform::Utf8ToUtf16(folder) + u" (free space there; what failed was not stored)";
  }
  return text;
}

void ThrowError(sqlite3* db, int code, int subCode, int rc) {
  throw DatabaseException(code, subCode, ErrorMessage(db, rc).c_str());
}

namespace {

void RunSimple(sqlite3* db, const char* sql, int code) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowError(db, code, 0, rc);
}

}  // namespace

void Begin(sqlite3* db) { RunSimple(db, "BEGIN IMMEDIATE", kBeginFailed); }
void Commit(sqlite3* db) { RunSimple(db, "COMMIT", kCommitFailed); }
void Rollback(sqlite3* db) { RunSimple(db, "ROLLBACK", kRollbackFailed); }

// open_ is set only after BEGIN succeeded; if Begin throws, the object never exists and no
// destructor runs.
Transaction::Transaction(sqlite3* db) : db_(db), open_(false) {
  Begin(db_);
  open_ = true;
}

Transaction::~Transaction() {
  // SQLite may already have rolled back on its own (e.g. after SQLITE_FULL).
  if (!open_ || sqlite3_get_autocommit(db_)) return;
  const int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  // Reached while unwinding or on an early return, where nothing may be
  // thrown; the transaction stays open on this connection, which its owner
  // must know.
  const std::u16string message = ErrorMessage(db_, rc);
  std::fprintf(stderr, "ldx::Database::Transaction: ROLLBACK failed (%d): %s\n", kRollbackFailed,
               platform::Utf16ToUtf8(message).c_str());
}

void Transaction::Commit() {
  Database::Commit(db_);
  // Reached only when COMMIT succeeded; after a failed COMMIT, open_ stays true and the destructor
  // rolls back.
  open_ = false;
}

void Transaction::Rollback() {
  if (open_ && !sqlite3_get_autocommit(db_)) Database::Rollback(db_);
  // Skipped when Database::Rollback throws, so open_ stays true and the destructor tries ROLLBACK
  // once more.
  open_ = false;
}

void Exec(sqlite3* db, const CancelFlag* cancel, const char* sql, const Binder& binder) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    ThrowError(db, kExecPrepareFailed, 0, rc);
  }
  // Finalizes on the exceptional paths; the normal path finalizes itself to
  // read the step's error.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  rc = sqlite3_reset(stmt.get());
  if (rc != SQLITE_OK) ThrowError(db, kExecResetFailed, 0, rc);
  if (binder) binder(stmt.get());
  // Steps once. SQLITE_ROW, SQLITE_DONE or an error all end the loop; the error is read from the
  // finalize below.
  while (sqlite3_step(stmt.get()) == SQLITE_BUSY) {
    if (cancel != nullptr && cancel->load()) throw CancelException(kExecCancelledWhileBusy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // release() keeps the unique_ptr from finalizing a second time. sqlite3_finalize returns the
  // error of the last step.
  rc = sqlite3_finalize(stmt.release());
  if (rc != SQLITE_OK) ThrowError(db, kExecFinalizeFailed, 0, rc);
  // A cancel that arrives after a successful run still throws, so the caller treats the work as
  // cancelled.
  if (cancel != nullptr && cancel->load()) throw CancelException(kExecCancelledAfterRun);
}

}  // namespace Database
}  // namespace ldx
