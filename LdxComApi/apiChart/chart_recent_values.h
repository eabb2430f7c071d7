// The recorded values of a page by serial without a first time, read from
// the newest blocks alone when the older history provably cannot change
// the answer; otherwise the caller reads the whole merged history.
//
// Why it is exact: once the blocks ending before a time F hold no sample
// at or after the start of any newer block, they can change only the
// pieces at or before the first piece of the oldest (by id) newer block.
// The pieces after it are read as they stand; the answer is taken when
// every channel was filled before reaching it, no older block holds a
// channel outside the answer, and no channel carries its own times (one
// such channel anywhere in the history changes how every piece is cut).
//
// The window and the check come from every block of the logger, of which
// only the index rows are read; each thread keeps them for a few loggers,
// so that paging back through one history costs the window, not the
// history. The merge's rows of the blocks a window took are kept with them,
// so that a page read again reads only its values. After a change to the
// database (a commit by any connection, a row changed through this one) a
// logger's blocks are kept while what the stores change when they write
// them reads the same: its smallest and largest block ids, its oldest and
// newest blocks with their channels, and its channels' first recorded
// times; the properties are read again, the channel properties only where
// rows were added. A logger with a time or channel number that is no
// integer is left to the whole history's statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LdxComApi/apiChart/chart_get_property_sql.h"
#include "LdxComApi/apiChart/chart_get_values_sql.h"
#include "LdxComApi/apiChart/chart_value_index.h"
#include "ldx/core/database.h"

namespace comapi::ChartRecentValues {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  uint32_t serial = 0;
  int64_t last = 0;  // UTC; 0 = no bound
  int32_t limit = 0;
  // As ChartGetValuesSql::Argument::beforeRead.
  std::function<void(const std::vector<std::shared_ptr<ChartValueIndex>>& entries)> beforeRead =
      {};
};

struct Result {
  std::vector<std::shared_ptr<ChartValueIndex>> entries;  // ascending time
  ChartGetValuesSql::Result values;
  ChartGetPropertySql::Result property;  // of the newest entry's block
};

// The answer from the newest blocks, or nothing when only the whole history
// gives it. Throws what the merge and the value statements throw.
std::optional<Result> Read(const Argument& argument);

// How often this thread read a logger's blocks (for tests).
size_t BlockReads();

}  // namespace comapi::ChartRecentValues
