// Loggers with current values and the times those values cover: from the
// latest-information tables without a window, from t_current with one.
// Read-only; on the request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"

namespace comapi::ChartGetCurrentList {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  std::vector<uint32_t> serials;  // empty: every logger
  int64_t first = 0;              // 0 = no bound
  int64_t last = 0;
  bool isUtc = true;  // false: bounds in each logger's local time
};

// Loggers with a channel whose has_current_value is 1: the earliest first
// and latest last current time over those channels. Ascending serial.
std::vector<ChartSummaryRow> runByAll(const Argument& argument);

// One row per device with t_current rows ending after `first` and starting
// before `last` (strictly; local bounds compared with the rows' local
// times): the earliest first and latest last time of those rows; serial
// from the device, name, model and time difference from the property of
// its latest row. The serial filter applies. Ascending serial.
std::vector<ChartSummaryRow> runByRange(const Argument& argument);

}  // namespace comapi::ChartGetCurrentList
