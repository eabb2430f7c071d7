/*
 * Writes one posted current-readings document into the SQLite store inside one transaction. For
 * each remote unit, update splits the unit into samples with SplitCurrent and resolves the
 * registered device and its channel properties. It then records RSSI and battery, drops samples
 * already stored, and judges the division reason and block of the rest before inserting t_current
 * and t_current_ch rows. Finally it moves the device's latest info and per-channel latest state
 * forward, comparing against the newest stored sample that GetLatestCurrent reads back. After
 * every unit, repairSensorWarning reports the repaired warnings, and only then is the transaction
 * committed.
 */
#include "LdxKestrel/moni/moni_update_db.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ldx/core/exception.h"
#include "ldx/plugin/chtype/kx_ch_type_base.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"
#include "ldx/plugin/db/battery.h"
#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/held_samples.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/repair_sensor_warning.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_current.h"
#include "ldx/plugin/db/t_current_ch.h"
#include "ldx/plugin/db/t_rssi.h"

namespace db = ldx::Database;

namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Decodes a 2- or 4-byte value lowest byte first: {0x34, 0x12} gives 0x1234. Any other length
// throws 501900.
uint32_t RawValue(const std::vector<uint8_t>& raw) {
  if (raw.size() != 2 && raw.size() != 4) Fail(501900);
  uint32_t value = 0;
  for (size_t i = raw.size(); i-- > 0;) value = (value << 8) | raw[i];
  return value;
}

// Posted state codes as the latest channel state keeps them.
int32_t LatestState(int32_t state) {
  // Indexed by posted state: posted 1 is kept as 3, 2 as 1 and 3 as 2, while 0, 4 and 5 keep their
  // value; anything outside 0-5 throws 501901.
  static constexpr int32_t kMap[] = {0, 3, 1, 2, 4, 5};
  if (state < 0 || state > 5) Fail(501901);
  return kMap[state];
}

// The sample as its t_current and t_current_ch rows keep it.
db::CurrentSample StoredForm(const MoniCurCurrent& sample) {
  // Channels are numbered from 1 by their place in rawdata; values without raw bytes are left out,
  // so the numbers may skip. The form's time is the earliest value time, and each value keeps its
  // own absolute time.
  db::CurrentSample form;
  form.time = sample.earliestTime();
  form.dataId = sample.dataId;
  for (size_t k = 1; k <= sample.rawdata.size(); ++k) {
    const auto& value = sample.rawdata[k - 1];
    if (!value || value->raw.empty()) continue;
    form.values.push_back({static_cast<int64_t>(k), sample.time + value->timeOffset,
                           static_cast<int64_t>(RawValue(value->raw))});
  }
  return form;
}

}  // namespace

namespace Stuff {

// Reads back the device's newest t_current row (highest id) with its channel rows, as a sample
// whose values hold raw bytes and time offsets; returns none when the device has no stored rows.
std::optional<MoniCurCurrent> GetLatestCurrent::run(sqlite3* conn,
                                                    const db::CancelFlag* cancel,
                                                    uint32_t deviceId) {
  if (conn == nullptr) Fail(507400);
  struct Row {
    // propertyId comes from cur.device_property_id (column 2) and time from ch.data_time (column
    // 9); column 8 is not read.
    uint32_t deviceId, id, propertyId;
    int32_t dataId, blockId, reason, ch, type;
    int64_t time;
    uint32_t raw;
  };
  std::vector<Row> rows;
  db::SelectQuery query;
  query.reuse = true;
  query.sql =
      "SELECT cur.device_id, cur.id, cur.device_property_id, cur.data_id, cur.block_id, "
      "cur.division_reason_id, ch.ch, cp.type, ch.ch_property_id, ch.data_time, ch.data_raw "
      "FROM t_current AS cur, t_current_ch AS ch, t_ch_property AS cp "
      "WHERE ch.device_id = ? AND ch.id = (SELECT MAX(id) FROM t_current WHERE device_id = ?) "
      "AND cur.id = ch.id AND cur.device_id = ch.device_id AND cp.id = ch.ch_property_id "
      "ORDER BY ch.ch ASC";
  query.code = 507400;
  query.binder = [conn, deviceId](sqlite3_stmt* stmt) {
    db::check(conn, sqlite3_bind_int64(stmt, 1, deviceId), 507401, 0);
    db::check(conn, sqlite3_bind_int64(stmt, 2, deviceId), 507402, 0);
  };
  query.onRow = [&rows](sqlite3_stmt* s) {
    rows.push_back({static_cast<uint32_t>(sqlite3_column_int64(s, 0)),
                    static_cast<uint32_t>(sqlite3_column_int64(s, 1)),
                    static_cast<uint32_t>(sqlite3_column_int64(s, 2)), sqlite3_column_int(s, 3),
                    sqlite3_column_int(s, 4), sqlite3_column_int(s, 5), sqlite3_column_int(s, 6),
                    sqlite3_column_int(s, 7), sqlite3_column_int64(s, 9),
                    static_cast<uint32_t>(sqlite3_column_int64(s, 10))});
  };
  db::ExecSelect(query, conn, cancel);
  if (rows.empty()) return std::nullopt;

  const Row& first = rows.front();
  MoniCurCurrent sample;
  sample.id = static_cast<int32_t>(first.id);
  sample.dataId = first.dataId;
  sample.blockId = first.blockId;
  sample.divisionReason = first.reason;
  // The sample time is channel 1's data time, and each value's offset is measured from it.
  sample.time = first.time;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    // The rows must be channels 1, 2, 3, ... in order and must all belong to the same t_current
    // row; any gap, repeat or mismatch throws 507400.
    if (row.ch != static_cast<int32_t>(k) + 1 || row.deviceId != first.deviceId ||
        row.id != first.id || row.propertyId != first.propertyId) {
      Fail(507400);
    }
    const korvex::detail::KxChTypeBase* type = korvex::detail::KxChTypeByCode(row.type);
    // The stored raw value is rebuilt into as many bytes as the channel type's raw size, lowest
    // byte first, which is the inverse of RawValue; an unknown type or a width other than 2 or 4
    // throws 9999.
    const int width = type != nullptr ? type->rawSize() : 0;
    if (width != 2 && width != 4) Fail(9999);
    auto value = std::make_shared<MoniCurRawdata>();
    value->timeOffset = static_cast<int32_t>(row.time - sample.time);
    value->chType = row.type;
    for (int b = 0; b < width; ++b) value->raw.push_back(static_cast<uint8_t>(row.raw >> (8 * b)));
    sample.rawdata.push_back(std::move(value));
  }
  return sample;
}

}  // namespace Stuff

// The argument checks come before the transaction opens. Units are stored in document order, and
// cancellation is checked before each one; any throw leaves Commit uncalled.
void MoniUpdateDB::run() {
  if (arg_.connection == nullptr) Fail(506900);
  if (arg_.startTime == 0) Fail(506901);
  if (arg_.baseUnitId == 0) Fail(506902);
  if (!arg_.document) Fail(506903);
  if (arg_.recordInterval == 0) Fail(506904);
  db::Transaction transaction(arg_.connection);
  for (const auto& group : arg_.document->groups) {
    if (!group) Fail(506905);
    for (const auto& unit : group->remotes) {
      if (!unit) Fail(506906);
      if (db::IsCancelled(arg_.cancel)) throw ldx::CancelException(506907);
      update(*unit);
    }
  }
  repairSensorWarning();
  transaction.Commit();
}

// Returns the t_ch_property rows in the order of ids, one per entry, so a repeated id yields its
// row again and ids with no row are left out. Example: ids {7, 9, 7} bind three placeholders, IN
// (?,?,?). An empty list throws 506970.
std::vector<db::t_ch_property::Row> MoniUpdateDB::getChProperty(
    const std::vector<uint32_t>& ids) const {
  if (ids.empty()) Fail(506970);
  std::string sql = "SELECT * FROM t_ch_property WHERE id IN (";
  for (size_t i = 0; i < ids.size(); ++i) sql += i + 1 < ids.size() ? "?," : "?)";
  sql += ";";
  std::vector<db::t_ch_property::Row> found;
  sqlite3* const conn = arg_.connection;
  db::SelectRows(conn, arg_.cancel, sql.c_str(), found, [&](sqlite3_stmt* stmt) {
    for (size_t i = 0; i < ids.size(); ++i) {
      db::check(conn, sqlite3_bind_int64(stmt, static_cast<int>(i + 1), ids[i]), 506971, 0);
    }
  });
  std::map<uint32_t, const db::t_ch_property::Row*> byId;
  // The map keeps pointers into found, which is not changed after this point.
  for (const auto& row : found) byId[row.id.value] = &row;
  std::vector<db::t_ch_property::Row> ordered;
  for (uint32_t id : ids) {
    if (const auto it = byId.find(id); it != byId.end()) ordered.push_back(*it->second);
  }
  return ordered;
}

void MoniUpdateDB::update(const MoniDataRemoteUnit& unit) {
  sqlite3* const conn = arg_.connection;
  const db::CancelFlag* const cancel = arg_.cancel;
  // The split runs first, so a unit the model table rejects throws before anything is read or
  // written for it.
  std::vector<MoniCurCurrent> samples = SplitCurrent(unit);

  // The unit as registered.
  const uint32_t deviceId = db::DeviceID::get({conn, cancel, 506960}, unit.serial, false);
  if (deviceId == 0) Fail(506961);
  const auto latest = db::LatestDeviceInfo::select({conn, cancel, deviceId, 506962});
  if (!latest) Fail(506963);
  db::LatestDeviceInfoCh::Arg chArg{conn, cancel, deviceId, 0};
  const auto chRows = db::LatestDeviceInfoCh::select(chArg, 506963);
  if (chRows.empty()) Fail(506964);
  std::vector<uint32_t> propertyIds;
  for (const auto& row : chRows) propertyIds.push_back(row.ch_property_id.value);
  // getChProperty keeps the order of propertyIds, which is the order of chRows, so properties[j]
  // is paired with channel j below.
  std::vector<db::t_ch_property::Row> properties = getChProperty(propertyIds);
  if (unit.channels.size() != properties.size()) Fail(506965);
  for (size_t j = 0; j < unit.channels.size(); ++j) {
    const auto& ch = unit.channels[j];
    if (!ch) Fail(506966);
    // A channel without recorded values names no type to adapt to.
    if (ch->record->count <= 0) continue;
    db::t_ch_property::Row& row = properties[j];
    // When a channel's recorded interval or type differs from its stored property, the changed row
    // is passed to ChProperty::get, and the returned id replaces the channel's entry in
    // propertyIds, which the t_current_ch rows below use.
    if (row.interval.value == ch->record->interval && row.type.value == ch->record->type) {
      continue;
    }
    row.interval = ch->record->interval;
    row.type = ch->record->type;
    row.id = db::ChProperty::get({conn, cancel, 506967}, row, true);
    propertyIds[j] = row.id.value;
  }

  uint32_t rssiId = 0;
  uint32_t batteryId = 0;
  // This is the same test as SplitCurrent's, data present on channel 0; without data, only the
  // latest device info dates are written below.
  const bool withData = !unit.channels.empty() && unit.channels[0] &&
                        !unit.channels[0]->record->data.empty();
  if (withData) {
    // With headerFlag set, neither RSSI nor battery is written, and rssiId and batteryId stay 0,
    // so the latest info keeps its references.
    if (!arg_.headerFlag) {
      if (samples.empty()) Fail(506910);
      if (!unit.rssi) Fail(506911);
      db::t_rssi::Row rssi;
      rssi.device_id = deviceId;
      rssi.event_date = samples.front().time;
      rssi.rssi_raw = -1;
      rssi.rssi = *unit.rssi;
      rssi.is_warning_value = 0;
      db::InsertRssi::Exec(conn, cancel, rssi);
      rssiId = static_cast<uint32_t>(sqlite3_last_insert_rowid(conn));

      if (unit.channels.empty()) Fail(506912);
      if (!unit.channels[0]) Fail(506913);
      if (!unit.channels[0]->current->batt) Fail(506914);
      const int32_t level = *unit.channels[0]->current->batt;
      bool same = false;
      // A battery row is written only when the device has no battery yet or the level differs from
      // its newest one: a stored 3 and a posted 3 write nothing and leave batteryId at 0.
      if (latest->battery_id.isSet && latest->battery_id.value != 0) {
        const auto newest = db::Battery::getLatest({conn, cancel, 506918}, {deviceId});
        if (newest.empty()) Fail(506919);
        same = newest.front().battery.value == level;
      }
      if (!same) {
        db::t_battery::Row battery;
        battery.device_id = deviceId;
        battery.event_date = samples.front().time;
        battery.battery_raw = -1;
        battery.battery = level;
        battery.ext_ps_status = 0;
        battery.is_warning_value = 0;
        db::InsertBattery::Exec(conn, cancel, battery);
        batteryId = static_cast<uint32_t>(sqlite3_last_insert_rowid(conn));
      }
    }

    const std::optional<MoniCurCurrent> stored = Stuff::GetLatestCurrent::run(conn, cancel, deviceId);
    // The result is truncated: an interval of 60 gives 90 seconds, and 45 gives 67.
    const int64_t gap = static_cast<int64_t>(static_cast<double>(arg_.recordInterval) * 1.5);
    std::optional<int32_t> reason;
    // A late post or a resend repeats samples stored already: those are not
    // written again. A unit that was reset repeats times and data numbers
    // with other values; those are new samples. A continuation drops only
    // samples that are all stored, the newest stored one included; a post
    // that repeats the newest sample after one never stored (it arrived
    // late, after newer ones) keeps that one.
    std::vector<db::CurrentSample> forms;
    for (const MoniCurCurrent& s : samples) forms.push_back(StoredForm(s));
    // One flag per sample, indexed like samples and forms, true when that sample's stored form is
    // already held.
    const std::vector<bool> held =
        db::HeldCurrentSamples({conn, cancel, 506968}, deviceId, forms);
    size_t from = 0;
    if (stored) {
      const auto same = std::find_if(samples.begin(), samples.end(), [&](const MoniCurCurrent& s) {
        return s.dataId == stored->dataId;
      });
      const auto at = static_cast<size_t>(same - samples.begin());
      // Example: stored dataId 10 at time 1000, and posted dataIds 9, 10, 11, 12 with 9 and 10
      // held and 10 within the gap; from becomes 2 and the reason is kContinues.
      if (same != samples.end() && std::llabs(same->time - stored->time) <= gap &&
          std::all_of(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      [](bool h) { return h; })) {
        from = at + 1;
        reason = kContinues;
      }
    }
    std::vector<MoniCurCurrent> fresh;
    std::vector<db::CurrentSample> freshForms;
    for (size_t i = from; i < samples.size(); ++i) {
      // Past the cut, held samples are also skipped one by one; freshForms stays paired with fresh
      // by index.
      if (held[i]) continue;
      fresh.push_back(std::move(samples[i]));
      freshForms.push_back(std::move(forms[i]));
    }
    // Every sample not written counts as held, including those dropped by the continuation cut.
    heldCount_ += samples.size() - fresh.size();
    storedCount_ += fresh.size();
    // Everything held: nothing is written, so no reason is judged.
    if (fresh.empty() && from < samples.size()) reason = kContinues;
    samples = std::move(fresh);
    if (!reason) {
      if (!stored) {
        reason = kNewBlock;
      } else {
        // No fresh sample to compare, or a stored sample with time 0, throws 506981.
        if (samples.empty() || stored->time == 0) Fail(506981);
        const MoniCurCurrent& next = samples.front();
        // Example: a stored dataId of 65535 expects 0 next. A data-number gap wins over the time
        // tests; then a jump of at least gap starts a new block, a later time continues, and an
        // equal or earlier one is a time-back.
        if ((stored->dataId + 1) % 65536 != next.dataId) {
          reason = kDataIdGap;
        } else if (std::llabs(next.time - stored->time) >= gap) {
          reason = kNewBlock;
        } else if (next.time > stored->time) {
          reason = kContinues;
        } else {
          reason = kTimeBack;
        }
      }
    }
    // New blocks and time-backs open the next block, while a data-number gap or a continuation
    // keeps the stored one; a device's first block is 1.
    const int32_t blockId = (stored ? stored->blockId : 0) +
                            (*reason == kNewBlock || *reason == kTimeBack ? 1 : 0);
    // Row ids follow the newest stored id, or start at 1.
    const int32_t firstId = (stored ? stored->id : 0) + 1;
    for (size_t i = 0; i < samples.size(); ++i) {
      const db::CurrentSample& sample = freshForms[i];
      db::t_current::Row row;
      row.device_id = deviceId;
      row.id = static_cast<uint32_t>(firstId + static_cast<int32_t>(i));
      row.device_property_id = latest->device_property_id.value;
      row.first_data_time = sample.time;
      row.last_data_time = samples[i].latestTime();
      row.data_id = sample.dataId;
      row.block_id = static_cast<uint32_t>(blockId);
      // Only the first written row carries the judged reason; the rows after it continue it.
      row.division_reason_id = i == 0 ? *reason : kContinues;
      row.battery_id = 0;
      row.rssi_id = 0;
      row.location_id = 0;
      row.ex_contact_id = 0;
      db::InsertCurrent::Exec(conn, cancel, row);
      // Guards the propertyIds lookup below, which is indexed by the 1-based channel number.
      if (samples[i].rawdata.size() > propertyIds.size()) Fail(506920);
      for (const db::CurrentValue& value : sample.values) {
        db::t_current_ch::Row ch;
        ch.device_id = deviceId;
        ch.id = row.id.value;
        ch.ch = static_cast<uint32_t>(value.ch);
        ch.ch_property_id = propertyIds[static_cast<size_t>(value.ch) - 1];
        ch.data_time = value.time;
        ch.data_raw = static_cast<uint32_t>(value.raw);
        db::InsertCurrentCh::Exec(conn, cancel, ch);
      }
    }
  }

  // Written for every unit, with or without data: both dates become the run's start time, and the
  // battery and RSSI references change only when rows were inserted above.
  db::t_latest_device_info::Row changes;
  changes.last_data_date = arg_.startTime;
  changes.last_access_date = arg_.startTime;
  if (batteryId != 0) changes.battery_id = batteryId;
  if (rssiId != 0) changes.rssi_id = rssiId;
  db::LatestDeviceInfo::update({conn, cancel, deviceId, 506939}, changes);

  // The latest channel state follows the newest sample this post wrote, and
  // only forward: a late or clock-regressed sample never replaces a newer
  // state or value.
  if (!withData || samples.empty()) return;
  // The newest written sample by time, or the first of them when times tie.
  const MoniCurCurrent& last = *std::max_element(
      samples.begin(), samples.end(),
      [](const MoniCurCurrent& a, const MoniCurCurrent& b) { return a.time < b.time; });
  for (size_t c = 1; c <= chRows.size(); ++c) {
    if (chRows.size() != last.rawdata.size()) Fail(506952);
    const auto& value = last.rawdata[c - 1];
    if (!value) Fail(506953);
    const auto& stored = chRows[c - 1];
    if (stored.ch.value != c) Fail(506954);
    if (!stored.current_first_data_time.isSet) Fail(506955);
    const int64_t time = last.time + value->timeOffset;
    db::t_latest_device_info_ch::Row row;
    // The state moves only forward: a value time not after the stored state time leaves it as is.
    if (time > stored.current_data_state_time.value) {
      row.current_data_state_time = time;
      row.current_data_state = LatestState(value->state);
    }
    if (!value->raw.empty()) {
      if (stored.has_current_value.value != 1) row.has_current_value = 1;
      std::optional<int64_t> firstTime;
      // The first written sample, in order, that holds a value for channel c gives the first data
      // time, which replaces the stored one only when that is 0 or later.
      for (const MoniCurCurrent& sample : samples) {
        if (c > sample.rawdata.size()) Fail(506982);
        const auto& v = sample.rawdata[c - 1];
        if (v && !v->raw.empty()) {
          firstTime = sample.time + v->timeOffset;
          break;
        }
      }
      if (!firstTime) Fail(506983);
      if (stored.current_first_data_time.value == 0 ||
          stored.current_first_data_time.value > *firstTime) {
        row.current_first_data_time = *firstTime;
      }
      // The latest value and its time change together, and only for a newer time.
      if (time > stored.current_last_data_time.value) {
        row.current_last_data_time = time;
        row.current_data_raw = RawValue(value->raw);
      }
    }
    const bool changed = row.current_data_state_time.isSet || row.has_current_value.isSet ||
                         row.current_first_data_time.isSet || row.current_last_data_time.isSet;
    // A channel with no field set is not updated.
    if (!changed) continue;
    db::LatestDeviceInfoCh::Arg arg{conn, cancel, deviceId, static_cast<int32_t>(c)};
    db::LatestDeviceInfoCh::update(arg, row, 506959);
  }
}

// Collects the posted units by serial, so a repeated serial counts once, and repairs sensor
// warnings for those serials at the run's start time. Each repaired logger among the posted
// serials is reported with its message. A null logger throws 502401, and any logger of another
// serial throws 506988 after the others are reported.
void MoniUpdateDB::repairSensorWarning() {
  std::map<uint32_t, const MoniDataRemoteUnit*> units;
  for (const auto& group : arg_.document->groups) {
    if (!group) Fail(506985);
    for (const auto& unit : group->remotes) {
      if (!unit) Fail(506986);
      units[unit->serial] = unit.get();
    }
  }
  // A document with no remote units repairs nothing.
  if (units.empty()) return;
  db::RepairSensorWarning repair;
  repair.connection = arg_.connection;
  repair.cancel = arg_.cancel;
  repair.code = 506987;
  for (const auto& [serial, unit] : units) repair.serials.push_back(serial);
  repair.eventTime = arg_.startTime;
  repair.valueKind = db::RepairSensorWarning::kCurrentValues;
  repair.textOf = textOf;
  bool foreign = false;
  for (const auto& logger : repair.repair()) {
    if (!logger) Fail(502401);
    if (units.contains(logger->serial)) {
      report(repair.getMessage(*logger));
    } else {
      foreign = true;
    }
  }
  if (foreign) Fail(506988);
}
