/*
 * Reads the base-unit part of the latest-information reply with one SQLite SELECT. kSelect joins
 * each latest-information row to its device, its property row and its battery and radio readings.
 * A DeviceFilter adds its conditions to the SQL and binds their values, and ExecSelect hands each
 * row to ReadBaseUnit. get builds and runs the whole query inside a MeasureCommand that targets
 * the result's elapsed field.
 */
#include "LdxComApi/apiLatest/latest_info_get_base_unit.h"

#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/device_filter.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

// A row appears only when both its device and its property row exist, because those joins are
// inner joins. A missing battery or radio reading gives 0 for both date and value through
// COALESCE. The text ends inside its WHERE clause, which appendWhere extends before the ORDER BY
// is added.
constexpr const char* kSelect =
    "SELECT device.id AS device_id, device.serial, device.model_code, device.dest_code,"
    " lp.model, lp.group_name, lp.name, lp.time_diff, lp.std_bias, lp.dst_bias,"
    " info.warning_status, info.has_warning_setting,"
    " CASE WHEN info.settings_id > 0 THEN 1 ELSE 0 END AS has_pending_setting,"
    " COALESCE(batt.event_date, 0) as batt_date, COALESCE(batt.battery, 0) as batt,"
    " COALESCE(rssi.event_date, 0) as rssi_date, COALESCE(rssi.rssi, 0) as rssi,"
    " info.last_settings_date, info.last_access_date"
    " FROM t_latest_device_info info"
    " INNER JOIN t_device as device ON info.device_id = device.id"
    " INNER JOIN t_device_property as lp ON info.device_property_id = lp.id"
    " LEFT OUTER JOIN t_battery as batt ON info.battery_id = batt.id"
    " LEFT OUTER JOIN t_rssi as rssi ON info.rssi_id = rssi.id"
    " WHERE device.is_deleted = 0 AND device.is_logger = 0";

// Each column index follows kSelect's select list one to one, so reordering the SELECT means
// renumbering these reads. sensorType is never set here and keeps its default.
void ReadBaseUnit(sqlite3_stmt* s, LatestInfoBaseUnit& unit) {
  using ldx::Database::detail::ColumnText;
  unit.deviceId = static_cast<int32_t>(sqlite3_column_int64(s, 0));
  unit.serial = ldx::Database::SerialFromText(ColumnText(s, 1));
  unit.modelCode = sqlite3_column_int(s, 2);
  unit.destCode = sqlite3_column_int(s, 3);
  unit.model = ColumnText(s, 4);
  unit.groupName = ColumnText(s, 5);
  unit.name = ColumnText(s, 6);
  unit.timeDiff = sqlite3_column_int(s, 7);
  unit.stdBias = sqlite3_column_int(s, 8);
  unit.dstBias = sqlite3_column_int(s, 9);
  unit.warningStatus = ColumnText(s, 10);
  unit.hasWarningSetting = sqlite3_column_int64(s, 11) != 0;
  // has_pending_setting is already reduced to 0 or 1 in SQL (settings_id > 0), so a nonzero test
  // is enough.
  unit.hasPendingSetting = sqlite3_column_int64(s, 12) != 0;
  unit.batteryDate = sqlite3_column_int64(s, 13);
  unit.battery = sqlite3_column_int(s, 14);
  unit.radioDate = sqlite3_column_int64(s, 15);
  unit.radioLevel = sqlite3_column_int(s, 16);
  unit.lastSettingsDate = sqlite3_column_int64(s, 17);
  unit.lastAccessDate = sqlite3_column_int64(s, 18);
}

}  // namespace

LatestInfoGetBaseUnit::Result LatestInfoGetBaseUnit::get(const Condition& condition) const {
  namespace db = ldx::Database;
  // The connection is checked before any SQL is built, so a missing one throws with the caller's
  // code and kNoConnection.
  if (arg_.connection == nullptr) ldx::Throw(arg_.code, db::kNoConnection);
  Result result;
  {
    // The inner block limits the measure to building and running the query.
    ldx::MeasureCommand measure(&result.elapsed);
    std::string sql = kSelect;
    // Condition.models is not passed to the filter, so models never narrow the result.
    const db::DeviceFilter filter{condition.serials, condition.names, condition.groups};
    filter.appendWhere(sql);
    // Eight upper-case hexadecimal digits sort as their numbers do.
    sql += " ORDER BY device.serial ASC;";

    db::SelectQuery query;
    // sql lives until the end of this block, after ExecSelect returns, so the pointer stays valid
    // for the whole query.
    query.sql = sql.c_str();
    query.code = arg_.code;
    // The lambdas capture by reference: filter, arg_ and result all outlive ExecSelect.
    query.binder = [&](sqlite3_stmt* stmt) { filter.bind(arg_.connection, stmt, arg_.code); };
    query.onRow = [&](sqlite3_stmt* stmt) {
      // Each row gets its own shared object, appended in the ORDER BY order.
      auto unit = std::make_shared<LatestInfoBaseUnit>();
      ReadBaseUnit(stmt, *unit);
      result.baseUnits.push_back(std::move(unit));
    };
    db::ExecSelect(query, arg_.connection, arg_.cancel);
  }
  return result;
}

}  // namespace comapi
