/*
 * Writes one loaded settings block into the SQLite store inside a single transaction that Run
 * opens and commits as its last step, so nothing is committed unless every earlier step returned.
 * Run keeps the connection, the run time and the ids it finds in members that later steps read.
 * deviceId_ comes first and every query keys on it. devicePropertyId_, chPropertyId_ and
 * batteryId_ are settled before UpdateLatestLogger and UpdateLatestLoggerCh write them into the
 * latest-state rows. Those rows are rewritten only when a new id differs from the one stored
 * before this run, or when a battery or settings row was added. SettingsRow builds the
 * t_finch_setting row once, and the same row serves both the equality query of GetSettingsID and
 * the insert.
 */
#include "LdxFinchw/c4_run_update_database.h"

#include <memory>
#include <string>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/device_property.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/product.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/statement_cache.h"

namespace LdxFinchw {
namespace {

namespace D = ldx::Database;

// Codes of the store (ldx::Exception, sub-code 0 unless the step's own).
constexpr int32_t kDeviceId = 102011;
constexpr int32_t kLatestDeviceInfo = 102012;
constexpr int32_t kNoDeviceId = 102013;
constexpr int32_t kLatestChannelBind = 102015;
constexpr int32_t kDeviceProperty = 102030;
constexpr int32_t kChProperty = 102040;
constexpr int32_t kBadChannel = 102060;
constexpr int32_t kBatteryNoConnection = 6100;
constexpr int32_t kBatteryBind = 6102;
constexpr int32_t kSettingsRowWithoutId = 102072;  // + k: binding lookup parameter k failed
constexpr int32_t kLatestUpdateBind = 102162;      // + k: binding update parameter k failed
constexpr int32_t kLatestChExistsBind = 6083;
constexpr int32_t kLatestChUpdateBind = 102183;  // + k: binding update parameter k failed

// The warning_status that a newly inserted latest-state row starts with.
constexpr char kNoWarnings[] = "0000000000000000";

int64_t Now() { return NowUtc(); }

// Passes the return code of an sqlite3_bind_* call to D::check with the step's own code and
// sub-code 0.
void Bind(sqlite3* db, int rc, int32_t code) { D::check(db, rc, code, 0); }

}  // namespace

// is_reserved and reserved_type are set to 0, which matches the filter of GetSettingsID. As a
// result, an inserted row is exactly the row a later identical upload finds, so that upload adds
// nothing.
D::t_finch_setting::Row C4RunUpdateDatabase::SettingsRow(uint32_t deviceId, int64_t runTime,
                                                         const IC4Data& d) {
  D::t_finch_setting::Row r;
  r.device_id = deviceId;
  r.is_reserved = 0;
  r.reserved_type = 0;
  r.setting_date = runTime;
  // The serial is written as eight uppercase hex digits. For example, 0x1A2B3C4D becomes
  // "1A2B3C4D", and 0xABC becomes "00000ABC".
  r.serial = korvex::Format("%08X", d.Serial());
  r.firm_version = d.FirmVersion();
  r.bootloader_version = d.BootloaderVersion();
  r.ble_version = d.BleVersion();
  r.is_ble_enable = d.IsBleEnable() ? 1 : 0;
  r.is_ble_passcode_enable = d.IsBlePasscodeEnable() ? 1 : 0;
  r.mac_address = d.MacAddress();
  r.push_interval = d.PushInterval();
  r.logger_name = d.LoggerNameUtf8();
  r.group_name = d.GroupNameUtf8();
  r.ch1_name = d.ChNameUtf8(0);
  r.ch2_name = d.ChNameUtf8(1);
  r.rec_interval = d.RecInterval();
  r.rec_start_mode = d.RecStartMode();
  r.rec_mode = d.RecMode();
  r.ch1_type = d.ChType(0);
  r.ch2_type = d.ChType(1);
  r.lcd = d.Lcd();
  r.rec_stop = 0;
  r.ch1_adjustment_slope = d.AdjustmentSlope(0);
  r.ch1_adjustment_intercept = d.AdjustmentIntercept(0);
  r.ch2_adjustment_slope = d.AdjustmentSlope(1);
  r.ch2_adjustment_intercept = d.AdjustmentIntercept(1);
  r.warning_status = d.WarningStatus();
  r.ch1_upper_limit = d.UpperLimit(0);  // sign-extended from 16 bits
  r.ch1_lower_limit = d.LowerLimit(0);
  r.ch1_judgement_time = d.JudgementTime(0);
  r.ch2_upper_limit = d.UpperLimit(1);
  r.ch2_lower_limit = d.LowerLimit(1);
  r.ch2_judgement_time = d.JudgementTime(1);
  r.is_enable_dst_bias = d.IsEnableDstBias() ? 1 : 0;
  // Integer division truncates toward zero. For example, -330 is stored as -5, and 90 as 1.
  r.dst_bias = d.DstBias() / 60;
  r.time_diff = d.TimeDiff() / 60;
  // Pointers to the three sets of LAN columns, so that one loop can fill lan1..lan3 by index.
  struct Lan {
    D::IntegerColumn* wlan;
    D::TextColumn* ssid;
    D::IntegerColumn* sec;
    D::IntegerColumn* dhcp;
    D::TextColumn *ip, *subnet, *gateway, *dns1, *dns2;
  } lans[] = {
      {&r.lan1_is_wlan_enable, &r.lan1_ssid, &r.lan1_wlan_sec_type, &r.lan1_is_dhcp_enable,
       &r.lan1_ip_address, &r.lan1_subnet, &r.lan1_gateway, &r.lan1_dns1, &r.lan1_dns2},
      {&r.lan2_is_wlan_enable, &r.lan2_ssid, &r.lan2_wlan_sec_type, &r.lan2_is_dhcp_enable,
       &r.lan2_ip_address, &r.lan2_subnet, &r.lan2_gateway, &r.lan2_dns1, &r.lan2_dns2},
      {&r.lan3_is_wlan_enable, &r.lan3_ssid, &r.lan3_wlan_sec_type, &r.lan3_is_dhcp_enable,
       &r.lan3_ip_address, &r.lan3_subnet, &r.lan3_gateway, &r.lan3_dns1, &r.lan3_dns2},
  };
  // Block index n runs from 0 to 2 and fills lan(n+1).
  for (int n = 0; n < 3; ++n) {
    const Lan& lan = lans[n];
    *lan.wlan = d.IsWlanEnable(n) ? 1 : 0;
    *lan.ssid = d.Ssid(n);
    *lan.sec = d.WlanSecType(n);
    *lan.dhcp = d.IsDhcpEnable(n) ? 1 : 0;
    *lan.ip = d.IpAddress(n);
    *lan.subnet = d.Subnet(n);
    *lan.gateway = d.Gateway(n);
    *lan.dns1 = d.Dns1(n);
    *lan.dns2 = d.Dns2(n);
  }
  return r;
}

void C4RunUpdateDatabase::Run(sqlite3* db, const RunPrm& prm, const IC4Data& data) {
  // These members are set before the transaction opens, and every later step reads them. The
  // object therefore holds the state of one run.
  db_ = db;
  runTime_ = prm.runTime;
  D::Transaction transaction(db_);

  // A result of 0 throws kNoDeviceId, so every later query and row uses a nonzero device id.
  deviceId_ = D::DeviceID::get(D::Arg{db_, nullptr, kDeviceId}, data.Serial(), true);
  if (deviceId_ == 0) throw ldx::Exception(kNoDeviceId, 0);

  // The previous property id is read before GetDevicePropertyID runs. It is 0 when no latest row
  // exists, so on a first upload any nonzero new id counts as a change.
  const auto latest = D::LatestDeviceInfo::select({db_, nullptr, deviceId_, kLatestDeviceInfo});
  const uint32_t previousDeviceProperty = latest ? latest->device_property_id.value : 0;
  devicePropertyId_ = GetDevicePropertyID(data);

  // A previous channel id stays 0 unless exactly one latest channel row is found.
  uint32_t previousCh[2] = {0, 0};
  for (int ch = 0; ch < 2; ++ch) {
    const auto rows = D::LatestDeviceInfoCh::select(
        {db_, nullptr, deviceId_, static_cast<int32_t>(ch + 1)}, kLatestChannelBind);
    if (rows.size() == 1) previousCh[ch] = rows[0].ch_property_id.value;
    chPropertyId_[ch] = GetChPropertyID(data, ch);
  }

  // Both calls are made into variables before the test, so neither is skipped by short-circuiting.
  // UpdateBattery also sets batteryId_, which UpdateLatestLogger writes.
  const bool batteryAdded = UpdateBattery(data);
  const bool settingsAdded = UpdateSettings(data);
  if (devicePropertyId_ != previousDeviceProperty || batteryAdded || settingsAdded) {
    UpdateLatestLogger(data);
  }
  // Both channel rows are rewritten when either channel's property id changed.
  if (chPropertyId_[0] != previousCh[0] || chPropertyId_[1] != previousCh[1]) {
    UpdateLatestLoggerCh(data, 0);
    UpdateLatestLoggerCh(data, 1);
  }
  transaction.Commit();
}

// Builds the device property row from the block's names and biases, plus the product's model name,
// which is empty when Product finds none. It returns the id DeviceProperty gives for that row, and
// Run compares that id with the stored one.
uint32_t C4RunUpdateDatabase::GetDevicePropertyID(const IC4Data& data) {
  const auto product = D::Product{db_, nullptr, kDeviceProperty, data.Serial(), 0}.get();
  D::t_device_property::Row row;
  row.parent_id = 0;
  row.name = data.LoggerNameUtf8();
  row.group_name = data.GroupNameUtf8();
  row.model = product ? product->model_name : std::string();
  row.sensor_type = 0;
  // Divided by 60 and truncated, the same way as in SettingsRow, so both tables hold the same
  // figure.
  row.time_diff = data.TimeDiff() / 60;
  row.std_bias = 0;
  row.dst_bias = data.DstBias() / 60;
  row.timezone = std::string();
  return D::DeviceProperty{db_, nullptr, kDeviceProperty, &row}.get();
}

uint32_t C4RunUpdateDatabase::GetChPropertyID(const IC4Data& data, int ch) {
  // Only channel indexes up to 1 pass here. Run calls this with 0 and 1.
  if (ch > 1) throw ldx::Exception(kBadChannel, 0);
  D::t_ch_property::Row row;
  row.name = data.ChNameUtf8(ch);
  row.interval = data.RecInterval();
  const int type = data.ChType(ch);
  row.type = type == 14 ? 13 : type;  // the unit table knows no 14
  row.scale_slope = std::string();
  row.scale_intercept = std::string();
  row.scale_significant_digits = 0;
  row.scale_significant_unit = std::string();
  row.upper_limit_is_enabled = data.IsUpperLimitEnabled(ch) ? 1 : 0;
  row.lower_limit_is_enabled = data.IsLowerLimitEnabled(ch) ? 1 : 0;
  // Raw limits as the recorded-data store writes and compares them: one
  // form, so both stores find the same property row.
  row.upper_limit_raw = static_cast<uint16_t>(data.UpperLimit(ch));
  // Example: a lower limit of -10 is stored as raw 65526.
  row.lower_limit_raw = static_cast<uint16_t>(data.LowerLimit(ch));
  return D::ChProperty::get(D::Arg{db_, nullptr, kChProperty}, row, true);
}

// Compares only the newest battery row of the device. When its value equals the block's, its id is
// reused and false is returned. Otherwise a new row is inserted at runTime_ and its rowid becomes
// batteryId_.
bool C4RunUpdateDatabase::UpdateBattery(const IC4Data& data) {
  if (db_ == nullptr) throw ldx::Exception(kBatteryNoConnection, 0);
  const int value = data.Battery();
  std::vector<D::t_battery::Row> rows;
  D::SelectRows(
      db_, nullptr, "select * from t_battery where device_id = ? order by id desc limit 1;", rows,
      [&](sqlite3_stmt* stmt) { Bind(db_, sqlite3_bind_int64(stmt, 1, deviceId_), kBatteryBind); });
  // An older row with the same value does not count; only the row with the highest id is compared.
  if (!rows.empty() && rows[0].battery.value == value) {
    batteryId_ = rows[0].id.value;
    return false;
  }
  D::t_battery::Row row;
  row.device_id = deviceId_;
  row.event_date = runTime_;
  row.battery_raw = -1;
  row.battery = value;
  row.ext_ps_status = 0;
  row.is_warning_value = 0;
  D::InsertBattery::Exec(db_, nullptr, row);
  batteryId_ = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
  return true;
}

// Returns true only when a new row was inserted. A settings row equal to the newest stored one
// adds nothing.
bool C4RunUpdateDatabase::UpdateSettings(const IC4Data& data) {
  const D::t_finch_setting::Row row = SettingsRow(deviceId_, runTime_, data);
  if (GetSettingsID(row) != 0) return false;
  D::InsertFinchSetting::Exec(db_, nullptr, row);
  return true;
}

uint32_t C4RunUpdateDatabase::GetSettingsID(const D::t_finch_setting::Row& row) {
  // The newest non-reserved row, kept only when every compared column
  // equals the block's value (SQL "=": a stored NULL never does).
  const auto compared = std::tie(
      row.serial, row.firm_version, row.mac_address, row.push_interval, row.logger_name,
      row.group_name, row.ch1_name, row.ch2_name, row.rec_interval, row.rec_start_mode,
      row.rec_mode, row.ch1_type, row.ch2_type, row.lcd, row.ch1_adjustment_slope,
      row.ch1_adjustment_intercept, row.ch2_adjustment_slope, row.ch2_adjustment_intercept,
      row.warning_status, row.ch1_upper_limit, row.ch1_lower_limit, row.ch1_judgement_time,
      row.ch2_upper_limit, row.ch2_lower_limit, row.ch2_judgement_time, row.is_enable_dst_bias,
      row.dst_bias, row.time_diff, row.lan1_is_wlan_enable, row.lan1_ssid, row.lan1_wlan_sec_type,
      row.lan1_is_dhcp_enable, row.lan1_ip_address, row.lan1_subnet, row.lan1_gateway,
      row.lan1_dns1, row.lan1_dns2, row.lan2_is_wlan_enable, row.lan2_ssid, row.lan2_wlan_sec_type,
      row.lan2_is_dhcp_enable, row.lan2_ip_address, row.lan2_subnet, row.lan2_gateway,
      row.lan2_dns1, row.lan2_dns2, row.lan3_is_wlan_enable, row.lan3_ssid, row.lan3_wlan_sec_type,
      row.lan3_is_dhcp_enable, row.lan3_ip_address, row.lan3_subnet, row.lan3_gateway,
      row.lan3_dns1, row.lan3_dns2, row.bootloader_version, row.ble_version, row.is_ble_enable,
      row.is_ble_passcode_enable);
  // The static text is built on the first call only. The column list follows the tie order, which
  // is the same on every call, so the text fits every later row.
  static const std::string sql = [&] {
    // The inner query keeps only the newest non-reserved row, so the outer filter returns that row
    // or nothing, never an older identical row. "WHERE 1" lets every condition be appended with "
    // AND ".
    std::string text =
        "SELECT id FROM (SELECT * FROM t_finch_setting WHERE device_id = ? AND is_reserved = 0 "
        "AND reserved_type = 0 ORDER BY id DESC LIMIT 1) WHERE 1";
    std::apply(
        [&](const auto&... cell) { ((text += " AND " + std::string(cell.name) + " = ?"), ...); },
        compared);
    return text + ";";
  }();

  std::vector<D::t_finch_setting::Row> rows;
  // Parameter 1 is the device id, and each compared cell binds at 2, 3 and onward in tie order. A
  // failed bind reports kSettingsRowWithoutId plus its index: the device id reports 102073, and
  // serial, as parameter 2, reports 102074.
  D::SelectRows(db_, nullptr, sql.c_str(), rows, [&](sqlite3_stmt* stmt) {
    Bind(db_, sqlite3_bind_int(stmt, 1, static_cast<int>(deviceId_)), kSettingsRowWithoutId + 1);
    int k = 1;
    std::apply(
        [&](const auto&... cell) {
          ((++k, Bind(db_, D::detail::BindValue(stmt, k, cell.value), kSettingsRowWithoutId + k)),
           ...);
        },
        compared);
  });
  // Returns 0 when the newest row differs or none exists, and UpdateSettings then inserts.
  if (rows.empty()) return 0;
  if (!rows[0].id.isSet) throw ldx::Exception(kSettingsRowWithoutId, 0);
  return rows[0].id.value;
}

// Inserts the latest-state row of a device that has none, with zeroed references and the current
// time as both settings and access date. Otherwise it updates only the property, battery,
// warning-setting flag and settings date.
void C4RunUpdateDatabase::UpdateLatestLogger(const IC4Data& data) {
  const int hasWarningSetting = data.HasWarningSetting() ? 1 : 0;
  if (!D::LatestDeviceInfo::has({db_, nullptr, deviceId_, kLatestDeviceInfo})) {
    // One reading of the clock serves both dates, so they are equal on insert.
    const int64_t now = Now();
    D::t_latest_device_info::Row row;
    row.device_id = deviceId_;
    row.device_property_id = devicePropertyId_;
    row.battery_id = batteryId_;
    row.rssi_id = 0;
    row.location_id = 0;
    row.ex_contact_id = 0;
    row.rec_status = 0;
    row.warning_status = std::string(kNoWarnings);
    row.has_warning_setting = hasWarningSetting;
    row.last_data_date = 0;
    row.last_settings_date = now;
    row.settings_id = 0;
    row.last_access_date = now;
    D::InsertLatestDeviceInfo::Exec(db_, nullptr, row);
    return;
  }
  // The update leaves rssi, location, contact, rec and warning status, and last access date as
  // stored. last_settings_date takes the current time, not runTime_.
  D::ExecCached(db_, nullptr,
          "UPDATE t_latest_device_info SET device_property_id = ?, battery_id = ?, "
          "has_warning_setting = ?, last_settings_date = ?, "
          "updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE device_id = ?;",
          [&](sqlite3_stmt* stmt) {
            Bind(db_, sqlite3_bind_int64(stmt, 1, devicePropertyId_), kLatestUpdateBind + 1);
            Bind(db_, sqlite3_bind_int64(stmt, 2, batteryId_), kLatestUpdateBind + 2);
            Bind(db_, sqlite3_bind_int(stmt, 3, hasWarningSetting), kLatestUpdateBind + 3);
            Bind(db_, sqlite3_bind_int64(stmt, 4, Now()), kLatestUpdateBind + 4);
            Bind(db_, sqlite3_bind_int64(stmt, 5, deviceId_), kLatestUpdateBind + 5);
          });
}

void C4RunUpdateDatabase::UpdateLatestLoggerCh(const IC4Data& data, int ch) {
  // Existence ignores is_deleted: a deleted channel row is updated in place.
  std::vector<D::t_latest_device_info_ch::Row> rows;
  D::SelectRows(db_, nullptr,
                "SELECT device_id, rec_first_data_time FROM t_latest_device_info_ch "
                "WHERE device_id = ? AND ch=?;",
                rows, [&](sqlite3_stmt* stmt) {
                  Bind(db_, sqlite3_bind_int64(stmt, 1, deviceId_), kLatestChExistsBind);
                  Bind(db_, sqlite3_bind_int(stmt, 2, ch + 1), kLatestChExistsBind + 1);
                });
  // With no row for this channel, a new one is inserted that points at the channel's current
  // property id.
  if (rows.empty()) {
    D::InsertLatestDeviceInfoCh::Exec(
        db_, nullptr,
        D::t_latest_device_info_ch::NewChannel(deviceId_, static_cast<uint32_t>(ch + 1),
                                               chPropertyId_[ch]));
    return;
  }
  // A channel with a warning enabled keeps the warning it points to.
  const bool warnings = data.IsUpperLimitEnabled(ch) || data.IsLowerLimitEnabled(ch) ||
                        data.IsSensorWarningEnabled(ch);
  // The two forms of the text differ, so ExecCached sees two distinct statements. The optional
  // clause has no placeholder, so parameters 1 to 3 are the same in both forms.
  const std::string sql = std::string("UPDATE t_latest_device_info_ch SET ch_property_id = ?, ") +
                          (warnings ? "" : "warning_id = 0, ") +
                          "updated_at = strftime('%s', CURRENT_TIMESTAMP) "
                          "WHERE device_id = ? AND ch = ?;";
  D::ExecCached(db_, nullptr, sql.c_str(), [&](sqlite3_stmt* stmt) {
    Bind(db_, sqlite3_bind_int64(stmt, 1, chPropertyId_[ch]), kLatestChUpdateBind + 1);
    Bind(db_, sqlite3_bind_int64(stmt, 2, deviceId_), kLatestChUpdateBind + 2);
    Bind(db_, sqlite3_bind_int(stmt, 3, ch + 1), kLatestChUpdateBind + 3);
  });
}

}  // namespace LdxFinchw
