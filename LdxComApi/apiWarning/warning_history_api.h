// /api/warning/[<serial>]: one device's warnings, newest first, page by
// page. The serial comes from the path's last segment (eight hexadecimal
// digits) or, without one, from the body's "serial". Other arguments:
// "from"/"to" (warning ids), "first"/"last" (UTC) or "firstLocaltime"/
// "lastLocaltime" (the device's local time), "limit" (page size; 0: all).
// Answer:
//   {"status":200,"result":{"chProperty":[..],"deviceProperty":[..],
//    "hasNext":B,"serial":"..","totalCount":N,"warnings":[..]}}
// The next page is the range whose "to" lies below the smallest id of this
// one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "LdxComApi/apiWarning/warning_history.h"
#include "LdxComApi/api_run_base.h"

namespace comapi {

class WarningHistoryApi : public ApiRunBase {
 public:
  struct Argument {
    uint32_t serial = 0;
    WarningHistory::Condition condition;
  };

  // Throws ldx::ApiArgumentException: 201400/201401 for a body that is no
  // JSON object, the path's codes of serialFromUrl, and 205201 to 205209.
  static void parseArgument(Argument& argument, const std::string& url, std::string_view body);
  // The serial of the path's last segment, or none when the path has no
  // segment after /api/warning/. Throws ldx::ApiArgumentException 201531
  // (not 8 characters), 201532 (not hexadecimal) and 201533 (0), sub-code 2.
  static std::optional<uint32_t> serialFromUrl(const std::string& url);

  void DoRun() override;
};

}  // namespace comapi
