/*
 * Builds and runs the logger-list query: filters are appended per call to a fixed join text
 * (kSelect), and each result row, one per logger channel, is read by column position. Rows arrive
 * sorted by serial, device id and channel, so get() starts a new Logger whenever the device id
 * changes and appends each row's channel to the current Logger. ReadLogger fills the device part
 * from columns 0 to 21 and ReadChannel the channel part from 22 to 47, so those positions must
 * follow the SELECT list.
 */
#include "ldx/plugin/db/latest_logger.h"

#include "ldx/plugin/db/device_filter.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

namespace {

// The INNER JOINs leave out a logger without a latest-state, device-property or channel row, and
// any channel whose channel property or unit type is missing. The LEFT OUTER JOINs keep the
// logger, and COALESCE turns a missing battery, radio reading, warning or parent into 0 or empty
// text. Warning names come only from m_warning_type rows with lang 'ja'.
constexpr const char* kSelect =
    "SELECT device.id AS device_id, device.serial, device.model_code, device.dest_code,"
    " lp.model, lp.group_name, lp.name, lp.sensor_type, lp.time_diff, lp.std_bias, lp.dst_bias,"
    " lp.parent_id, COALESCE(device2.serial, '') as parent_serial,"
    " info.warning_status, info.has_warning_setting,"
    " CASE WHEN info.settings_id > 0 THEN 1 ELSE 0 END AS has_pending_setting,"
    " COALESCE(batt.event_date, 0) as batt_date, COALESCE(batt.battery, 0) as batt,"
    " COALESCE(rssi.event_date, 0) as rssi_date, COALESCE(rssi.rssi, 0) as rssi,"
    " info.last_settings_date, info.last_access_date,"
    " info_ch.ch, cp.name, cp.interval, cp.type, cp.scale_slope, cp.scale_intercept,"
    " cp.scale_significant_digits, cp.scale_significant_unit, cp.upper_limit_is_enabled,"
    " cp.upper_limit_raw, cp.lower_limit_is_enabled, cp.lower_limit_raw,"
    " COALESCE(warn.type, 0) as warn_type, COALESCE(wt.name, '') as warn_name,"
    " COALESCE(warn.logger_warning_id, 0) as logger_warning_id,"
    " info_ch.is_deleted, info_ch.has_value, info_ch.rec_first_data_time,"
    " info_ch.rec_last_data_time, info_ch.rec_data_raw, info_ch.has_current_value,"
    " info_ch.current_data_state, info_ch.current_data_state_time,"
    " info_ch.current_first_data_time, info_ch.current_last_data_time, info_ch.current_data_raw"
    " FROM t_latest_device_info info"
    " INNER JOIN t_device as device ON info.device_id = device.id"
    " INNER JOIN t_latest_device_info_ch as info_ch ON info.device_id = info_ch.device_id"
    " INNER JOIN t_device_property as lp ON info.device_property_id = lp.id"
    " INNER JOIN t_ch_property as cp ON info_ch.ch_property_id = cp.id"
    " INNER JOIN m_unit_type as unitm ON cp.type = unitm.id"
    " LEFT OUTER JOIN t_battery as batt ON info.battery_id = batt.id"
    " LEFT OUTER JOIN t_warning as warn ON info_ch.warning_id = warn.id"
    " LEFT OUTER JOIN m_warning_type as wt ON warn.type = wt.id AND wt.lang = 'ja'"
    " LEFT OUTER JOIN t_rssi as rssi ON info.rssi_id = rssi.id"
    " LEFT OUTER JOIN t_device as device2 ON lp.parent_id = device2.id";

// Keeps the low 32 bits of a 64-bit column: 4294967297 reads as 1, and -1 as 4294967295.
uint32_t Low32(sqlite3_stmt* stmt, int column) {
  return static_cast<uint32_t>(sqlite3_column_int64(stmt, column));
}

void ReadLogger(sqlite3_stmt* s, LatestLogger::Logger& l) {
  using detail::ColumnText;
  l.device_id = Low32(s, 0);
  l.serial = SerialFromText(ColumnText(s, 1));
  l.model_code = sqlite3_column_int(s, 2);
  l.dest_code = sqlite3_column_int(s, 3);
  l.model = ColumnText(s, 4);
  l.group_name = ColumnText(s, 5);
  l.name = ColumnText(s, 6);
  l.sensor_type = sqlite3_column_int(s, 7);
  l.time_diff = sqlite3_column_int(s, 8);
  l.std_bias = sqlite3_column_int(s, 9);
  l.dst_bias = sqlite3_column_int(s, 10);
  l.parent_id = sqlite3_column_int(s, 11);
  l.parent_serial = SerialFromText(ColumnText(s, 12));
  l.warning_status = ColumnText(s, 13);
  l.has_warning_setting = sqlite3_column_int(s, 14) != 0;
  // has_pending_setting is computed in SQL: 1 when settings_id is above 0, else 0.
  l.has_pending_setting = sqlite3_column_int(s, 15) != 0;
  l.batt_date = sqlite3_column_int64(s, 16);
  l.batt = sqlite3_column_int(s, 17);
  l.rssi_date = sqlite3_column_int64(s, 18);
  l.rssi = sqlite3_column_int(s, 19);
  l.last_settings_date = sqlite3_column_int64(s, 20);
  l.last_access_date = sqlite3_column_int64(s, 21);
}

void ReadChannel(sqlite3_stmt* s, LatestLogger::Channel& c) {
  using detail::ColumnText;
  c.ch = sqlite3_column_int(s, 22);
  c.name = ColumnText(s, 23);
  c.interval = sqlite3_column_int(s, 24);
  c.type = sqlite3_column_int(s, 25);
  c.property.scale_slope = ColumnText(s, 26);
  c.property.scale_intercept = ColumnText(s, 27);
  c.property.scale_significant_digits = sqlite3_column_int(s, 28);
  c.property.scale_significant_unit = ColumnText(s, 29);
  c.upper_limit_is_enabled = sqlite3_column_int(s, 30);
  c.upper_limit_raw = Low32(s, 31);
  c.lower_limit_is_enabled = sqlite3_column_int(s, 32);
  c.lower_limit_raw = Low32(s, 33);
  c.warn_type = sqlite3_column_int(s, 34);
  c.warn_name = ColumnText(s, 35);
  c.logger_warning_id = Low32(s, 36);
  c.is_deleted = sqlite3_column_int(s, 37) != 0;
  c.has_value = sqlite3_column_int(s, 38) != 0;
  c.rec_first_data_time = sqlite3_column_int64(s, 39);
  c.rec_last_data_time = sqlite3_column_int64(s, 40);
  c.rec_data_raw = Low32(s, 41);
  c.has_current_value = sqlite3_column_int(s, 42) != 0;
  c.current_data_state = sqlite3_column_int(s, 43);
  c.current_data_state_time = sqlite3_column_int64(s, 44);
  c.current_first_data_time = sqlite3_column_int64(s, 45);
  c.current_last_data_time = sqlite3_column_int64(s, 46);
  c.current_data_raw = Low32(s, 47);
}

}  // namespace

LatestLogger::Result LatestLogger::get(const Condition& condition) const {
  if (connection == nullptr) Throw(code, kNoConnection);
  Result result;
  {
    MeasureCommand measure(&result.elapsed);

    std::string sql = kSelect;
    // Every filter below is appended with AND, so this base condition must come first.
    sql += " WHERE device.is_deleted = 0 AND device.is_logger = 1";
    const DeviceFilter filter{condition.serials, condition.names, condition.groupNames};
    filter.appendWhere(sql);
    if (condition.hasWarning) {
      // The filter compares the status text, so only the exact string of sixteen zeros counts as
      // no warning.
      sql += *condition.hasWarning ? " AND info.warning_status <> '0000000000000000'"
                                   : " AND info.warning_status = '0000000000000000'";
    }
    // device.id keeps the rows of each device together even if two live
    // devices ever shared a serial.
    sql += " ORDER BY device.serial ASC, device.id ASC, info_ch.ch ASC";

    SelectQuery query;
    query.reuse = true;
    query.sql = sql.c_str();
    query.code = code;
    // The binder and onRow capture filter, current and result by reference. All of them live in
    // this block until ExecSelect returns, and sql is not changed after this point, so query.sql
    // stays valid.
    query.binder = [&](sqlite3_stmt* stmt) { filter.bind(connection, stmt, code); };
    std::shared_ptr<Logger> current;
    query.onRow = [&](sqlite3_stmt* stmt) {
      // A new device id starts a new Logger. Because ORDER BY puts device.id right after serial, a
      // device's rows are never split, so a logger is listed once even without a channel 1. For
      // example, rows for ids 7, 7, 9 give two loggers, with two channels and one channel.
      if (!current || current->device_id != Low32(stmt, 0)) {
        current = std::make_shared<Logger>();
        ReadLogger(stmt, *current);
        result.loggers.push_back(current);
      }
      // Every row, including the first of a device, adds one channel, in the ascending ch order of
      // the sort.
      ReadChannel(stmt, current->channels.emplace_back());
    };
    ExecSelect(query, connection, cancel);
  }
  return result;
}

}  // namespace Database
}  // namespace ldx
