// The write transaction a find-or-create runs in. Looking a row up and
// inserting it when missing are two statements; only a write transaction
// (BEGIN IMMEDIATE) around both keeps two requests from creating the same row
// twice. Callers normally hold one already; when the connection has none
// open, this scope opens its own and commits it, so the pair is atomic in
// both cases.
//
// Thread-safety: one scope per call, on the connection's thread.
#pragma once

#include <sqlite3.h>

#include <optional>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {
namespace detail {

class WriteScope {
 public:
  // Opens a transaction (Begin, 1200 on failure) when `needed` and the
  // connection is in autocommit mode.
  WriteScope(sqlite3* db, bool needed) {
    if (needed && sqlite3_get_autocommit(db) != 0) own_.emplace(db);
  }

  // Commits the transaction this scope opened, if any (1201 on failure); the
  // caller's own transaction is left to the caller. Without this call the
  // scope's transaction rolls back.
  void commit() {
    if (own_) own_->Commit();
  }

 private:
  std::optional<Transaction> own_;
};

}  // namespace detail
}  // namespace Database
}  // namespace ldx
