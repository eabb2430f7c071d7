// /api/latest/info/: the latest state of every base unit and logger that
// has a latest-information row. Arguments: "format" (one of the five value
// formats, "value" by default), "serial" (hexadecimal texts), "model",
// "group" and "name" (substrings), "warning" (true: only loggers with a
// warning), "baseUnit". Answer:
//   {"status":200,"result":{"baseUnits":[...],"loggers":{"<serial>":{...}}}}
#pragma once

#include <string>

#include "LdxComApi/api_run_base.h"
#include "ldx/plugin/db/latest_logger.h"

namespace comapi {

class LatestInfoApi : public ApiRunBase {
 public:
  using Argument = ldx::Database::LatestLogger::Condition;

  // Fills `argument` from the request body. Throws ldx::ApiArgumentException
  // 201400/201401 for a body that is no JSON object and 205100 to 205111
  // (sub-code 2) for a bad member.
  static void parseArgument(Argument& argument, std::string_view body);

  int getTimeout() const override;
  void DoRun() override;
};

}  // namespace comapi
