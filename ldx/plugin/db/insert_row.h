// The INSERT pattern shared by every table that is written: prepare (once
// per connection: statement_cache.h), reset, bind each column of the INSERT
// text in order (an unset cell fails before anything is stepped), step while
// waiting out a busy database in 1 ms sleeps until the cancel flag is set. created_at and updated_at are set by
// SQLite in every INSERT text, never bound. Codes follow the table's code
// block (error_codes.h), sub-code 0. The caller takes a new row's id from
// sqlite3_last_insert_rowid of the same connection right after the call.
//
// Thread-safety: calling thread only; the cancel flag is read while busy.
#pragma once

#include <sqlite3.h>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {
namespace detail {

// Prepares and resets the INSERT text of `table`, then binds and runs it.
class InsertStatement {
 public:
  InsertStatement(sqlite3* db, const char* sql, TableCode table);

  // Binds bound column k (counted from 1).
  template <class T>
  void bind(int k, const Column<T>& cell) {
    if (!cell.isSet) Throw(table_.columnUnset(k), 0);
    check(db_, BindValue(stmt_.get(), k, cell.value), table_.columnBind(k), 0);
  }

  // Steps until done and finalizes; the error of a failed step is reported
  // by the finalize code.
  void run(const CancelFlag* cancel);

 private:
  sqlite3* db_;
  TableCode table_;
  CachedStatement stmt_;  // prepared once per connection
};

}  // namespace detail

// Runs the INSERT `sql` of `table` binding `cells` at parameters 1..n, in
// the column order of the text. The text names the n columns followed by
// created_at and updated_at, and gives n parameters followed twice by
// strftime('%s', CURRENT_TIMESTAMP). Every table written by the plug-ins
// uses it, also those whose row class lives with its plug-in.
template <class... Cells>
void InsertRow(sqlite3* db, const CancelFlag* cancel, const char* sql, TableCode table,
               const Cells&... cells) {
  static_assert(sizeof...(Cells) > 0);
  detail::InsertStatement insert(db, sql, table);
  int k = 0;
  (insert.bind(++k, cells), ...);
  insert.run(cancel);
}

}  // namespace Database
}  // namespace ldx
