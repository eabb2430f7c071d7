// /api/deleteCurrent/<time>/<serial>: deletes a device's current values
// whose last data time is before <time> (seconds since 1970), and brings
// its latest channel rows in line with what is left. Answers
// {"status":200}, also for a serial nobody knows (nothing changes then).
// Failures: 2019xx (apiDelete/error_codes.h). One transaction; the request's
// thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>

#include "LdxComApi/apiDelete/delete_common.h"

namespace comapi {

class DeleteCurrentApi : public delete_api::DeleteBeforeTimeApi {
 public:
  DeleteCurrentApi();

 protected:
  std::map<int64_t, int64_t> deleteBefore(sqlite3* connection, uint32_t device,
                                          int64_t time) override;
  void writeLatest(sqlite3* connection, uint32_t device,
                   ldx::Database::t_latest_device_info_ch::Row& row, const int64_t* first) override;
};

}  // namespace comapi
