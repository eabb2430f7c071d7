// Makes SQLite refuse every ROLLBACK on one connection, so that tests can
// show what a failed rollback does. SQLite's authorizer is the one way to
// make a rollback fail on demand on a real connection: the statement then
// fails to prepare with SQLITE_AUTH and the transaction stays open.
#pragma once

#include <sqlite3.h>

#include <cstring>

namespace testing_support {

// While it lives, ROLLBACK on `db` fails; other statements run as before.
class DenyRollback {
 public:
  explicit DenyRollback(sqlite3* db) : db_(db) { sqlite3_set_authorizer(db_, &Authorize, nullptr); }
  ~DenyRollback() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  DenyRollback(const DenyRollback&) = delete;
  DenyRollback& operator=(const DenyRollback&) = delete;

 private:
  static int Authorize(void*, int action, const char* what, const char*, const char*, const char*) {
    const bool rollback =
        action == SQLITE_TRANSACTION && what != nullptr && std::strcmp(what, "ROLLBACK") == 0;
    return rollback ? SQLITE_DENY : SQLITE_OK;
  }

  sqlite3* db_;
};

}  // namespace testing_support
