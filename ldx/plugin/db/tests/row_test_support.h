// Helpers that fill, clear and stretch the cells of any row class by name,
// for tests that run the same checks over every table.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "ldx/plugin/db/column.h"

namespace dbtest {

using ldx::Database::Column;

template <class T>
void FillCell(Column<T>& cell) {
  if constexpr (std::is_same_v<T, std::string>) {
    cell = std::string("x");
  } else if constexpr (std::is_same_v<T, ldx::Database::Bytes>) {
    cell = ldx::Database::Bytes{1, 2};
  } else {
    cell = T{1};
  }
}

// Sets every cell of `row` to a small valid value.
template <class Row>
void FillAll(Row& row) {
  std::apply([](auto&... cell) { (FillCell(cell), ...); }, row.cells());
}

// Applies `f` to the first cell named `name`.
template <class Row, class F>
void WithCell(Row& row, std::string_view name, F&& f) {
  bool done = false;
  auto visit = [&](auto& cell) {
    if (!done && cell.name == name) {
      f(cell);
      done = true;
    }
  };
  std::apply([&](auto&... cell) { (visit(cell), ...); }, row.cells());
}

// Gives the text or bytes cell `name` a value of `size` bytes.
template <class Row>
void Stretch(Row& row, std::string_view name, size_t size) {
  WithCell(row, name, [&](auto& cell) {
    using T = std::decay_t<decltype(cell.value)>;
    if constexpr (std::is_same_v<T, std::string>) {
      cell = std::string(size, 'y');
    } else if constexpr (std::is_same_v<T, ldx::Database::Bytes>) {
      cell = ldx::Database::Bytes(size, 7);
    }
  });
}

}  // namespace dbtest
