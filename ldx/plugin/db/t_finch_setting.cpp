/*
 * Writes one t_finch_setting row with an INSERT built from the row's own list of cells.
 * ForEachBoundCell yields every cell except id, created_at and updated_at. InsertSql walks those
 * cells once to build the column and placeholder lists, and Exec walks them again in the same
 * order to bind parameters 1 onward, so the statement and the bindings cannot disagree.
 */
#include "ldx/plugin/db/t_finch_setting.h"

#include <string>

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {
namespace {

// Applies `f` to each bound cell of `row`, in the order of the INSERT.
template <class Row, class F>
void ForEachBoundCell(Row& row, F&& f) {
  std::apply(
      [&](auto&... cell) {
        auto visit = [&](auto& c) {
          if (c.name != "id" && c.name != "created_at" && c.name != "updated_at") f(c);
        };
        (visit(cell), ...);
      },
      row.cells());
}

const std::string& InsertSql() {
  // The statement is built once, on the first call. A default-constructed row is enough because
  // only the cell names are read.
  static const std::string sql = [] {
    t_finch_setting::Row row;
    std::string columns, values;
    ForEachBoundCell(row, [&](const auto& cell) {
      columns += std::string(cell.name) + ", ";
      values += "?,";
    });
    return "INSERT INTO t_finch_setting(" + columns + "created_at, updated_at)VALUES(" + values +
           "strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));";
  }();
  return sql;
}

}  // namespace

void InsertFinchSetting::Exec(sqlite3* db, const CancelFlag* cancel,
                              const t_finch_setting::Row& row) {
  detail::InsertStatement insert(db, InsertSql().c_str(), t_finch_setting::Row::kTable);
  int k = 0;
  // The pre-increment makes the first bound cell, device_id, parameter 1, which matches SQLite's
  // 1-based parameter numbering.
  ForEachBoundCell(row, [&](const auto& cell) { insert.bind(++k, cell); });
  insert.run(cancel);
}

}  // namespace Database
}  // namespace ldx
