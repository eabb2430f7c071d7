// A cell of a row class: one column of a table, with its SQL name, its value
// and whether the value was set (read from a result row or assigned by the
// caller). Row classes hold one cell per column, named and ordered as the
// table's statements use them; statements bind only set cells and fail on an
// unset cell that they require.
//
// The value type is the cell's kind:
//   IntegerColumn  int32_t                 column_int / bind_int
//   IdColumn       uint32_t                column_int64, low 32 bits /
//                                          bind_int64 zero-extended
//   TimeColumn     int64_t (UTC seconds)   column_int64 / bind_int64
//   TextColumn     std::string (UTF-8)     column_text up to the first zero
//                                          byte (NULL reads as "", and set) /
//                                          bind_text, transient copy
//   BytesColumn    std::vector<uint8_t>    column_blob / bind_blob, transient
//                                          copy; empty binds as a zero-length
//                                          blob, never NULL
//
// The name points to a string literal of the row class: cells are cheap to
// copy and move. Cells are plain values; not thread-safe beyond that.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ldx {
namespace Database {

using Bytes = std::vector<uint8_t>;

template <class T>
struct Column {
  // REQUIRES: `name` outlives the cell (a string literal).
  explicit constexpr Column(const char* name) : name(name) {}

  Column& operator=(T v) {
    value = std::move(v);
    isSet = true;
    return *this;
  }
  Column(const Column&) = default;
  Column(Column&&) = default;
  Column& operator=(const Column&) = default;
  Column& operator=(Column&&) = default;

  void set(T v) { *this = std::move(v); }
  void reset() {
    value = T{};
    isSet = false;
  }

  bool isSet = false;
  std::string_view name;
  T value{};
};

using IntegerColumn = Column<int32_t>;
using IdColumn = Column<uint32_t>;
using TimeColumn = Column<int64_t>;
using TextColumn = Column<std::string>;
using BytesColumn = Column<Bytes>;

namespace detail {

// Bind `value` at parameter `index` by its kind; return SQLite's result.
int BindValue(sqlite3_stmt* stmt, int index, int32_t value);
int BindValue(sqlite3_stmt* stmt, int index, uint32_t value);
int BindValue(sqlite3_stmt* stmt, int index, int64_t value);
int BindValue(sqlite3_stmt* stmt, int index, const std::string& value);
int BindValue(sqlite3_stmt* stmt, int index, const Bytes& value);

// Read result column `column` of the current row by the kind of `value`.
void ReadValue(sqlite3_stmt* stmt, int column, int32_t& value);
void ReadValue(sqlite3_stmt* stmt, int column, uint32_t& value);
void ReadValue(sqlite3_stmt* stmt, int column, int64_t& value);
void ReadValue(sqlite3_stmt* stmt, int column, std::string& value);
void ReadValue(sqlite3_stmt* stmt, int column, Bytes& value);

// Column `column` of the current row as text ("" for NULL).
std::string ColumnText(sqlite3_stmt* stmt, int column);

template <class T>
void ReadCell(sqlite3_stmt* stmt, int column, Column<T>& cell) {
  ReadValue(stmt, column, cell.value);
  cell.isSet = true;
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
