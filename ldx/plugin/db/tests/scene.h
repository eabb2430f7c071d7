// Builds small device scenes in a test database with plain SQL: devices with
// their property and latest-state rows, channels with their property and
// latest-state rows, warnings, battery and radio readings.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "ldx/core/format.h"
#include "ldx/plugin/db/tests/db_test_support.h"

namespace dbtest {

// Field defaults let a test name only what it checks through designated initializers, as in
// {.serial = 0x3, .warning_status = kRaised}.
struct DeviceSpec {
  // Written as eight uppercase hex digits, so 0x1ABCD is stored as "0001ABCD".
  uint32_t serial = 0;
  std::string name = "logger";
  std::string group = "group";
  std::string model = "M1";
  std::string warning_status = "0000000000000000";
  int is_logger = 1;
  int is_deleted = 0;
  // Goes into t_device_property.parent_id, not into t_device.
  int64_t parent_id = 0;
  // These three ids are copied as given; no battery, radio or settings row is created for them.
  int64_t battery_id = 0;
  int64_t rssi_id = 0;
  int64_t settings_id = 0;
};

struct ChannelSpec {
  int ch = 1;
  int type = 13;  // a temperature type
  int is_deleted = 0;
  // Zero leaves the channel without a latest warning.
  int64_t warning_id = 0;
  int has_value = 0;
  int64_t rec_last_data_time = 0;
  // Printed with %u, so the whole uint32 range is stored unsigned.
  uint32_t rec_data_raw = 0;
  int has_current_value = 0;
  int current_data_state = 0;
  int64_t current_data_state_time = 0;
  int64_t current_last_data_time = 0;
  uint32_t current_data_raw = 0;
};

// Borrows the connection and does not close it. Each Add runs its INSERTs at once through RunSql,
// so rows exist as soon as the call returns.
class Scene {
 public:
  explicit Scene(sqlite3* db) : db_(db) {}

  // The t_device, t_device_property and t_latest_device_info rows of a
  // device; returns its id.
  int64_t AddDevice(const DeviceSpec& d) {
    // The three inserts must run in this order: each later row needs the rowid of the one before
    // it. The device id is read right after this insert, before the next insert replaces the last
    // rowid.
    Run(
        korvex::Format("INSERT INTO t_device(serial, model_code, dest_code, is_logger, type, "
                       "is_deleted, created_at,"
                       " updated_at) VALUES ('%08X', 1, 2, %d, 1, %d, 0, 0)",
                       d.serial, d.is_logger, d.is_deleted));
    const int64_t device = sqlite3_last_insert_rowid(db_);
    Run(korvex::Format(
        "INSERT INTO t_device_property(parent_id, name, group_name, model, sensor_type, time_diff,"
        " std_bias, dst_bias, timezone, created_at, updated_at) VALUES (%lld, %s, %s, %s, 0, 540, "
        "0,"
        " 60, 'Tokyo', 0, 0)",
        static_cast<long long>(d.parent_id), Quote(d.name).c_str(), Quote(d.group).c_str(),
        Quote(d.model).c_str()));
    // The property id is taken before the t_latest_device_info insert, which would otherwise
    // replace it.
    const int64_t property = sqlite3_last_insert_rowid(db_);
    Run(korvex::Format(
        "INSERT INTO t_latest_device_info(device_id, device_property_id, battery_id, rssi_id,"
        " warning_status, has_warning_setting, settings_id, last_settings_date, last_access_date,"
        " created_at, updated_at) VALUES (%lld, %lld, %lld, %lld, %s, 1, %lld, 11, 12, 0, 0)",
        static_cast<long long>(device), static_cast<long long>(property),
        static_cast<long long>(d.battery_id), static_cast<long long>(d.rssi_id),
        Quote(d.warning_status).c_str(), static_cast<long long>(d.settings_id)));
    return device;
  }

  // A t_ch_property row of the channel's type and the channel's
  // t_latest_device_info_ch row.
  void AddChannel(int64_t device, const ChannelSpec& c) {
    // Each call adds a new channel property row, even for a type already used. The upper limit is
    // enabled at the uint32 maximum, and the lower limit is disabled.
    Run(korvex::Format(
        "INSERT INTO t_ch_property(name, interval, type, scale_slope, scale_intercept,"
        " scale_significant_digits, scale_significant_unit, upper_limit_is_enabled,"
        " lower_limit_is_enabled, upper_limit_raw, lower_limit_raw, created_at, updated_at)"
        " VALUES ('ch%d', 60, %d, '1', '0', 1, 'C', 1, 0, 4294967295, 0, 0, 0)",
        c.ch, c.type));
    const int64_t property = sqlite3_last_insert_rowid(db_);
    Run(korvex::Format(
        "INSERT INTO t_latest_device_info_ch(device_id, ch, ch_property_id, has_value,"
        " rec_last_data_time, rec_data_raw, warning_id, is_deleted, has_current_value,"
        " current_data_state, current_data_state_time, current_last_data_time, current_data_raw,"
        " created_at, updated_at) VALUES (%lld, %d, %lld, %d, %lld, %u, %lld, %d, %d, %d, %lld,"
        " %lld, %u, 0, 0)",
        static_cast<long long>(device), c.ch, static_cast<long long>(property), c.has_value,
        static_cast<long long>(c.rec_last_data_time), c.rec_data_raw,
        static_cast<long long>(c.warning_id), c.is_deleted, c.has_current_value,
        c.current_data_state, static_cast<long long>(c.current_data_state_time),
        static_cast<long long>(c.current_last_data_time), c.current_data_raw));
  }

  // A t_warning row; returns its id.
  int64_t AddWarning(int64_t device, int ch, int type, int64_t event_date,
                     int64_t logger_warning_id = 0) {
    // The type is written into both type and status, and event_date fills both date columns.
    // Property ids are fixed at 1.
    Run(korvex::Format(
        "INSERT INTO t_warning(device_id, device_property_id, type, status, event_date,"
        " request_date, ch, ch_property_id, logger_warning_id, value_raw, created_at, updated_at)"
        " VALUES (%lld, 1, %d, %d, %lld, %lld, %d, 1, %lld, 0, 0, 0)",
        static_cast<long long>(device), type, type, static_cast<long long>(event_date),
        static_cast<long long>(event_date), ch, static_cast<long long>(logger_warning_id)));
    return sqlite3_last_insert_rowid(db_);
  }

  void Run(const std::string& sql) { RunSql(db_, sql); }

  // Doubles each single quote to make an SQL literal, so it's becomes 'it''s'.
  static std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
  }

 private:
  sqlite3* db_;
};

}  // namespace dbtest
