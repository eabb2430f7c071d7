// Stuff::UpdateSettingsDate: renews the receive and setting dates of one
// stored settings row (device, type, counter) when a base unit posts
// settings under a counter that is already stored. No row matched is no
// error.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ldx/core/database.h"

namespace Stuff {

struct UpdateSettingsDate {
  struct Arg {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;  // may be null
    int32_t code = 0;
    uint32_t deviceId = 0;
    int32_t type = 0;
    uint32_t counter = 0;
    int64_t receiveDate = 0;  // UTC seconds
    int64_t settingDate = 0;  // UTC seconds
  };

  // Throws ldx::Exception(arg.code, -1) without a connection;
  // DatabaseException(arg.code, -2 .. -6) when binding parameter 1 .. 5
  // fails; Database::Exec's 1280-1284 (a set cancel flag included).
  static void run(const Arg& arg);
};

}  // namespace Stuff
