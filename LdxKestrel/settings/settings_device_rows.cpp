// The device-row members of SettingsUpdateDB: the latest-state rows of the
// base unit and its remote units, the remote units' device, property and
// channel rows, and the warning records of units whose warnings were
// switched off while a warning was active.
#include <map>
#include <string>

#include "LdxKestrel/com/ch_property_rows.h"
#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/device_property.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/latest_warning.h"
#include "ldx/plugin/db/product.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_warning.h"

namespace db = ldx::Database;
namespace codes = korvex::settings;

namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The status written to cleared rows and compared against the stored warning state in
// storeRemoteUnits.
constexpr const char* kNoWarning = "0000000000000000";

// The warning record of a switch-off: type 0, status 3.
constexpr int32_t kSwitchOffWarningType = 0;
constexpr int32_t kSwitchOffWarningStatus = 3;

// A full first row for a device that has no latest state: ids and record status start at 0, there
// is no warning, and both the settings and access dates are the receive date.
db::t_latest_device_info::Row NewLatestRow(uint32_t deviceId, uint32_t propertyId,
                                           bool hasWarningSetting, int64_t receiveDate) {
  db::t_latest_device_info::Row row;
  row.device_id = deviceId;
  row.device_property_id = propertyId;
  row.battery_id = 0;
  row.rssi_id = 0;
  row.location_id = 0;
  row.ex_contact_id = 0;
  row.rec_status = 0;
  row.warning_status = kNoWarning;
  row.has_warning_setting = hasWarningSetting ? 1 : 0;
  row.last_data_date = 0;
  row.last_settings_date = receiveDate;
  row.settings_id = 0;
  row.last_access_date = receiveDate;
  return row;
}

}  // namespace

// When the base unit has no latest-state row, inserts one from the posted settings; otherwise
// updates only what changed, plus both dates. The update path uses oldInfo's device id and needs
// both records, since the change getters throw without them.
void SettingsUpdateDB::storeBaseUnitLatestInfo() {
  if (!newInfo) Fail(codes::kBaseLatestNoNewInfo);
  const db::LatestDeviceInfo::Arg has{connection, cancel, newInfo->deviceId, codes::kLatestInfoHas};
  if (!db::LatestDeviceInfo::has(has)) {
    if (!newInfo->settings) Fail(codes::kBaseLatestNoSettings);
    const BaseUnitSettings& settings = *newInfo->settings;
    db::t_device_property::Row property = settings.getDeviceProperty();
    // The model name is set before the id lookup, which takes the whole row.
    property.model = getModelName(newInfo->serial, property.sensor_type.value);
    const uint32_t propertyId = getDevicePropertyId(property);
    db::InsertLatestDeviceInfo::Exec(
        connection, cancel,
        NewLatestRow(newInfo->deviceId, propertyId, settings.isWarningEnabled(), receiveDate));
    return;
  }

  // updateLatestDeviceInfo writes only set cells, so unchanged property and warning columns keep
  // their stored values.
  db::t_latest_device_info::Row row;
  row.device_id = oldInfo->deviceId;
  if (const auto property = getChangedBaseUnitProperty()) {
    row.device_property_id = getDevicePropertyId(*property);
  }
  if (const auto warning = getChangedWarningSetting()) {
    row.has_warning_setting = *warning ? 1 : 0;
    // Switching warnings off also clears the warning status; switching them on leaves the status
    // as stored.
    if (!*warning) row.warning_status = kNoWarning;
  }
  row.last_settings_date = receiveDate;
  row.last_access_date = receiveDate;
  updateLatestDeviceInfo(row);
}

// Resolves each entry's device id, links kept units to the base unit and loads their latest
// warnings, then stores each unit. For each unit whose warning was switched off while a warning
// was active, it inserts a switch-off warning record and points every channel at it.
void SettingsUpdateDB::storeRemoteUnits(std::vector<SettingsRemoteUnitInfo>& entries) {
  const db::Arg arg{connection, cancel, codes::kDeviceIds};
  std::vector<uint32_t> serials;
  serials.reserve(entries.size());
  for (const auto& entry : entries) serials.push_back(entry.serial);
  // One batch lookup; each serial it does not return gets its id from DeviceID::get, with one
  // query per serial.
  const std::map<uint32_t, uint32_t> ids = db::DeviceID::getIDs(arg, serials);
  for (auto& entry : entries) {
    const auto found = ids.find(entry.serial);
    entry.deviceId =
        found != ids.end() ? found->second : db::DeviceID::get(arg, entry.serial, true);
    // Removed units get parent 0; kept units point at the new base unit's device id.
    entry.parentId = entry.removed ? 0 : newInfo->deviceId;
  }

  // Must run after the device ids are set, since warning states are matched to entries by device
  // id.
  loadWarnInfo(entries);

  for (auto& entry : entries) {
    storeRemoteUnit(entry);
    // The warning state tested is the one from before this post.
    const bool switchedOff = entry.warningSetting && !*entry.warningSetting;
    // Skips units whose switch was not turned off, units with no stored warning state, and units
    // whose stored status already shows no warning.
    if (!switchedOff || !entry.warnInfo || entry.warnInfo->warning_status == kNoWarning) continue;

    db::t_warning::Row warning;
    warning.device_id = entry.deviceId;
    warning.device_property_id = getRemoteUnitPropertyId(entry);
    warning.type = kSwitchOffWarningType;
    warning.status = kSwitchOffWarningStatus;
    warning.event_date = receiveDate;
    warning.request_date = receiveDate;
    warning.ch = 0;
    warning.ch_property_id = 0;
    warning.logger_warning_id = 0;
    warning.value_raw = 0;
    warning.battery_id = 0;
    warning.rssi_id = 0;
    warning.location_id = 0;
    warning.ex_contact_id = 0;
    db::InsertWarning::Exec(connection, cancel, warning);
    // The new warning's id is read from the connection right after its insert, before any later
    // insert changes it.
    const auto warningId = static_cast<uint32_t>(sqlite3_last_insert_rowid(connection));

    // Every channel of the unit's model, from 1, is pointed at the new warning.
    const int channels = entry.getChannelCount();
    for (int ch = 1; ch <= channels; ++ch) {
      db::t_latest_device_info_ch::Row row;
      row.device_id = entry.deviceId;
      row.ch = static_cast<uint32_t>(ch);
      row.warning_id = warningId;
      updateLatestDeviceInfoCh(row);
    }
  }
}

// Attaches to each entry the latest warning state of its device; entries without one keep a null
// warnInfo. A returned state whose device matches no entry throws.
void SettingsUpdateDB::loadWarnInfo(std::vector<SettingsRemoteUnitInfo>& entries) {
  std::vector<uint32_t> deviceIds;
  std::map<uint32_t, SettingsRemoteUnitInfo*> byDevice;
  for (auto& entry : entries) {
    deviceIds.push_back(entry.deviceId);
    byDevice[entry.deviceId] = &entry;  // a later entry of one device wins
  }
  const db::Arg arg{connection, cancel, codes::kLatestWarning};
  for (auto& info : db::LatestWarning::get(arg, deviceIds)) {
    const auto found = byDevice.find(info.device_id);
    if (found == byDevice.end()) Fail(codes::kWarnInfoWithoutEntry);
    if (found->second == nullptr) Fail(codes::kWarnInfoNullEntry);
    found->second->warnInfo = std::make_shared<db::LatestWarning::WarnInfo>(std::move(info));
  }
}

// A device without latest state gets a full row and one channel row per channel flag. Otherwise
// the row is updated, and channels are added, restored or marked deleted as the model's channel
// count changed.
void SettingsUpdateDB::storeRemoteUnit(SettingsRemoteUnitInfo& entry) {
  const db::LatestDeviceInfo::Arg has{connection, cancel, entry.deviceId, codes::kLatestInfoHas};
  if (!db::LatestDeviceInfo::has(has)) {
    // For a new row the warning is on only when both the base unit's switch and the unit's own are
    // on; a missing record counts as off.
    const bool warning =
        newInfo->settings->isWarningEnabled() && entry.record && entry.record->isWarningOn();
    db::InsertLatestDeviceInfo::Exec(
        connection, cancel,
        NewLatestRow(entry.deviceId, getRemoteUnitPropertyId(entry), warning, receiveDate));
    // The count here is the number of flags, which compareRemoteUnits sized from the new model, or
    // from the old one for a removed unit.
    for (int ch = 1; ch <= static_cast<int>(entry.chChanged.size()); ++ch) {
      insertChannel(entry, ch);
    }
    return;
  }

  db::t_latest_device_info::Row row;
  row.device_id = entry.deviceId;
  // The property id is rewritten only when identity, group or time changed.
  if (entry.changed) row.device_property_id = getRemoteUnitPropertyId(entry);
  if (entry.warningSetting) {
    row.has_warning_setting = *entry.warningSetting ? 1 : 0;
    if (!*entry.warningSetting) row.warning_status = kNoWarning;
  }
  row.last_settings_date = receiveDate;
  row.last_access_date = receiveDate;
  updateLatestDeviceInfo(row);

  auto channelRow = [&entry](int ch) {
    db::t_latest_device_info_ch::Row r;
    r.device_id = entry.deviceId;
    r.ch = static_cast<uint32_t>(ch);
    return r;
  };

  // Added channels run from one past the old count to the new count, for example 3 and 4 for old 2
  // and new 4; nothing runs when the count shrank.
  if (entry.chCount) {
    for (int ch = entry.chCount->oldCount + 1; ch <= entry.chCount->newCount; ++ch) {
      if (!entry.warnInfo) Fail(codes::kChannelsAddedNoWarnInfo);
      // The warning state lists deleted channels too: a channel it lists
      // existed before and comes back.
      if (entry.warnInfo->warning_ids.size() < static_cast<size_t>(ch)) {
        insertChannel(entry, ch);
      } else {
        // A returning channel is only undeleted here; its property is rewritten below if its flag
        // is set.
        auto r = channelRow(ch);
        r.is_deleted = 0;
        updateLatestDeviceInfoCh(r);
      }
    }
  }

  // Channel properties are rewritten only for channels flagged changed; a flag vector shorter than
  // the channel count throws.
  const int channels = entry.getChannelCount();
  for (int ch = 1; ch <= channels; ++ch) {
    if (static_cast<size_t>(ch) > entry.chChanged.size()) Fail(codes::kChannelBeyondFlags);
    if (!entry.chChanged[ch - 1]) continue;
    const uint32_t propertyId =
        db::ChProperty::get(db::Arg{connection, cancel, codes::kChPropertyGet},
                            MakeChPropertyRows(*entry.record, ch), true);
    auto r = channelRow(ch);
    r.ch_property_id = propertyId;
    updateLatestDeviceInfoCh(r);
  }

  // Dropped channels run from one past the current count to the old count; for example, current 2
  // and old 4 marks channels 3 and 4 deleted and clears their warning id.
  if (entry.chCount) {
    for (int ch = channels + 1; ch <= entry.chCount->oldCount; ++ch) {
      auto r = channelRow(ch);
      r.is_deleted = 1;
      r.warning_id = 0;
      updateLatestDeviceInfoCh(r);
    }
  }
}

// Inserts a new channel row whose property id comes from that channel of the unit's record;
// channels start at 1.
void SettingsUpdateDB::insertChannel(const SettingsRemoteUnitInfo& entry, int ch) {
  if (ch < 1) Fail(codes::kInsertChannelBelowOne);
  const uint32_t propertyId =
      db::ChProperty::get(db::Arg{connection, cancel, codes::kChPropertyGet},
                          MakeChPropertyRows(*entry.record, ch), true);
  db::InsertLatestDeviceInfoCh::Exec(
      connection, cancel,
      db::t_latest_device_info_ch::NewChannel(entry.deviceId, static_cast<uint32_t>(ch),
                                              propertyId));
}

// Looks up the product by serial and variant and returns its model name; a missing product or an
// empty name throws.
std::string SettingsUpdateDB::getModelName(uint32_t serial, int32_t variant) const {
  db::Product product;
  product.connection = connection;
  product.cancel = cancel;
  product.code = 0;
  product.serial = serial;
  product.variant = variant;
  const auto result = product.get();
  if (!result) Fail(codes::kNoProduct);
  if (result->model_name.empty()) Fail(codes::kEmptyModelName);
  return result->model_name;
}

// Returns what DeviceProperty::get gives for row; the row is only borrowed for the call.
uint32_t SettingsUpdateDB::getDevicePropertyId(const db::t_device_property::Row& row) const {
  db::DeviceProperty query;
  query.connection = connection;
  query.cancel = cancel;
  query.code = 0;
  query.row = &row;
  return query.get();
}

// The unit's property row, with its model name filled in from the serial and the sensor type.
uint32_t SettingsUpdateDB::getRemoteUnitPropertyId(const SettingsRemoteUnitInfo& entry) const {
  db::t_device_property::Row row = entry.makeDeviceProperty();
  row.model = getModelName(entry.serial, row.sensor_type.value);
  return getDevicePropertyId(row);
}

// Writes a partial update of one device's latest row. Device id and both dates are required, and
// the battery, rssi, location, contact, record status, data date and settings id cells must be
// unset. Property, status and switch are written only when set.
void SettingsUpdateDB::updateLatestDeviceInfo(const db::t_latest_device_info::Row& row) {
  if (!row.device_id.isSet) Fail(codes::kLatestUpdateNoDeviceId);
  if (!row.last_settings_date.isSet) Fail(codes::kLatestUpdateNoSettingsDate);
  if (!row.last_access_date.isSet) Fail(codes::kLatestUpdateNoAccessDate);
  if (row.battery_id.isSet) Fail(codes::kLatestUpdateBatterySet);
  if (row.rssi_id.isSet) Fail(codes::kLatestUpdateRssiSet);
  if (row.location_id.isSet) Fail(codes::kLatestUpdateLocationSet);
  if (row.ex_contact_id.isSet) Fail(codes::kLatestUpdateExContactSet);
  if (row.rec_status.isSet) Fail(codes::kLatestUpdateRecStatusSet);
  if (row.last_data_date.isSet) Fail(codes::kLatestUpdateLastDataSet);
  if (row.settings_id.isSet) Fail(codes::kLatestUpdateSettingsIdSet);

  // Placeholders are appended in the order the lambda binds them, so a new column needs both
  // changed together; each optional clause's trailing comma is absorbed by the fixed columns after
  // it.
  std::string sql = "UPDATE t_latest_device_info SET ";
  if (row.device_property_id.isSet) sql += " device_property_id = ?, ";
  if (row.warning_status.isSet) sql += " warning_status = ?, ";
  if (row.has_warning_setting.isSet) sql += " has_warning_setting = ?, ";
  sql += " last_settings_date = ?, ";
  sql += " last_access_date = ?, ";
  sql += " updated_at = strftime('%s', CURRENT_TIMESTAMP) ";
  sql += " WHERE device_id = ?;";

  sqlite3* const conn = connection;
  db::Exec(conn, cancel, sql.c_str(), [&row, conn](sqlite3_stmt* stmt) {
    // Parameters are numbered from 1, so index is pre-incremented; each bind result is checked
    // with its own code.
    int index = 0;
    auto bound = [conn](int rc, int32_t code) { db::check(conn, rc, code, 0); };
    if (row.device_property_id.isSet) {
      bound(sqlite3_bind_int64(stmt, ++index, row.device_property_id.value),
            codes::kLatestBindDevicePropertyId);
    }
    if (row.warning_status.isSet) {
      bound(
          sqlite3_bind_text(stmt, ++index, row.warning_status.value.c_str(), -1, SQLITE_TRANSIENT),
          codes::kLatestBindWarningStatus);
    }
    if (row.has_warning_setting.isSet) {
      bound(sqlite3_bind_int(stmt, ++index, row.has_warning_setting.value),
            codes::kLatestBindHasWarningSetting);
    }
    // Checked again inside the binder, though the checks above already require these cells.
    if (!row.last_settings_date.isSet) Fail(codes::kLatestBindSettingsDateUnset);
    bound(sqlite3_bind_int64(stmt, ++index, row.last_settings_date.value),
          codes::kLatestBindSettingsDate);
    if (!row.last_access_date.isSet) Fail(codes::kLatestBindAccessDateUnset);
    bound(sqlite3_bind_int64(stmt, ++index, row.last_access_date.value),
          codes::kLatestBindAccessDate);
    if (!row.device_id.isSet) Fail(codes::kLatestBindDeviceIdUnset);
    bound(sqlite3_bind_int64(stmt, ++index, row.device_id.value), codes::kLatestBindDeviceId);
  });
}

// Updates one channel's latest row through LatestDeviceInfoCh::update. Device and channel are
// required, plus at least one of property id, warning id and deletion flag, and every data cell
// must be unset.
void SettingsUpdateDB::updateLatestDeviceInfoCh(const db::t_latest_device_info_ch::Row& row) {
  if (!row.device_id.isSet) Fail(codes::kChUpdateNoDeviceId);
  if (!row.ch.isSet) Fail(codes::kChUpdateNoCh);
  if (!row.ch_property_id.isSet && !row.warning_id.isSet && !row.is_deleted.isSet) {
    Fail(codes::kChUpdateNothingToWrite);
  }
  if (row.has_value.isSet) Fail(codes::kChUpdateHasValueSet);
  if (row.rec_first_data_time.isSet) Fail(codes::kChUpdateRecFirstSet);
  if (row.rec_last_data_time.isSet) Fail(codes::kChUpdateRecLastSet);
  if (row.rec_data_raw.isSet) Fail(codes::kChUpdateRecRawSet);
  if (row.has_current_value.isSet) Fail(codes::kChUpdateHasCurrentSet);
  if (row.current_data_state.isSet) Fail(codes::kChUpdateStateSet);
  if (row.current_first_data_time.isSet) Fail(codes::kChUpdateCurrentFirstSet);
  if (row.current_last_data_time.isSet) Fail(codes::kChUpdateCurrentLastSet);
  if (row.current_data_raw.isSet) Fail(codes::kChUpdateCurrentRawSet);
  db::LatestDeviceInfoCh::Arg arg;
  arg.connection = connection;
  arg.cancel = cancel;
  arg.device_id = row.device_id.value;
  arg.channel = static_cast<int32_t>(row.ch.value);
  db::LatestDeviceInfoCh::update(arg, row, codes::kChUpdateStatement);
}
