// The blocks a continuation key names, as index entries in ascending time,
// checked to still form one unbroken chain. Read-only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "LdxComApi/apiChart/chart_value_index.h"
#include "ldx/core/database.h"

namespace comapi::ChartGetDataIndexesSql {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t first = 0;  // 0 = no bound
  int64_t last = 0;
  std::vector<int32_t> ids;  // key order
};

struct Result {
  std::vector<std::shared_ptr<ChartValueIndex>> entries;  // oldest first
  uint32_t elapsed_ms = 0;
};

// Throws 202200 to 202221 and 204200 to 204204 (a broken chain, a bad
// row), and the executor's 1290.
void Exec(const Argument& argument, Result& result);

// The most ids a statement can take: each is bound twice, besides the two
// time bounds, within the connection's limit of parameters.
size_t MaxIds(sqlite3* connection);

}  // namespace comapi::ChartGetDataIndexesSql
