// /api/deleteRecord/<time>/<serial>: deletes a device's recorded data
// before <time> (seconds since 1970). Blocks that end before it go whole;
// the channel records of blocks that reach over it are cut (each keeps at
// least its last sample), rewritten without their link to a prior block,
// and their block starts at its earliest remaining sample. The latest
// channel rows then get the recorded-data columns that match what is left.
// Answers {"status":200}, also for a serial nobody knows (nothing changes).
// Failures: 2018xx (apiDelete/error_codes.h) and the record codes 2027xx.
// One transaction; the request's thread only.
#pragma once

#include "LdxComApi/api_run_base.h"

namespace comapi {

class DeleteRecordApi : public ApiRunBase {
 public:
  int getTimeout() const override;
  void DoRun() override;
};

}  // namespace comapi
