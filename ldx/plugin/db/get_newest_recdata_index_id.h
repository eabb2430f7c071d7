// The newest recorded-data block of a device: its highest t_recdata_index id.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

struct GetNewestRecdataIndexID {
  struct Arg {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    int32_t device_id = 0;
  };

  // The id, 0 when the device has no block.
  // Throws Exception(code, 0): 6090 no connection, 6091 device_id not above
  // 0; DatabaseException 6092 the bind failed; the select codes of
  // t_recdata_index (10100019 to 10100022).
  static uint32_t Exec(const Arg& arg);
};

}  // namespace Database
}  // namespace ldx
