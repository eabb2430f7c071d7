// The recorded values of the chart value API: the stored blobs of the
// listed blocks read newest first, turned into per-channel records within
// the window and the sample limit, all channels cut to one common first
// time. Read-only; one statement per group of distinct blocks.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "LdxComApi/apiChart/chart_ch.h"
#include "LdxComApi/apiChart/chart_value_index.h"
#include "ldx/core/database.h"

namespace comapi::ChartGetValuesSql {

// One stored row as the statement reads it.
struct Row {
  int32_t indexId = 0;
  int32_t ch = 0;  // zero-based
  int32_t type = 0;
  int32_t interval = 0;
  int64_t first = 0;
  int64_t last = 0;
  const uint8_t* blob = nullptr;
  size_t bytes = 0;
  uint32_t lastDataId = 0;
};

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t first = 0;  // 0 = no bound
  int64_t last = 0;
  int32_t limit = 0;                                      // samples per channel
  std::vector<std::shared_ptr<ChartValueIndex>> entries;  // ascending time
  // Blocks read per statement, newest first; reading stops once older
  // blocks can change nothing. The answer does not depend on it.
  size_t chunkBlocks = 4;
  // The smallest and largest channel number a block stores (nothing: it
  // stores no row), when the caller knows them already; else a statement
  // asks whether older blocks hold more channels.
  std::function<std::optional<std::pair<int64_t, int64_t>>(int32_t block)> storedChannels = {};
  // When set, gives the rows of one block in place of the statement: calls
  // `take` with each row the statement would read of it (within the bounds,
  // not archived, with a channel property), in channel order. The row and
  // its blob only last for the call.
  std::function<void(int32_t block, const std::function<void(const Row&)>& take)>
      blockRows = {};
  // When set, called with the entries before any of their samples is read
  // (the caller holds room for what they may hold); may throw to end.
  std::function<void(const std::vector<std::shared_ptr<ChartValueIndex>>& entries)> beforeRead =
      {};
};

struct Result {
  std::vector<std::shared_ptr<ChartCh>> channels;  // entry n: channel n + 1; null: no data
  uint32_t elapsed_ms = 0;
  // Every channel took all it could before the oldest entry was passed:
  // entries older than the given ones could add no sample, only channels.
  bool complete = false;
};


// Throws 202610 to 202649, 202010 to 202038 (error_codes.h).
void Exec(const Argument& argument, Result& result);

// One stored row of a block, told without reading its samples.
struct StoredRow {
  int32_t ch = 0;  // zero-based
  int32_t type = 0;
  size_t bytes = 0;  // of its samples
};

// Calls `take` with each stored row of the entries' blocks (each block
// once, archived or not, whatever the window). Throws 202650, 202651.
void StoredRows(sqlite3* connection, const ldx::Database::CancelFlag* cancel,
                const std::vector<std::shared_ptr<ChartValueIndex>>& entries,
                const std::function<void(const StoredRow&)>& take);

// The view of `row` that `entry` covers. Throws 202640 to 202649.
ChartRecordSpan makeSpan(const ChartValueIndex& entry, const Row& row);

}  // namespace comapi::ChartGetValuesSql
