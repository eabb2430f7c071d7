// Row class of t_finch_setting: the settings history of a network logger, one
// row per settings block that differed from the newest stored one.
//
// Cells in the order the settings store names its columns (the LAN records'
// columns after the channel ones; the version-8 columns bootloader_version,
// ble_version, is_ble_enable and is_ble_passcode_enable right after
// firm_version), which is not the table's own column order: statements name
// their columns, and rows are read by column name.
//
// Rows are plain values: copyable and movable, every cell unset after
// construction. Not thread-safe beyond that.
#pragma once

#include <sqlite3.h>

#include <tuple>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx {
namespace Database {
namespace t_finch_setting {

struct Row {
  static constexpr TableCode kTable = kFinchSettingTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  IntegerColumn is_reserved{"is_reserved"};
  IntegerColumn reserved_type{"reserved_type"};
  TimeColumn setting_date{"setting_date"};
  TextColumn serial{"serial"};
  TextColumn firm_version{"firm_version"};
  TextColumn bootloader_version{"bootloader_version"};
  TextColumn ble_version{"ble_version"};
  IntegerColumn is_ble_enable{"is_ble_enable"};
  IntegerColumn is_ble_passcode_enable{"is_ble_passcode_enable"};
  TextColumn mac_address{"mac_address"};
  IntegerColumn push_interval{"push_interval"};
  TextColumn logger_name{"logger_name"};
  TextColumn group_name{"group_name"};
  TextColumn ch1_name{"ch1_name"};
  TextColumn ch2_name{"ch2_name"};
  IntegerColumn rec_interval{"rec_interval"};
  IntegerColumn rec_start_mode{"rec_start_mode"};
  IntegerColumn rec_mode{"rec_mode"};
  IntegerColumn ch1_type{"ch1_type"};
  IntegerColumn ch2_type{"ch2_type"};
  IntegerColumn lcd{"lcd"};
  IntegerColumn rec_stop{"rec_stop"};
  IntegerColumn ch1_adjustment_slope{"ch1_adjustment_slope"};
  IntegerColumn ch1_adjustment_intercept{"ch1_adjustment_intercept"};
  IntegerColumn ch2_adjustment_slope{"ch2_adjustment_slope"};
  IntegerColumn ch2_adjustment_intercept{"ch2_adjustment_intercept"};
  TextColumn warning_status{"warning_status"};
  IntegerColumn ch1_upper_limit{"ch1_upper_limit"};
  IntegerColumn ch1_lower_limit{"ch1_lower_limit"};
  IntegerColumn ch1_judgement_time{"ch1_judgement_time"};
  IntegerColumn ch2_upper_limit{"ch2_upper_limit"};
  IntegerColumn ch2_lower_limit{"ch2_lower_limit"};
  IntegerColumn ch2_judgement_time{"ch2_judgement_time"};
  IntegerColumn is_enable_dst_bias{"is_enable_dst_bias"};
  IntegerColumn dst_bias{"dst_bias"};
  IntegerColumn time_diff{"time_diff"};
  IntegerColumn lan1_is_wlan_enable{"lan1_is_wlan_enable"};
  TextColumn lan1_ssid{"lan1_ssid"};
  IntegerColumn lan1_wlan_sec_type{"lan1_wlan_sec_type"};
  IntegerColumn lan1_is_dhcp_enable{"lan1_is_dhcp_enable"};
  TextColumn lan1_ip_address{"lan1_ip_address"};
  TextColumn lan1_subnet{"lan1_subnet"};
  TextColumn lan1_gateway{"lan1_gateway"};
  TextColumn lan1_dns1{"lan1_dns1"};
  TextColumn lan1_dns2{"lan1_dns2"};
  IntegerColumn lan2_is_wlan_enable{"lan2_is_wlan_enable"};
  TextColumn lan2_ssid{"lan2_ssid"};
  IntegerColumn lan2_wlan_sec_type{"lan2_wlan_sec_type"};
  IntegerColumn lan2_is_dhcp_enable{"lan2_is_dhcp_enable"};
  TextColumn lan2_ip_address{"lan2_ip_address"};
  TextColumn lan2_subnet{"lan2_subnet"};
  TextColumn lan2_gateway{"lan2_gateway"};
  TextColumn lan2_dns1{"lan2_dns1"};
  TextColumn lan2_dns2{"lan2_dns2"};
  IntegerColumn lan3_is_wlan_enable{"lan3_is_wlan_enable"};
  TextColumn lan3_ssid{"lan3_ssid"};
  IntegerColumn lan3_wlan_sec_type{"lan3_wlan_sec_type"};
  IntegerColumn lan3_is_dhcp_enable{"lan3_is_dhcp_enable"};
  TextColumn lan3_ip_address{"lan3_ip_address"};
  TextColumn lan3_subnet{"lan3_subnet"};
  TextColumn lan3_gateway{"lan3_gateway"};
  TextColumn lan3_dns1{"lan3_dns1"};
  TextColumn lan3_dns2{"lan3_dns2"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  template <class Self>
  static auto Cells(Self& r) {
    return std::tie(
        r.id, r.device_id, r.is_reserved, r.reserved_type, r.setting_date, r.serial, r.firm_version,
        r.bootloader_version, r.ble_version, r.is_ble_enable, r.is_ble_passcode_enable,
        r.mac_address, r.push_interval, r.logger_name, r.group_name, r.ch1_name, r.ch2_name,
        r.rec_interval, r.rec_start_mode, r.rec_mode, r.ch1_type, r.ch2_type, r.lcd, r.rec_stop,
        r.ch1_adjustment_slope, r.ch1_adjustment_intercept, r.ch2_adjustment_slope,
        r.ch2_adjustment_intercept, r.warning_status, r.ch1_upper_limit, r.ch1_lower_limit,
        r.ch1_judgement_time, r.ch2_upper_limit, r.ch2_lower_limit, r.ch2_judgement_time,
        r.is_enable_dst_bias, r.dst_bias, r.time_diff, r.lan1_is_wlan_enable, r.lan1_ssid,
        r.lan1_wlan_sec_type, r.lan1_is_dhcp_enable, r.lan1_ip_address, r.lan1_subnet,
        r.lan1_gateway, r.lan1_dns1, r.lan1_dns2, r.lan2_is_wlan_enable, r.lan2_ssid,
        r.lan2_wlan_sec_type, r.lan2_is_dhcp_enable, r.lan2_ip_address, r.lan2_subnet,
        r.lan2_gateway, r.lan2_dns1, r.lan2_dns2, r.lan3_is_wlan_enable, r.lan3_ssid,
        r.lan3_wlan_sec_type, r.lan3_is_dhcp_enable, r.lan3_ip_address, r.lan3_subnet,
        r.lan3_gateway, r.lan3_dns1, r.lan3_dns2, r.created_at, r.updated_at);
  }

  auto cells() { return Cells(*this); }
  auto cells() const { return Cells(*this); }
};

}  // namespace t_finch_setting

// The INSERT of t_finch_setting: binds the 64 cells from device_id to
// lan3_dns2 (every cell but id, created_at and updated_at, in the row's
// order) at parameters 1 to 64. An unset bound cell throws before anything
// is stepped; codes of `kFinchSettingTable` (10510003-10510134).
struct InsertFinchSetting {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_finch_setting::Row& row);
};

}  // namespace Database
}  // namespace ldx
