// Current values of one device as chart records per channel, and the time
// difference of a device, for the chart value API. Read-only; on the
// request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "LdxComApi/apiChart/chart_ch.h"
#include "ldx/core/database.h"

namespace comapi {

class ChartGetCurrentValue {
 public:
  struct Arg {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;
    int32_t deviceId = 0;
    int64_t first = 0;  // 0 = no lower bound
    int64_t last = 0;   // 0 = no upper bound
    int32_t limit = 0;  // t_current rows, the newest
  };
  struct Result {
    std::vector<std::shared_ptr<ChartCh>> channels;  // entry n - 1: channel n
    int32_t devicePropertyId = 0;
    std::map<int32_t, int32_t> chPropertyIds;  // channel -> ch_property_id
  };

  // Throws 204400 to 204403, 202410, 202740 to 202744.
  static Result run(const Arg& arg);
};

namespace ChartGetTimeDiffSql {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  uint32_t serial = 0;
};
struct Result {
  bool found = false;
  int32_t timeDiff = 0;  // seconds
};

// Throws 202900 when the serial has several latest-information rows,
// 202901 for a failed bind.
void Exec(const Argument& argument, Result& result);

}  // namespace ChartGetTimeDiffSql
}  // namespace comapi
