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

#include <tuple>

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
  auto cells() {
    return std::tie(
        id, device_id, is_reserved, reserved_type, setting_date, serial, firm_version,
        bootloader_version, ble_version, is_ble_enable, is_ble_passcode_enable, mac_address,
        push_interval, logger_name, group_name, ch1_name, ch2_name, rec_interval, rec_start_mode,
        rec_mode, ch1_type, ch2_type, lcd, rec_stop, ch1_adjustment_slope, ch1_adjustment_intercept,
        ch2_adjustment_slope, ch2_adjustment_intercept, warning_status, ch1_upper_limit,
        ch1_lower_limit, ch1_judgement_time, ch2_upper_limit, ch2_lower_limit, ch2_judgement_time,
        is_enable_dst_bias, dst_bias, time_diff, lan1_is_wlan_enable, lan1_ssid, lan1_wlan_sec_type,
        lan1_is_dhcp_enable, lan1_ip_address, lan1_subnet, lan1_gateway, lan1_dns1, lan1_dns2,
        lan2_is_wlan_enable, lan2_ssid, lan2_wlan_sec_type, lan2_is_dhcp_enable, lan2_ip_address,
        lan2_subnet, lan2_gateway, lan2_dns1, lan2_dns2, lan3_is_wlan_enable, lan3_ssid,
        lan3_wlan_sec_type, lan3_is_dhcp_enable, lan3_ip_address, lan3_subnet, lan3_gateway,
        lan3_dns1, lan3_dns2, created_at, updated_at);
  }
};

}  // namespace t_finch_setting
}  // namespace Database
}  // namespace ldx
