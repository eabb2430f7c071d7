// The newest battery reading of each of a list of devices.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <cstdint>
#include <vector>

#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_battery.h"

namespace ldx {
namespace Database {

struct Battery {
  using Arg = Database::Arg;

  // For each listed device that has battery rows, its newest row (highest
  // id, every cell set), ordered by device_id ascending; devices without
  // rows are absent, a device listed twice appears once.
  // Throws, with arg.code: Exception -1 no connection, -2 empty list (no SQL
  // is run); DatabaseException -3 a bind failed; the select codes of
  // t_battery.
  static std::vector<t_battery::Row> getLatest(const Arg& arg,
                                               const std::vector<uint32_t>& deviceIds);
};

}  // namespace Database
}  // namespace ldx
