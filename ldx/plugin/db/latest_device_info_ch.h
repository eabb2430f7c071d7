// Queries of a device's latest-state channel rows (t_latest_device_info_ch):
// read the live channels, and write back only the cells a writer changed.
// Rows come into being only through InsertLatestDeviceInfoCh.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"

namespace ldx {
namespace Database {

struct LatestDeviceInfoCh {
  struct Arg {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    uint32_t device_id = 0;
    int32_t channel = 0;  // 0 or less selects every channel
  };

  // The device's channel rows whose is_deleted is 0 in ascending channel
  // order; with a channel above 0, at most that channel's row.
  // Throws DatabaseException(code, 0) on a failed bind, and the select codes
  // of t_latest_device_info_ch.
  static std::vector<t_latest_device_info_ch::Row> select(const Arg& arg, int32_t code);

  // Writes the set cells of `changes` (device_id, ch and the time stamps are
  // never written) into the row of arg's device and channel, renewing
  // updated_at; a missing row is left alone.
  // Throws Exception(code, 0) when arg's device id or channel is 0,
  // DatabaseException(code, 0) on a failed bind, and Database::Exec's
  // 1280-1284.
  static void update(const Arg& arg, const t_latest_device_info_ch::Row& changes, int32_t code);
};

}  // namespace Database
}  // namespace ldx
