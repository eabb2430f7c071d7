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

#include <sqlite3.h>

#include <cstdint>
#include <map>

#include "LdxComApi/apiDelete/delete_common.h"

namespace comapi {

class DeleteRecordApi : public delete_api::DeleteBeforeTimeApi {
 public:
  DeleteRecordApi();

 protected:
  std::map<int64_t, int64_t> deleteBefore(sqlite3* connection, uint32_t device,
                                          int64_t time) override;
  void writeLatest(sqlite3* connection, uint32_t device,
                   ldx::Database::t_latest_device_info_ch::Row& row, const int64_t* first) override;
};

}  // namespace comapi
