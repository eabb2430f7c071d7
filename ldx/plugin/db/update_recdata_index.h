// Sets a recorded-data block's last_data_time (the largest last time of its
// channels) after the block grew, renewing updated_at.
//
// The query object holds its arguments and lives for one call.
// Thread-safety: calling thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

struct UpdateRecdataIndex {
  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;
  int32_t id = 0;
  int64_t last_data_time = 0;

  // Throws Exception(code, 0): 6040 no connection, 6041 id not above 0, 6042
  // last_data_time not above 0; DatabaseException 6051 prepare, 6052 reset,
  // 6053 / 6054 binding the time / the id, 6056 finalize (also a failed
  // step); CancelException 6055 when the cancel flag is set while the
  // database is busy (it is waited on in 1 ms sleeps until then).
  void Exec() const;
};

}  // namespace Database
}  // namespace ldx
