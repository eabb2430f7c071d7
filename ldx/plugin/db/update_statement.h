// The UPDATE pattern of the latest-state tables: only the cells a writer set
// are written. The text is "UPDATE <table> SET ", then " <column> = ?, " for
// each set cell in the row class's order, then
// " updated_at = strftime('%s', CURRENT_TIMESTAMP) " and the WHERE clause with
// its key parameters; a row with no set cell only renews updated_at. The
// values are bound in the same order from parameter 1, then the keys; the
// statement runs through Database::Exec (codes 1280 to 1284).
//
// Thread-safety: one object per call, on the calling thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"

namespace ldx {
namespace Database {
namespace detail {

class UpdateStatement {
 public:
  // `head` is "UPDATE <table> SET ".
  explicit UpdateStatement(const char* head);

  // Adds the cell's fragment when it is set; a failed bind of it throws
  // DatabaseException(code, bindSubCode).
  template <class T>
  void set(const Column<T>& cell, int32_t bindSubCode) {
    if (!cell.isSet) return;
    sql_ += ' ';
    sql_ += cell.name;
    sql_ += " = ?, ";
    add([&cell](sqlite3_stmt* stmt, int index) { return BindValue(stmt, index, cell.value); },
        bindSubCode);
  }

  // Ends the SET list and appends `where` (" WHERE ... = ?;").
  void where(const char* where);

  // A key parameter of the WHERE clause, bound by `bind`.
  void key(std::function<int(sqlite3_stmt*, int)> bind, int32_t bindSubCode) {
    add(std::move(bind), bindSubCode);
  }

  const std::string& sql() const { return sql_; }

  // Runs the statement through Database::Exec; bind failures carry `code`.
  void run(sqlite3* db, const CancelFlag* cancel, int32_t code) const;

 private:
  struct Parameter {
    std::function<int(sqlite3_stmt*, int)> bind;
    int32_t bindSubCode;
  };
  void add(std::function<int(sqlite3_stmt*, int)> bind, int32_t bindSubCode) {
    parameters_.push_back({std::move(bind), bindSubCode});
  }

  std::string sql_;
  std::vector<Parameter> parameters_;
};

}  // namespace detail
}  // namespace Database
}  // namespace ldx
