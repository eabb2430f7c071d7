// The warning state of devices and their channels: for each device with a
// latest-state row and channel rows, its warning status and, per channel in
// channel order, the latest warning id and that warning's event date.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

struct LatestWarning {
  using Arg = Database::Arg;

  // One device's warning state. Movable: a move leaves the source's status
  // and vectors empty.
  struct WarnInfo {
    uint32_t device_id = 0;
    bool has_warning_setting = false;
    std::string warning_status = "0000000000000000";
    std::vector<uint32_t> warning_ids;      // channel k at index k - 1
    std::vector<int64_t> warn_event_dates;  // UTC seconds; 0: no warning row
  };

  // One WarnInfo per device, in ascending device_id; an empty `deviceIds`
  // means every device.
  // Throws, with arg.code: Exception -1 no connection; Exception -11 when the
  // channel rows of a device are not numbered 1, 2, 3 ... without gaps; the
  // failures of ExecSelect (sub-codes 1 to 6), a cancellation included.
  static std::vector<WarnInfo> get(const Arg& arg, const std::vector<uint32_t>& deviceIds);
};

}  // namespace Database
}  // namespace ldx
