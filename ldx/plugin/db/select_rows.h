// SelectRows: runs one query and fills a vector with one row object per
// result row, matching result columns to cells by name.
//
// Each result column goes to the first cell, in the row class's declaration
// order, that is still unset and bears the column's name byte for byte (the
// alias of an AS clause, else the bare column name, as SQLite reports it);
// a column that matches no unset cell is skipped, and a cell whose column is
// absent stays unset. "SELECT *" therefore fills every cell of the table's
// row. Bytes cells are read as blobs.
//
// A row class provides `static constexpr TableCode kTable` (error_codes.h)
// and `cells()`, a tuple of references to its cells in declaration order.
//
// Failures, with P = Row::kTable.selectPrepare() and sub-code 0:
//   DatabaseException P      prepare failed
//   CancelException P + 1    the cancel flag was set when a row was ready
//   DatabaseException P + 2  the last step ended with an error (neither
//                            SQLITE_DONE nor SQLITE_OK)
//   DatabaseException P + 3  finalize failed
// Exceptions of the binder pass through; the statement is always finalized.
//
// Thread-safety: as ExecSelect.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {

namespace detail {

template <class Row>
constexpr size_t CellCount() {
  return std::tuple_size_v<decltype(std::declval<Row&>().cells())>;
}

// For each cell, the result column it takes (-1: none). The names of the
// result columns are the same for every row, so the first-unset-cell rule is
// resolved once per statement.
template <class Row>
std::array<int, CellCount<Row>()> MatchColumns(sqlite3_stmt* stmt, Row& row) {
  std::array<int, CellCount<Row>()> taken;
  taken.fill(-1);
  const int count = sqlite3_data_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (name == nullptr) continue;
    const std::string_view column(name);
    size_t j = 0;
    bool placed = false;
    auto offer = [&](const auto& cell) {
      if (!placed && taken[j] < 0 && cell.name == column) {
        taken[j] = i;
        placed = true;
      }
      ++j;
    };
    std::apply([&](auto&... cell) { (offer(cell), ...); }, row.cells());
  }
  return taken;
}

template <class Row, size_t N>
void ReadRow(sqlite3_stmt* stmt, const std::array<int, N>& taken, Row& row) {
  size_t j = 0;
  auto fill = [&](auto& cell) {
    if (taken[j] >= 0) ReadCell(stmt, taken[j], cell);
    ++j;
  };
  std::apply([&](auto&... cell) { (fill(cell), ...); }, row.cells());
}

}  // namespace detail

template <class Row>
void SelectRows(sqlite3* db, const CancelFlag* cancel, const char* sql, std::vector<Row>& rows,
                const Binder& binder) {
  constexpr TableCode table = Row::kTable;
  const int32_t p = table.selectPrepare();
  rows.clear();
  // Kept prepared for the next call of the same text on this connection.
  const CachedStatement stmt(db, sql, p, 0);
  if (binder) binder(stmt.get());
  std::array<int, detail::CellCount<Row>()> taken{};
  bool matched = false;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (IsCancelled(cancel)) throw CancelException(p + 1, 0);
    Row& row = rows.emplace_back();
    if (!matched) {
      taken = detail::MatchColumns(stmt.get(), row);  // only the cell names are read
      matched = true;
    }
    detail::ReadRow(stmt.get(), taken, row);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) ThrowError(db, p + 2, 0, rc);
}

}  // namespace Database
}  // namespace ldx
