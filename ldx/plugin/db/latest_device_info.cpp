/*
 * Reads, tests and partly updates one device's t_latest_device_info row. All three check the
 * connection first and name the device by Arg alone, binding its id through BindDeviceId. select
 * and has read through SelectRows. update builds its SET list from only the cells marked set, then
 * appends the WHERE text and binds the device id to its placeholder.
 */
#include "ldx/plugin/db/latest_device_info.h"

#include <vector>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/update_statement.h"

namespace ldx {
namespace Database {

namespace {

// The device id of the argument record is bound as a signed 32-bit value
// widened to 64 bits.
int BindDeviceId(sqlite3_stmt* stmt, int index, uint32_t device_id) {
  // The cast makes ids at or above 2^31 bind as negatives: 0x80000000 binds as -2147483648 and
  // 0xFFFFFFFF as -1, so they match rows stored with those signed values.
  return sqlite3_bind_int64(stmt, index, static_cast<int32_t>(device_id));
}

}  // namespace

std::shared_ptr<t_latest_device_info::Row> LatestDeviceInfo::select(const Arg& arg) {
  if (arg.connection == nullptr) Throw(arg.code, kNoConnection);
  std::vector<t_latest_device_info::Row> rows;
  SelectRows(arg.connection, arg.cancel, "SELECT * FROM t_latest_device_info WHERE device_id = ?; ",
             rows, [&](sqlite3_stmt* stmt) {
               check(arg.connection, BindDeviceId(stmt, 1, arg.device_id), arg.code,
                     kLatestInfoBadDeviceId);
             });
  // No row for the device gives null; otherwise only the first row returned is kept.
  if (rows.empty()) return nullptr;
  return std::make_shared<t_latest_device_info::Row>(std::move(rows.front()));
}

void LatestDeviceInfo::update(const Arg& arg, const t_latest_device_info::Row& changes) {
  if (arg.connection == nullptr) Throw(arg.code, kNoConnection);
  // device_id cannot be changed through this call, and rejecting it here also keeps it out of the
  // SET list.
  if (changes.device_id.isSet) Throw(arg.code, kLatestInfoDeviceIdSet);
  detail::UpdateStatement update("UPDATE t_latest_device_info SET ");
  update.set(changes.device_property_id, kLatestInfoBindDevicePropertyId);
  update.set(changes.battery_id, kLatestInfoBindBatteryId);
  update.set(changes.rssi_id, kLatestInfoBindRssiId);
  update.set(changes.location_id, kLatestInfoBindLocationId);
  update.set(changes.ex_contact_id, kLatestInfoBindExContactId);
  update.set(changes.rec_status, kLatestInfoBindRecStatus);
  update.set(changes.warning_status, kLatestInfoBindWarningStatus);
  update.set(changes.has_warning_setting, kLatestInfoBindHasWarningSetting);
  update.set(changes.last_data_date, kLatestInfoBindLastDataDate);
  update.set(changes.last_settings_date, kLatestInfoBindLastSettingsDate);
  update.set(changes.settings_id, kLatestInfoBindSettingsId);
  update.set(changes.last_access_date, kLatestInfoBindLastAccessDate);
  // The WHERE text is appended after the SET cells, so its device-id placeholder comes last in the
  // statement.
  update.where(" WHERE device_id = ?;");
  const uint32_t device_id = arg.device_id;
  update.key(
      [device_id](sqlite3_stmt* stmt, int index) { return BindDeviceId(stmt, index, device_id); },
      kLatestInfoBindWhereDeviceId);
  update.run(arg.connection, arg.cancel, arg.code);
}

bool LatestDeviceInfo::has(const Arg& arg) {
  if (arg.connection == nullptr) Throw(arg.code, kNoConnection);
  // Only has() refuses ids that read as negative; select and update bind such ids as they are.
  if (static_cast<int32_t>(arg.device_id) < 0) Throw(arg.code, kLatestInfoBadDeviceId);
  std::vector<t_latest_device_info::Row> rows;
  SelectRows(arg.connection, arg.cancel,
             "SELECT device_id FROM t_latest_device_info WHERE device_id = ?; ", rows,
             [&](sqlite3_stmt* stmt) {
               check(arg.connection, BindDeviceId(stmt, 1, arg.device_id), arg.code,
                     kLatestInfoHasBindFailed);
             });
  return !rows.empty();
}

}  // namespace Database
}  // namespace ldx
