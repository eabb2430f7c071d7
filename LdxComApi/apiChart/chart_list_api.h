// /api/chart/list/: which loggers have data to chart, and over which times:
// recorded data merged per logger (default), recorded data as runs with
// their continuation keys ({"merge":false}), or current values
// ({"type":"current"}). Arguments: "merge", "serials" (hex texts),
// "first"/"last" (UTC) or "firstLocaltime"/"lastLocaltime", "type",
// "mergePrimitive". Answer: {"status":200,"result":[...]}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LdxComApi/api_run_base.h"

namespace comapi {

class ChartListApi : public ApiRunBase {
 public:
  struct Argument {
    bool merge = true;
    bool mergePrimitive = false;
    std::vector<uint32_t> serials;
    std::shared_ptr<int64_t> first;  // null: no bound
    std::shared_ptr<int64_t> last;
    bool isUtc = true;
    int32_t type = 0;  // 0 recorded data, 1 current values
  };

  // Throws ldx::ApiArgumentException 203100 to 203113 (sub-code 2).
  static Argument parseArgument(std::string_view body);

  void DoRun() override;
};

}  // namespace comapi
