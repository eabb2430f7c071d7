// The runs of recorded data of the loggers, for the chart list without
// merging: each logger's blocks in the window, grouped into runs by the
// chain fields the writers store with every block (prior_index_id,
// division_reason_id), each run cut to the window. Read-only; on the
// request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <vector>

#include "LdxComApi/apiChart/chart_data_key.h"
#include "ldx/core/database.h"

namespace comapi {

namespace ChartGetDataKeysSql {

using Key = ChartKeyGroup;

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  uint32_t serial = 0;
  int64_t first = 0;  // 0 = no bound
  int64_t last = 0;
  bool isUtc = true;
  bool mergePrimitive = false;  // keep division-3 pieces as runs of their own
};

// The logger's runs, ascending by their first block id. Throws 2023xx,
// 2021xx, 2042xx (error_codes.h) and the executor's 1290.
void Exec(const Argument& argument, std::vector<Key>& result);

}  // namespace ChartGetDataKeysSql

namespace ChartGetDataSerialsSql {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  std::vector<uint32_t> serials;  // empty: every logger
  int64_t first = 0;
  int64_t last = 0;
  bool isUtc = true;
  bool mergePrimitive = false;
};

// Logger serial (ascending) to its runs; loggers without a run are absent.
using Result = std::map<uint32_t, std::vector<ChartGetDataKeysSql::Key>>;

void Exec(const Argument& argument, Result& result);

}  // namespace ChartGetDataSerialsSql
}  // namespace comapi
