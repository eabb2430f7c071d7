// One stored block of one channel, as the chart list reads it to find the
// samples of an irregular channel inside a window.
//
// Runs on the request's thread over the connection the host lends it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "LdxComApi/apiChart/chart_record.h"
#include "ldx/core/database.h"

namespace comapi::ChartNonRegularCh {

struct Arg {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;  // may be null
  int32_t code = 0;                                   // of every failure
};

struct Record {
  SampleBytes bytes;
  int32_t count = 0;
};

// The `count` and `record` of block `index_id`, channel `ch` (from 1); an
// absent row gives count 0. Throws (code, -1) for an id below 1, (code, -2)
// for a channel below 1, and the executor's failures.
Record getRecord(const Arg& arg, int32_t index_id, int32_t ch);

// The first and last sample time inside [from, to] of an irregular block,
// or null when it has none. Throws (code, -1 to -7) for a broken block.
std::shared_ptr<std::pair<int64_t, int64_t>> getTimeRange(const Record& record, int64_t from,
                                                          int64_t to, int32_t code);

}  // namespace comapi::ChartNonRegularCh
