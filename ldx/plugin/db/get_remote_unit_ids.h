// The property ids of devices and their channels, one record per channel row
// of the latest-state tables, ordered by device and channel. A query of the
// base-unit plug-in's own namespace, kept with the database layer it is made
// of.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "ldx/core/database.h"

namespace Stuff {

struct GetRemoteUnitIDs {
  struct Arg {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;
    int32_t code = 0;
    std::vector<uint32_t> device_ids;
  };

  struct Result {
    uint32_t device_id = 0;
    uint32_t device_property_id = 0;
    int32_t ch = 0;
    uint32_t ch_property_id = 0;
  };

  // Throws, with arg.code: Exception -1 no connection, -2 empty id list; every
  // failure while the statement runs, a cancellation included, becomes
  // Exception -4.
  static std::vector<Result> run(const Arg& arg);
};

}  // namespace Stuff
