/*
 * Reads and partly updates a device's t_latest_device_info_ch rows. select builds its SQL per
 * call, adding a channel condition and a second parameter only for a positive channel. update
 * writes only the set cells, then binds the device id and the channel in the order of the two
 * WHERE placeholders.
 */
#include "ldx/plugin/db/latest_device_info_ch.h"

#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/update_statement.h"

namespace ldx {
namespace Database {

std::vector<t_latest_device_info_ch::Row> LatestDeviceInfoCh::select(const Arg& arg, int32_t code) {
  std::string sql = "SELECT * FROM t_latest_device_info_ch  WHERE device_id = ? AND is_deleted = 0";
  // A channel of 0 or below lists every live channel. For channel 3 the text gains " AND ch = ?"
  // and parameter 2 is bound to 3; otherwise parameter 2 does not exist and is never bound.
  const bool oneChannel = arg.channel > 0;
  if (oneChannel) sql += " AND ch = ?";
  sql += "  ORDER BY ch ASC; ";
  std::vector<t_latest_device_info_ch::Row> rows;
  SelectRows(arg.connection, arg.cancel, sql.c_str(), rows, [&](sqlite3_stmt* stmt) {
    check(arg.connection, sqlite3_bind_int(stmt, 1, static_cast<int32_t>(arg.device_id)), code, 0);
    if (oneChannel) check(arg.connection, sqlite3_bind_int(stmt, 2, arg.channel), code, 0);
  });
  return rows;
}

void LatestDeviceInfoCh::update(const Arg& arg, const t_latest_device_info_ch::Row& changes,
                                int32_t code) {
  // Only 0 is refused for either key; a negative channel passes and is bound as it stands.
  if (arg.device_id == 0 || arg.channel == 0) Throw(code, 0);
  detail::UpdateStatement update("UPDATE t_latest_device_info_ch SET ");
  // Every cell shares sub-code 0, so a failed bind does not say which cell failed.
  update.set(changes.ch_property_id, 0);
  update.set(changes.is_deleted, 0);
  update.set(changes.has_value, 0);
  update.set(changes.rec_first_data_time, 0);
  update.set(changes.rec_last_data_time, 0);
  update.set(changes.rec_data_raw, 0);
  update.set(changes.has_current_value, 0);
  update.set(changes.current_data_state, 0);
  update.set(changes.current_data_state_time, 0);
  update.set(changes.current_first_data_time, 0);
  update.set(changes.current_last_data_time, 0);
  update.set(changes.current_data_raw, 0);
  update.set(changes.warning_id, 0);
  update.where(" WHERE device_id = ? AND ch = ?;");
  const auto device_id = static_cast<int32_t>(arg.device_id);
  const int32_t channel = arg.channel;
  update.key([device_id](sqlite3_stmt* stmt,
                         int index) { return sqlite3_bind_int(stmt, index, device_id); },
             0);
  update.key(
      [channel](sqlite3_stmt* stmt, int index) { return sqlite3_bind_int(stmt, index, channel); },
      0);
  update.run(arg.connection, arg.cancel, code);
}

}  // namespace Database
}  // namespace ldx
