// The select executor: runs one query and hands each result row to a row
// handler. Used where a query reads computed columns or fills result records
// of its own; queries that fill row classes use SelectRows.
//
// Thread-safety: runs on the calling thread; the cancel flag may be set by
// another thread at any time and is read before every row.
#pragma once

#include <cstdint>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

struct SelectQuery {
  const char* sql = nullptr;  // UTF-8, zero-terminated
  int32_t code = 0;           // 0 means kExecSelectDefaultCode (1290)
  Binder binder;              // may be empty
  Binder onRow;               // called once per result row
  // Keeps the statement prepared for the next run of the same text on this
  // connection (statement_cache.h says what that asks of its closer).
  bool reuse = false;
};

// Runs `query` on `db`. Throws, with the query's code:
//   Exception sub-code 1        no row handler (nothing is prepared)
//   DatabaseException 2 / 3     prepare / reset failed
//   CancelException 4           cancel flag set when a row was ready
//   DatabaseException 5 / 6     the last step ended with an error / finalize
// Exceptions of the binder and the row handler pass through unchanged; the
// statement is finalized (or, reused, reset and given back) on every path.
void ExecSelect(const SelectQuery& query, sqlite3* db, const CancelFlag* cancel);

}  // namespace Database
}  // namespace ldx
