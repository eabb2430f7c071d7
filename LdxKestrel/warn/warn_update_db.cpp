/*
 * Writes a completed warning post to the database, with run() calling the steps in a fixed order.
 * resolveRemoteUnits fills deviceId, devicePropertyId and chPropertyIds, which every later insert
 * and update uses. insertBatteries sets batteryId before the battery warning rows and remote-unit
 * updates read it. insertChWarning sets each channel's warningId, which updateChannels stores.
 * Every failure throws ldx::Exception with sub-code 0 through Fail, and rollback is left to the
 * caller. Mails are queued as t_sendmail rows, not sent here.
 */
#include "LdxKestrel/warn/warn_update_db.h"

#include <algorithm>
#include <map>

#include "LdxKestrel/warn/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/get_remote_unit_ids.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/t_sendmail.h"
#include "ldx/plugin/db/t_warning.h"

namespace korvex::warn {

namespace {

namespace Db = ldx::Database;

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The rowid of the latest insert on this connection, narrowed to 32 bits; it must be read right
// after the insert it belongs to.
uint32_t LastRowId(sqlite3* db) { return static_cast<uint32_t>(sqlite3_last_insert_rowid(db)); }

// A history row with every column the statement binds; callers set the rest.
Db::t_warning::Row WarningRow(const WarnDataRemoteUnit& unit, int64_t requestTime) {
  Db::t_warning::Row row;
  row.device_id = unit.deviceId;
  row.device_property_id = unit.devicePropertyId;
  row.request_date = requestTime;
  row.ch = 0u;
  row.ch_property_id = 0u;
  row.logger_warning_id = 0u;
  row.value_raw = 0u;
  row.battery_id = 0u;
  row.rssi_id = 0u;
  row.location_id = 0u;
  row.ex_contact_id = 0u;
  return row;
}

// Writes only when the status has at least 16 characters; a shorter status stays unchanged. The
// callers use indexes 0, 3, 4 and 5.
void SetStatusChar(std::string& status, size_t index, bool on) {
  if (status.size() >= 16) status[index] = on ? '1' : '0';
}

}  // namespace

// Active types are odd and the matching ended type is the next even number, for example upper
// limit 7/8 and range under 17/18. kStateOccurring has only the ended type 24.
int32_t WarnKindToType(bool active, WarnState kind) {
  switch (kind) {
    case kStateOccurring:
      if (active) Fail(kNoActiveType);
      return 24;
    case kKindUpperLimit:
      return active ? 7 : 8;
    case kKindLowerLimit:
      return active ? 9 : 10;
    case kKindSensor:
      return active ? 11 : 12;
    case kKindPulseRising:
      return active ? 19 : 20;
    case kKindPulseFalling:
      return active ? 21 : 22;
    case kKindRangeOver:
      return active ? 15 : 16;
    case kKindRangeUnder:
      return active ? 17 : 18;
    default:
      Fail(active ? kNoActiveType : kNoEndedType);
  }
}

// An empty list gives an empty string.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (const std::string& a : addresses) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

// The order is required: each step reads ids or flags that an earlier step wrote into the
// document.
void WarnUpdateDB::run() {
  if (requestTime == 0) Fail(kStoreNoRequestTime);
  resolveRemoteUnits();
  insertBatteries();
  insertWarnings();
  updateBaseUnitInfo();
  updateRemoteUnitInfo();
  updateChannels();
  queueMails();
}

void WarnUpdateDB::resolveRemoteUnits() {
  std::vector<uint32_t> serials;
  std::map<uint32_t, WarnDataRemoteUnit*> bySerial;
  for (WarnDataRemoteUnit& unit : file->remoteUnits) {
    // storeSerial and chPropertyIds are reset, so a second run rebuilds them instead of appending.
    unit.storeSerial = unit.serial;
    unit.chPropertyIds.clear();
    serials.push_back(unit.serial);
    bySerial[unit.serial] = &unit;
  }
  if (serials.empty()) return;
  const std::map<uint32_t, uint32_t> ids =
      Db::DeviceID::getIDs({connection, cancel, kStoreDeviceIds}, serials);
  // Keys of the returned map are unique. A serial posted twice, or one without a device id,
  // therefore leaves fewer ids than serials and fails.
  if (ids.size() != serials.size()) Fail(kStoreDeviceCount);

  std::map<uint32_t, uint32_t> serialOf;
  Stuff::GetRemoteUnitIDs::Arg arg{connection, cancel, kStoreRemoteUnitIds, {}};
  for (const auto& [serial, id] : ids) {
    serialOf[id] = serial;
    arg.device_ids.push_back(id);
  }
  // One row per channel. Because row.ch must equal the new count of chPropertyIds, each unit's
  // rows must come as channels 1, 2, 3 and so on; a gap or reordering fails kStoreChGap, and
  // chPropertyIds[n-1] belongs to channel n.
  for (const auto& row : Stuff::GetRemoteUnitIDs::run(arg)) {
    const auto serial = serialOf.find(row.device_id);
    if (serial == serialOf.end()) Fail(kStoreRemoteUnitIds);
    const auto found = bySerial.find(serial->second);
    if (found == bySerial.end()) Fail(kStoreNoRemoteUnit);
    WarnDataRemoteUnit* unit = found->second;
    if (unit == nullptr) Fail(kStoreNullRemoteUnit);
    if (unit->storeSerial != serial->second) Fail(kStoreOtherSerial);
    // Zero means not yet known; a second, different id for the same unit fails.
    if (unit->deviceId != 0 && unit->deviceId != row.device_id) Fail(kStoreTwoDeviceIds);
    unit->deviceId = row.device_id;
    if (unit->devicePropertyId != 0 && unit->devicePropertyId != row.device_property_id) {
      Fail(kStoreTwoPropertyIds);
    }
    unit->devicePropertyId = row.device_property_id;
    unit->chPropertyIds.push_back(row.ch_property_id);
    if (static_cast<int32_t>(unit->chPropertyIds.size()) != row.ch) Fail(kStoreChGap);
  }
}

void WarnUpdateDB::insertBatteries() {
  for (WarnDataRemoteUnit& unit : file->remoteUnits) {
    if (unit.battery == nullptr) continue;
    Db::t_battery::Row row;
    row.device_id = unit.deviceId;
    row.event_date = unit.battery->eventUnixtime;
    row.battery_raw = -1;
    row.battery = unit.battery->level;
    row.ext_ps_status = 0;
    row.is_warning_value = 1;
    Db::InsertBattery::Exec(connection, cancel, row);
    // Kept for the battery warning row and the remote unit's battery_id.
    unit.battery->batteryId = LastRowId(connection);
  }
}

void WarnUpdateDB::insertWarnings() {
  for (WarnDataRemoteUnit& unit : file->remoteUnits) {
    for (WarnDataCh& ch : unit.chs) insertChWarning(unit, ch);
    // Battery and comm rows are written for every kept item, changed or not.
    if (unit.battery != nullptr) {
      const bool active = IsActive(unit.battery->state);
      Db::t_warning::Row row = WarningRow(unit, requestTime);
      // Battery types are 1 and 2, comm types 13 and 14; status is 1 for active and 2 for ended.
      row.type = active ? 1 : 2;
      row.status = active ? 1 : 2;
      row.event_date = unit.battery->eventUnixtime;
      row.battery_id = unit.battery->batteryId;
      Db::InsertWarning::Exec(connection, cancel, row);
    }
    if (unit.comm != nullptr) {
      const bool active = IsActive(unit.comm->state);
      Db::t_warning::Row row = WarningRow(unit, requestTime);
      row.type = active ? 13 : 14;
      row.status = active ? 1 : 2;
      row.event_date = unit.comm->eventUnixtime;
      Db::InsertWarning::Exec(connection, cancel, row);
    }
  }
}

void WarnUpdateDB::insertChWarning(const WarnDataRemoteUnit& unit, WarnDataCh& ch) {
  // Channel numbers start at 1 and must lie within the resolved channels: three channels accept 1
  // to 3.
  if (ch.num < 1 || static_cast<size_t>(ch.num) > unit.chPropertyIds.size()) {
    Fail(kStoreChOutside);
  }
  Db::t_warning::Row row = WarningRow(unit, requestTime);
  row.ch = static_cast<uint32_t>(ch.num);
  row.ch_property_id = unit.chPropertyIds[static_cast<size_t>(ch.num) - 1];
  row.logger_warning_id = ch.id;
  row.value_raw = ch.valueRaw;

  // A warning that came and went writes two rows: first the start, with the active type and the
  // event date, then the end row below.
  if (ch.state == kStateCameAndWent) {
    Db::t_warning::Row start = row;
    start.type = WarnKindToType(true, ch.warnType);
    start.status = 1;
    start.event_date = ch.eventUnixtime;
    Db::InsertWarning::Exec(connection, cancel, start);
  }
  const bool active = IsActive(ch.state);
  row.type = WarnKindToType(active, ch.warnType);
  row.status = active ? 1 : 2;
  if (active) {
    row.event_date = ch.eventUnixtime;
  } else {
    if (file->header == nullptr) Fail(kStoreChNoHeader);
    row.event_date = file->header->createdUnixtime;  // an end is dated by the report
  }
  Db::InsertWarning::Exec(connection, cancel, row);
  // For came-and-went this is the end row, the later of the two inserts.
  ch.warningId = LastRowId(connection);
}

void WarnUpdateDB::updateBaseUnitInfo() {
  if (file->header == nullptr) Fail(kStoreBaseNoHeader);
  const auto& base = file->header->baseUnit;
  if (base == nullptr) Fail(kStoreBaseNoBaseUnit);
  std::string status = base->warningStatus;
  // Character 5 holds the base unit's warning flag. A short status counts as clear, and
  // warning_status joins the changes only when the stored flag differs from the posted one.
  const bool stored = status.size() >= 16 && status[5] != '0';
  Db::t_latest_device_info::Row changes;
  if (stored != base->warning) {
    SetStatusChar(status, 5, base->warning);
    changes.warning_status = status;
  }
  changes.last_access_date = requestTime;
  Db::LatestDeviceInfo::update({connection, cancel, baseUnitId, kStoreBaseUpdate}, changes);
}

void WarnUpdateDB::updateRemoteUnitInfo() {
  for (const WarnDataRemoteUnit& unit : file->remoteUnits) {
    if (unit.logger == nullptr) Fail(kStoreNoLogger);
    std::string status = unit.logger->warning_status;
    // Flag 0 is set when any stored channel is active. Posted channels count by their posted
    // state, the others by their stored type. For example, posted channel 1 ended and unposted
    // channel 2 stored as type 7 set it to '1'.
    if (!unit.chs.empty()) {
      const bool any = std::any_of(
          unit.logger->channels.begin(), unit.logger->channels.end(), [&](const auto& s) {
            const auto posted = std::find_if(unit.chs.begin(), unit.chs.end(),
                                             [&](const WarnDataCh& c) { return c.num == s.ch; });
            return posted != unit.chs.end() ? IsActive(posted->state)
                                            : IsOccurrenceType(s.warn_type);
          });
      SetStatusChar(status, 0, any);
    }
    Db::t_latest_device_info::Row changes;
    if (unit.battery != nullptr) {
      changes.battery_id = unit.battery->batteryId;
      SetStatusChar(status, 3, IsActive(unit.battery->state));
    }
    if (unit.comm != nullptr) SetStatusChar(status, 4, IsActive(unit.comm->state));
    // The status goes into the changes only when the post carried channels, a battery or a comm
    // item.
    if (!unit.chs.empty() || unit.battery != nullptr || unit.comm != nullptr) {
      changes.warning_status = status;
    }
    changes.last_access_date = requestTime;
    Db::LatestDeviceInfo::update({connection, cancel, unit.deviceId, kStoreUnitUpdate}, changes);
  }
}

void WarnUpdateDB::updateChannels() {
  for (const WarnDataRemoteUnit& unit : file->remoteUnits) {
    for (const WarnDataCh& ch : unit.chs) {
      Db::t_latest_device_info_ch::Row changes;
      // Each posted channel is pointed at the history row insertChWarning wrote last for it.
      changes.warning_id = ch.warningId;
      Db::LatestDeviceInfoCh::update({connection, cancel, unit.deviceId, ch.num}, changes,
                                     kStoreChUpdate);
    }
  }
}

void WarnUpdateDB::queueMails() {
  if (settings == nullptr) return;
  for (const auto& rule : settings->rules) {
    // Disabled rules and rules without any recipient are skipped.
    if (!rule.enable || (rule.mailTo.empty() && rule.mailCc.empty() && rule.mailBcc.empty())) {
      continue;
    }
    // The same test remoteUnitSection applies, so a mail is queued only when at least one unit has
    // a part the rule prints.
    const bool covered =
        std::any_of(file->remoteUnits.begin(), file->remoteUnits.end(), [&](const auto& unit) {
          return (rule.ch && std::any_of(unit.chs.begin(), unit.chs.end(),
                                         [](const WarnDataCh& c) { return c.notify; })) ||
                 (rule.battery && unit.battery != nullptr && unit.battery->changed) ||
                 (rule.comm && unit.comm != nullptr && unit.comm->changed);
        });
    if (!covered) continue;
    if (file->header == nullptr) Fail(kMailNoHeader);
    if (file->header->baseUnit == nullptr) Fail(kMailNoBaseUnit);

    Db::t_sendmail::Row row;
    row.type = 1;
    row.mail_from = settings->settings.mailFrom;
    row.mail_from_name = settings->settings.mailFromName;
    row.mail_to = JoinAddresses(rule.mailTo);
    row.mail_cc = JoinAddresses(rule.mailCc);
    row.mail_bcc = JoinAddresses(rule.mailBcc);
    row.subject = mail->subject(*file->header->baseUnit);
    row.body = mail->body(rule, *file);
    // Status, send count and send date start at 0, leaving the row unsent in the queue.
    row.status = 0;
    row.send_count = 0;
    row.send_date = 0;
    Db::InsertSendmail::Exec(connection, cancel, row);
  }
}

}  // namespace korvex::warn
