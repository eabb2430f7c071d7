/*
 * Stores one warning post in a single transaction and leaves the mail text for the caller. run()
 * reads the payload, accepts exactly one device, resolves its id and calls update(), which runs
 * channelPart(), then batteryPart(), then updateLatestDevice(), before the commit. Each channel
 * and the battery are classified against their newest t_warning row; the event picks the row to
 * insert, whether a mail is due (mailFlag_), and the text appended to mailText_. Property and
 * battery ids are looked up, or inserted when missing, on each call; later calls in the same
 * transaction find the rows an earlier call inserted.
 */
#include "LdxFinchw/c5/c5_warn_processor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "LdxFinchw/c5/c5_monitor_record.h"
#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_warning.h"

namespace {

using ldx::WarnData::Ch;
using ldx::WarnData::Device;

// Sub-code is always 0. Being noreturn lets switch branches and lambdas fail without a result
// value.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Rows the sensor-warning repair writes when a sensor error cleared; they
// are no warning of the logger's.
constexpr int32_t kRepairStatus = 12;

// Presence is all that counts: an empty but present text still passes the completeness check in
// channelPart.
bool HasText(const std::optional<std::u16string>& text) { return text.has_value(); }

// Turns a failed bind into the database's error, carrying both the caller's code and the SQLite
// result.
void BindOrThrow(sqlite3* db, int rc, int32_t code) {
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, code, 0, rc);
}

// Returns a function-static empty string when the text is absent, so the reference stays valid
// after the call.
const std::u16string& TextOr(const std::optional<std::u16string>& text) {
  static const std::u16string kEmpty;
  return text ? *text : kEmpty;
}

// The kind of warning a previous row left open: 2 upper, 3 lower, 4 sensor,
// 1 closed, 0 none.
int PreviousKind(int32_t status, int32_t type) {
  // Status 1 rows are openings; types 7, 9 and 11 are the occurrence types that writeChannelRow
  // writes. For example, status 1 with type 9 gives 3 (lower).
  if (status == 1) {
    switch (type) {
      case 7:
        return 2;
      case 9:
        return 3;
      case 11:
        return 4;
      default:
        return 0;
    }
  }
  // Recovery (2) and end (3) rows give 1. Any other status, including the repair status, gives 0.
  return (status == 2 || status == 3) ? 1 : 0;
}

// A raw word of a posted value: Celsius tenths offset by 1000, Fahrenheit
// converted first. Kept within the 16 bits of a raw word.
uint32_t ValueRaw(const Ch& ch) {
  // An absent or empty value counts as 0.
  const double v = TextOr(ch.value).empty() ? 0.0 : korvex::ToDouble(*ch.value);
  // Example: 25.3 in Celsius gives 253 + 1000 = 1253; 77 in Fahrenheit gives (45 * 5 / 9) * 10 +
  // 1000 = 1250.
  const double raw = TextOr(ch.unit) == u"F" ? (v - 32) * 5 / 9 * 10 + 1000 : v * 10 + 1000;
  // Truncates toward zero, then clamps: 2.55 gives 1025.5 and so 1025; anything below -100 Celsius
  // becomes 0.
  return static_cast<uint32_t>(std::clamp(std::trunc(raw), 0.0, 65535.0));
}

}  // namespace

C5WarnProcessor::C5WarnProcessor(Settings settings) : settings_(std::move(settings)) {}

bool C5WarnProcessor::IsWarnMailEnabled(const std::u16string& company) {
  // Only an exact, case-sensitive match of the literal picks the first key; any other company
  // text, empty included, picks the second.
  const std::string key = company == u"tirlo" ? "TIRLO CORPORATION" : "Korvex Corporation";
  const std::string path = ldx::SwitchFilePath(key, "HttpLodesMng");
  // No switch file location means mails are off.
  if (path.empty()) return false;
  // A file that cannot be read also means off.
  const auto lines = ldx::ReadKeyValueFile(path, nullptr);
  if (!lines) return false;
  // Only the first EnableWarnMail line decides; later duplicates are never read.
  for (const auto& [name, value] : *lines) {
    if (name != "EnableWarnMail") continue;
    int64_t number = 0;
    // The whole value must parse: "1" is on, "0" is off, and " 1", "1x" or an out-of-range number
    // is off, because from_chars skips no spaces and reports overflow.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    return ec == std::errc() && end == value.data() + value.size() && number != 0;
  }
  return false;
}

void C5WarnProcessor::run(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                          const uint8_t* begin, const uint8_t* end, int64_t now) {
  // Kept on members because the private helpers read them; one object serves one request.
  db_ = db;
  cancel_ = cancel;
  now_ = now;
  // Reading happens before the transaction opens, so a malformed payload does no database work.
  ldx::WarnData::PreCheck(begin, end);
  file_ = ldx::WarnData::Read(begin, end);
  if (file_.devices.empty()) Fail(c5::kNoDevice);
  // A later device would be stored under the first one's id and properties.
  if (file_.devices.size() > 1) Fail(c5::kTooManyDevices);

  // If Commit() is never reached, the transaction object rolls back as an exception leaves run().
  ldx::Database::Transaction transaction(db_);
  try {
    deviceId_ = ldx::Database::DeviceID::get({db_, cancel_, c5::kDeviceIdLookup},
                                             file_.devices.front().serial, true);
  } catch (const ldx::CancelException&) {
    // Cancellation passes through unchanged, not rewrapped.
    throw;
  } catch (const ldx::Exception& e) {
    // Example: a lookup failure with code 500 and sub-code 0 becomes kDeviceIdLookup with sub-code
    // 500; a nonzero sub-code is kept instead.
    throw ldx::Exception(c5::kDeviceIdLookup, e.subCode != 0 ? e.subCode : e.code);
  }
  update(file_.devices.front());
  transaction.Commit();
}

void C5WarnProcessor::update(const Device& device) {
  // The header is written first, so the channel and battery texts follow it.
  if (settings_.mailSwitch) mailText_ = mailHeader(device, now_);
  // A post whose channels all lack an id writes no channel rows and no latest-channel updates.
  if (std::any_of(device.channels.begin(), device.channels.end(),
                  [](const Ch& ch) { return ch.id.has_value(); })) {
    channelPart(device);
  }
  if (device.batt) batteryPart(device);
  // Runs last so deviceWarning_ and batteryWarning_ already hold this post's values.
  updateLatestDevice();
  if (settings_.mailSwitch && mailFlag_) {
    mailText_ += u"End of mail.";
  } else {
    // Without a due mail, mailText() stays "", even when the switch is on.
    mailText_.clear();
  }
}

void C5WarnProcessor::channelPart(const Device& device) {
  // Cleared before the loop so it reflects only this device's channels.
  logWritten_ = false;
  for (size_t k = 0; k < device.channels.size(); ++k) {
    const Ch& ch = device.channels[k];
    // One-based channel number, as stored in t_warning.ch.
    const int32_t n = static_cast<int32_t>(k + 1);
    // Any state besides 0 and 1 sets the device-warning digit in updateLatestDevice.
    if (ch.state != 0 && ch.state != 1) deviceWarning_ = true;

    const std::optional<Previous> previous = previousChannelRow(n);
    // A previous row counts as open unless it is a recovery (2) or an end (3).
    const bool open = previous && previous->status != 2 && previous->status != 3;
    const int kind = previous ? PreviousKind(previous->status, previous->type) : 0;
    int c;
    if (!open) {
      switch (ch.state) {
        case 1:
          c = kNormal;
          break;
        case 2:
          c = kUpperBegins;
          break;
        case 3:
          c = kLowerBegins;
          break;
        case 4:
          c = kSensorBegins;
          break;
        default:
          c = kUnknown;
      }
    } else if (!ch.id) {
      c = kEndedWithoutId;
    } else {
      const bool same = *ch.id == previous->logger_warning_id;
      // Example: upper opened with id 5, now state 2 with id 6. The mismatch is recorded and
      // kUpperBegins inserts a new row. State 1 still recovers despite a mismatch.
      if (!same) record(u"Warning ID mismatch.", 0);
      switch (ch.state) {
        case 1:
          c = kRecovered;
          break;
        case 2:
          c = same && kind == 2 ? kUpperContinues : kUpperBegins;
          break;
        case 3:
          c = same && kind == 3 ? kLowerContinues : kLowerBegins;
          break;
        case 4:
          c = same && kind == 4 ? kSensorContinues : kSensorBegins;
          break;
        default:
          c = kUnknown;
      }
    }

    // Begins and continues need a time and an id. Upper and lower beginnings also need a value and
    // a unit; a sensor beginning stores value 0 instead.
    if (c >= kUpperBegins && c <= kSensorContinues) {
      const bool complete =
          ch.unix_time && ch.id &&
          ((c != kUpperBegins && c != kLowerBegins) || (HasText(ch.value) && HasText(ch.unit)));
      if (!complete) {
        Fail(previous ? c5::kChannelWarningIncompleteAgain : c5::kChannelWarningIncomplete);
      }
    }
    // Without history, only a beginning asks for a mail.
    if (!previous) {
      if (c == kUpperBegins || c == kLowerBegins || c == kSensorBegins) mailFlag_ = true;
    } else if (c <= kSensorContinues || c == kEndedWithoutId) {
      mailFlag_ = true;
    }

    // channelText runs even when the switch is off, because it writes the event's monitor-log
    // record.
    if (settings_.mailSwitch) {
      mailText_ += channelText(device, k, c);
    } else {
      (void)channelText(device, k, c);
    }
    uint32_t warningId = writeChannelRow(ch, k, c, kind);
    // Continues, normal and unknown insert nothing and return 0. A continuation points the channel
    // at the open row; normal leaves warning_id at 0.
    if (warningId == 0 && previous &&
        (c == kUpperContinues || c == kLowerContinues || c == kSensorContinues)) {
      warningId = previous->id;
    }
    updateLatestChannel(ch, k, warningId);
  }
}

void C5WarnProcessor::batteryPart(const Device& device) {
  const ldx::WarnData::Battery& batt = *device.batt;
  // Feeds the battery digit of the warning status.
  if (batt.state == 2) batteryWarning_ = true;
  const std::optional<Previous> previous = previousBatteryRow();
  const bool open = previous && previous->status != 2 && previous->status != 3;
  // 2: the previous row opened a battery warning.
  const int a = previous && previous->status == 1 ? 2 : 0;
  int e;
  if (batt.state == 1) {
    e = open ? kRecovered : kNormal;
  } else if (batt.state == 2) {
    e = open && a == 2 ? kBatteryContinues : kBatteryBegins;
  } else {
    e = kUnknown;
  }
  // Only recovery may lack a time, and it then uses now_.
  if ((e == kBatteryBegins || e == kBatteryContinues) && !batt.time) {
    Fail(previous ? c5::kBatteryWarningWithoutTimeAgain : c5::kBatteryWarningWithoutTime);
  }
  if (!previous) {
    if (e == kBatteryBegins) mailFlag_ = true;
  } else if (e == kNormal || e == kRecovered || e == kBatteryBegins || e == kBatteryContinues) {
    mailFlag_ = true;
  }
  // Called either way so the battery record is written.
  if (settings_.mailSwitch) {
    mailText_ += batteryText(device, e);
  } else {
    (void)batteryText(device, e);
  }

  // Both ids are resolved before the early return, so a post that writes no battery row may still
  // insert a property row or a placeholder battery row.
  const uint32_t propertyId = devicePropertyId();
  const uint32_t batteryRowId = batteryId();
  int32_t type = 0;
  int32_t status = 0;
  if (e == kBatteryBegins) {
    type = 1;
    status = 1;
  } else if (e == kRecovered) {
    // An open row whose status is not 1, 2 or 3 cannot be recovered.
    if (a != 2) Fail(c5::kBatteryRecoveryWithoutWarning);
    type = 2;
    status = 2;
  } else {
    // Normal, continues and unknown insert nothing.
    return;
  }
  ldx::Database::t_warning::Row row;
  row.device_id = deviceId_;
  row.device_property_id = propertyId;
  row.type = type;
  row.status = status;
  row.event_date = batt.time.value_or(now_);
  row.request_date = now_;
  row.ch = 0;
  row.ch_property_id = 0;
  row.logger_warning_id = 0;
  row.value_raw = 0;
  row.battery_id = batteryRowId;
  row.rssi_id = 0;
  row.location_id = 0;
  row.ex_contact_id = 0;
  ldx::Database::InsertWarning::Exec(db_, cancel_, row);
}

std::optional<C5WarnProcessor::Previous> C5WarnProcessor::previousChannelRow(int32_t n) const {
  std::vector<Previous> rows;
  ldx::Database::SelectQuery query;
  query.reuse = true;
  // LIMIT 2 lets one repair row be skipped. Example: newest id 9 with status 12, then id 8 with
  // status 1, returns row 8. When both rows are repairs, the channel counts as having no history.
  query.sql =
      "SELECT id, status, type, logger_warning_id FROM t_warning WHERE device_id = ? AND ch = ?"
      " ORDER BY id DESC LIMIT 2;";
  query.binder = [&](sqlite3_stmt* stmt) {
    sqlite3_bind_int64(stmt, 1, deviceId_);
    sqlite3_bind_int(stmt, 2, n);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    // A NULL logger_warning_id reads as 0.
    rows.push_back({static_cast<uint32_t>(sqlite3_column_int64(stmt, 0)),
                    sqlite3_column_int(stmt, 1), sqlite3_column_int(stmt, 2),
                    static_cast<uint32_t>(sqlite3_column_int64(stmt, 3))});
  };
  ldx::Database::ExecSelect(query, db_, cancel_);
  for (const Previous& row : rows) {
    if (row.status != kRepairStatus) return row;
  }
  return std::nullopt;
}

std::optional<C5WarnProcessor::Previous> C5WarnProcessor::previousBatteryRow() const {
  std::optional<Previous> previous;
  ldx::Database::SelectQuery query;
  query.reuse = true;
  // Only battery-type rows are read; type and logger id stay 0.
  query.sql =
      "SELECT id, status FROM t_warning WHERE device_id = ? AND (type = 1 OR type = 2)"
      " ORDER BY id DESC LIMIT 1;";
  query.binder = [&](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, deviceId_); };
  query.onRow = [&](sqlite3_stmt* stmt) {
    previous = Previous{static_cast<uint32_t>(sqlite3_column_int64(stmt, 0)),
                        sqlite3_column_int(stmt, 1), 0, 0};
  };
  ldx::Database::ExecSelect(query, db_, cancel_);
  return previous;
}

// The property rows are looked up by the columns a warning post knows,
// so that the rows a settings upload or a recorded-data upload stored
// (with their group, interval, time zone and limits) are found and shared
// rather than copied without them.
uint32_t C5WarnProcessor::devicePropertyId() const {
  const Device& first = file_.devices.front();
  const std::string name = korvex::ToUtf8(first.name);
  const std::string model = korvex::ToUtf8(first.model);
  std::optional<uint32_t> id;
  ldx::Database::SelectQuery query;
  // No LIMIT and ascending ids, so the highest matching id is the one kept.
  query.sql =
      "SELECT id FROM t_device_property WHERE name = ? AND model = ? AND time_diff = ?"
      " AND std_bias = ? AND dst_bias = ? ORDER BY id;";
  query.code = c5::kPropertyWithoutId;
  query.binder = [&](sqlite3_stmt* stmt) {
    BindOrThrow(db_, sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT),
                c5::kPropertyWithoutId);
    BindOrThrow(db_, sqlite3_bind_text(stmt, 2, model.c_str(), -1, SQLITE_TRANSIENT),
                c5::kPropertyWithoutId);
    BindOrThrow(db_, sqlite3_bind_int64(stmt, 3, file_.prms.time_diff), c5::kPropertyWithoutId);
    BindOrThrow(db_, sqlite3_bind_int64(stmt, 4, file_.prms.std_bias), c5::kPropertyWithoutId);
    BindOrThrow(db_, sqlite3_bind_int64(stmt, 5, file_.prms.dst_bias), c5::kPropertyWithoutId);
  };
  // Several matching rows: the last one returned is used.
  query.onRow = [&](sqlite3_stmt* stmt) {
    // A NULL id fails rather than reading as 0.
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) Fail(c5::kPropertyWithoutId);
    id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  };
  ldx::Database::ExecSelect(query, db_, cancel_);
  if (id) return *id;
  // Group and time zone stay empty, since a warning post carries neither.
  ldx::Database::t_device_property::Row row;
  row.parent_id = 0;
  row.name = name;
  row.group_name = std::string();
  row.model = model;
  row.sensor_type = 0;
  row.time_diff = file_.prms.time_diff;
  row.std_bias = file_.prms.std_bias;
  row.dst_bias = file_.prms.dst_bias;
  row.timezone = std::string();
  ldx::Database::InsertDeviceProperty::Exec(db_, cancel_, row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
}

uint32_t C5WarnProcessor::chPropertyId(const Ch& ch, size_t k) const {
  // writeChannelRow calls this for every channel, so any post with more than two channels fails
  // here.
  if (k > 1) Fail(c5::kThirdChannel);
  const std::string name = korvex::ToUtf8(TextOr(ch.name));
  // "%" picks one type; any other unit, absent included, picks the other.
  const int32_t type = TextOr(ch.unit) == u"%" ? 208 : 13;
  std::optional<uint32_t> id;
  ldx::Database::SelectQuery query;
  // Matches only rows with empty scales and no limits, and takes the lowest id, unlike
  // devicePropertyId.
  query.sql =
      "SELECT id FROM t_ch_property WHERE name = ? AND type = ? AND scale_slope = ''"
      " AND scale_intercept = '' AND scale_significant_digits = 0"
      " AND scale_significant_unit = '' AND upper_limit_is_enabled = 0"
      " AND lower_limit_is_enabled = 0 AND upper_limit_raw = 0 AND lower_limit_raw = 0"
      " ORDER BY id LIMIT 1;";
  query.code = c5::kChPropertyWithoutId;
  query.binder = [&](sqlite3_stmt* stmt) {
    BindOrThrow(db_, sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT),
                c5::kChPropertyWithoutId);
    BindOrThrow(db_, sqlite3_bind_int(stmt, 2, type), c5::kChPropertyWithoutId);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) Fail(c5::kChPropertyWithoutId);
    id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  };
  ldx::Database::ExecSelect(query, db_, cancel_);
  if (id) return *id;
  ldx::Database::t_ch_property::Row row;
  row.name = name;
  row.interval = 0;
  row.type = type;
  row.scale_slope = std::string();
  row.scale_intercept = std::string();
  row.scale_significant_digits = 0;
  row.scale_significant_unit = std::string();
  row.upper_limit_is_enabled = 0;
  row.lower_limit_is_enabled = 0;
  row.upper_limit_raw = 0;
  row.lower_limit_raw = 0;
  ldx::Database::InsertChProperty::Exec(db_, cancel_, row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
}

uint32_t C5WarnProcessor::batteryId() const {
  std::optional<uint32_t> id;
  ldx::Database::SelectQuery query;
  query.reuse = true;
  // The newest battery row of the device.
  query.sql = "SELECT id FROM t_battery WHERE device_id = ? ORDER BY id DESC LIMIT 1;";
  query.code = c5::kBatteryWithoutId;
  query.binder = [&](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, deviceId_); };
  query.onRow = [&](sqlite3_stmt* stmt) {
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) Fail(c5::kBatteryWithoutId);
    id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  };
  ldx::Database::ExecSelect(query, db_, cancel_);
  if (id) return *id;
  // A placeholder, so warning rows always name a battery row.
  ldx::Database::t_battery::Row row;
  row.device_id = deviceId_;
  row.event_date = 0;
  row.battery_raw = -1;
  row.battery = -1;
  row.ext_ps_status = 0;
  row.is_warning_value = 0;
  ldx::Database::InsertBattery::Exec(db_, cancel_, row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
}

uint32_t C5WarnProcessor::writeChannelRow(const Ch& ch, size_t k, int c, int kind) {
  const uint32_t propertyId = devicePropertyId();
  const uint32_t chProperty = chPropertyId(ch, k);
  const uint32_t batteryRowId = batteryId();
  int32_t type = 0;
  int32_t status = 0;
  // Indexed by ch.state; only states 2 to 4 yield begin events, so only those entries are read.
  static constexpr int32_t kOccurrence[] = {0, 0, 7, 9, 11};  // by channel state
  // Example: an open lower warning (kind 3) that recovers gets type 10 and status 2.
  static constexpr int32_t kRecovery[] = {0, 0, 8, 10, 12};   // by previous kind
  switch (c) {
    case kUpperBegins:
    case kLowerBegins:
    case kSensorBegins:
      status = 1;
      type = kOccurrence[ch.state];
      break;
    case kRecovered:
    case kEndedWithoutId:
      // Kinds 0 and 1 mean no open warning of a known kind, so nothing can be closed.
      if (kind < 2 || kind > 4) {
        Fail(c == kRecovered ? c5::kRecoveryOfUnknownKind : c5::kEndOfUnknownKind);
      }
      status = c == kRecovered ? 2 : 3;
      type = kRecovery[kind];
      break;
    default:
      // By this point the property and battery ids are already resolved, and possibly inserted.
      return 0;
  }
  ldx::Database::t_warning::Row row;
  row.device_id = deviceId_;
  row.device_property_id = propertyId;
  row.type = type;
  row.status = status;
  // Recovery and end need no time, so they fall back to the request time.
  row.event_date = ch.unix_time.value_or(now_);
  row.request_date = now_;
  row.ch = static_cast<uint32_t>(k + 1);
  row.ch_property_id = chProperty;
  row.logger_warning_id = ch.id.value_or(0);
  // A sensor warning carries no meaningful value, so 0 is stored.
  row.value_raw = c == kSensorBegins ? 0 : ValueRaw(ch);
  row.battery_id = batteryRowId;
  row.rssi_id = 0;
  row.location_id = 0;
  row.ex_contact_id = 0;
  ldx::Database::InsertWarning::Exec(db_, cancel_, row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
}

void C5WarnProcessor::updateLatestChannel(const Ch& ch, size_t k, uint32_t warningId) {
  const int32_t n = static_cast<int32_t>(k + 1);
  if (n != 1 && n != 2) return;
  // Resolved even when the row exists, though only an insert uses it.
  const uint32_t chProperty = chPropertyId(ch, k);
  bool exists = false;
  ldx::Database::SelectQuery query;
  query.reuse = true;
  query.sql = "SELECT device_id FROM t_latest_device_info_ch WHERE device_id = ? AND ch = ?;";
  query.binder = [&](sqlite3_stmt* stmt) {
    sqlite3_bind_int64(stmt, 1, deviceId_);
    sqlite3_bind_int(stmt, 2, n);
  };
  query.onRow = [&](sqlite3_stmt*) { exists = true; };
  ldx::Database::ExecSelect(query, db_, cancel_);
  if (!exists) {
    auto row = ldx::Database::t_latest_device_info_ch::NewChannel(
        deviceId_, static_cast<uint32_t>(n), chProperty);
    row.warning_id = warningId;
    ldx::Database::InsertLatestDeviceInfoCh::Exec(db_, cancel_, row);
    return;
  }
  // The channel row keeps the property the settings and recorded-data
  // uploads gave it: its limits are what the next recorded-data upload
  // continues its block with.
  ldx::Database::t_latest_device_info_ch::Row changes;
  changes.warning_id = warningId;
  ldx::Database::LatestDeviceInfoCh::update({db_, cancel_, deviceId_, n}, changes,
                                            c5::kLatestChannelStatement);
}

void C5WarnProcessor::updateLatestDevice() {
  const uint32_t propertyId = devicePropertyId();
  const ldx::Database::LatestDeviceInfo::Arg arg{db_, cancel_, deviceId_,
                                                 c5::kLatestDeviceStatement};
  const auto stored = ldx::Database::LatestDeviceInfo::select(arg);
  std::string status = stored ? stored->warning_status.value : std::string();
  // Example: a stored "1" becomes "1000000000000000". Longer strings keep their length, and digits
  // other than 0 and 3 keep their stored values.
  if (status.size() < 16) status.resize(16, '0');
  status[0] = deviceWarning_ ? '1' : '0';
  status[3] = batteryWarning_ ? '1' : '0';
  if (!stored) {
    ldx::Database::t_latest_device_info::Row row;
    row.device_id = deviceId_;
    row.device_property_id = propertyId;
    // May insert the placeholder battery row when none exists yet.
    row.battery_id = batteryId();
    row.rssi_id = 0;
    row.location_id = 0;
    row.ex_contact_id = 0;
    row.rec_status = 0;
    row.warning_status = status;
    row.has_warning_setting = 1;
    row.last_data_date = 0;
    row.last_settings_date = 0;
    row.settings_id = 0;
    row.last_access_date = now_;
    ldx::Database::InsertLatestDeviceInfo::Exec(db_, cancel_, row);
    return;
  }
  ldx::Database::t_latest_device_info::Row changes;
  changes.warning_status = status;
  // Only the status and the setting flag change; the other columns keep their stored values.
  changes.has_warning_setting = 1;
  ldx::Database::LatestDeviceInfo::update(arg, changes);
}

void C5WarnProcessor::record(const std::u16string& message, int32_t level) const {
  // Always the first device's serial and name, with the requester's address from the settings.
  const Device& device = file_.devices.front();
  WriteC5Record(message, device.serial, device.name, settings_.from, level);
}
