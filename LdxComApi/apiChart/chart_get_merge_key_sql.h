// The merged time line of one logger's recorded data, and the merged chart
// list summary built on it.
//
// Blocks may overlap (a device sends data again); the time line holds, in
// ascending time, pieces of blocks without overlap: each block contributes
// only the times no older block covers, and the chain flags say which
// neighbouring pieces are joined. Read-only; on the request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "LdxComApi/apiChart/chart_value_index.h"
#include "ldx/core/database.h"

namespace comapi {

// One summary row of the chart list.
struct ChartSummaryRow {
  uint32_t serial = 0;
  int64_t first = 0;  // UTC
  int64_t last = 0;   // UTC
  std::string name;
  std::string model;
  int32_t timeDiff = 0;  // seconds
};

namespace ChartGetMergeInfosSql {
using Row = ChartSummaryRow;
}  // namespace ChartGetMergeInfosSql

class ChartGetMergeKeySql {
 public:
  struct Argument {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;
    uint32_t serial = 0;
    int64_t first = 0;         // UTC; 0 = no bound
    int64_t last = 0;          // UTC; 0 = no bound
    int32_t indexIdBound = 0;  // > 0: only blocks with an id up to it
    int32_t indexIdFrom = 0;   // > 0: only blocks with an id from it
    // > 0: only blocks ending at or after it. Unlike `first` it cuts no
    // piece: the pieces are those of the history without the older blocks.
    int64_t blocksEndingFrom = 0;
  };
  using Result = std::vector<std::shared_ptr<ChartValueIndex>>;

  // One block and channel as the statement reads them.
  struct Row {
    int32_t block = 0;
    int32_t ch = 0;  // zero-based
    int64_t first = 0;      // the block's
    int64_t rec_first = 0;  // the channel's own record's
    int64_t last_sample = 0;  // set by the merge
    int64_t last = 0;
    int32_t prior = 0;
    int32_t reason = 0;
    int32_t interval = 0;
    int32_t count = 0;
  };

  // Fills `result` (emptied first) with the logger's pieces cut to the
  // window. Throws 2024xx, 2042xx (error_codes.h) and the executor's 1290.
  static void Exec(const Argument& argument, Result& result);
  // As Exec, from rows read already: those the statement would read for
  // `argument`, in its order (ascending block id, then channel).
  static void Merge(const Argument& argument, std::span<const Row> rows, Result& result);
};

namespace ChartGetMergeSerialsSql {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  std::vector<uint32_t> serials;  // empty: every logger
  int64_t first = 0;
  int64_t last = 0;
  bool isUtc = true;  // false: the bounds are each logger's local times
};

// One row per logger with recorded data (inside the window when one is
// given), ascending serial.
void Exec(const Argument& argument, std::vector<ChartSummaryRow>& result);

}  // namespace ChartGetMergeSerialsSql
}  // namespace comapi
