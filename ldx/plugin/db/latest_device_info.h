// Queries of a device's latest-state row (t_latest_device_info): read it,
// test whether it exists, and write back only the cells a writer changed.
// Rows come into being only through InsertLatestDeviceInfo.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "ldx/core/database.h"
#include "ldx/plugin/db/t_latest_device_info.h"

namespace ldx {
namespace Database {

struct LatestDeviceInfo {
  struct Arg {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    uint32_t device_id = 0;
    int32_t code = 0;
  };

  // The device's row (every cell set), or null when it has none.
  // Throws, with arg.code: Exception -1 no connection; DatabaseException -2
  // binding the device id failed; the select codes of t_latest_device_info.
  static std::shared_ptr<t_latest_device_info::Row> select(const Arg& arg);

  // Writes the set cells of `changes` into the device's row and renews
  // updated_at; a row with no set cell only renews updated_at, and a device
  // without a row is left alone.
  // Throws, with arg.code: Exception -1 no connection; Exception -2 when
  // changes.device_id is set (the device is named by arg alone), before any
  // SQL is built; DatabaseException on a failed bind: device_property_id -11,
  // battery_id -13, rssi_id -14, location_id -16, ex_contact_id -18,
  // rec_status -20, warning_status -22, has_warning_setting -24,
  // last_data_date -26, last_settings_date -28, settings_id -30,
  // last_access_date -32, the device id -33; and Database::Exec's 1280-1284.
  static void update(const Arg& arg, const t_latest_device_info::Row& changes);

  // True when the device has a row.
  // Throws, with arg.code: Exception -1 no connection; Exception -2 when the
  // device id, read as signed, is negative (nothing is run);
  // DatabaseException -3 the bind failed; the select codes of
  // t_latest_device_info.
  static bool has(const Arg& arg);
};

}  // namespace Database
}  // namespace ldx
