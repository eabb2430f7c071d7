// /api/chart/value/: one logger's recorded or current values, channel by
// channel, by serial or by a continuation key of the chart list, within a
// UTC or local-time window and a sample limit, in one of five formats.
// Answer: {"status":200,"result":{"serial","model","loggerName","timeDiff",
// "channels":[{"chNumber","chName","blocks":[{"connect","data"[,
// "lastDataID"],"first","interval","type","scaleExpr","upperLimit",
// "lowerLimit"}]}]}}, or {"status":200,"result":null} when there is nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxComApi/api_run_base.h"

namespace comapi {

class ChartValueApi : public ApiRunBase {
 public:
  struct Argument {
    std::optional<uint32_t> serial;
    std::optional<std::string> key;
    std::vector<int32_t> keyIds;
    std::optional<int64_t> first;
    std::optional<int64_t> last;
    int32_t limit = 0;
    int32_t defaultLimit = 0;
    int32_t format = 2;
    bool isUtc = true;
    int32_t type = 0;  // 0 record, 1 current
  };

  // Throws ldx::ApiArgumentException 204100 to 204121 (sub-code 2) and the
  // argument parser's 201400/201401. `max_ids`: the most key ids a statement
  // can bind; a key naming more is refused with 204103.
  static void parseArgument(Argument& argument, std::string_view body, const ChartKeyPair& pair,
                            size_t max_ids);

  int getTimeout() const override;
  void DoRun() override;
};

}  // namespace comapi
