// Replaces a stored channel block's samples after a posted block was joined
// to it: last_data_time, count, record and last_data_id of the t_recdata row
// of (index_id, ch), renewing updated_at.
//
// Thread-safety: calling thread only; connection and record are borrowed for
// the call.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"

namespace ldx {
namespace Database {

struct UpdateRecdata {
  struct Argument {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    int64_t last_data_time = 0;
    int32_t count = 0;
    const Bytes* record = nullptr;
    int32_t last_data_id = 0;
    int32_t index_id = 0;
    int32_t ch = 0;
  };

  // Throws Exception(code, 0), checked in this order before anything is
  // prepared: 6000 no connection, 6001 last_data_time not above 0, 6002 count
  // not above 0, 6003 no record, 6004 empty record, 6005 negative
  // last_data_id, 6006 index_id not above 0, 6007 ch not above 0. A failed
  // bind of parameter 1..6 throws DatabaseException 6012..6017; the statement
  // itself fails with Database::Exec's 1280-1284.
  static void Exec(const Argument& argument);
};

}  // namespace Database
}  // namespace ldx
