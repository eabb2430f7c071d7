/*
 * Stores one state post: it reads the latest EMONR rows, writes one EMONR row per posted group,
 * and derives one radio value and one battery value per registered remote unit. It then writes
 * radio rows and changed battery rows, and updates each unit's latest-info row with the new row
 * ids and the request time. StateContext carries the connection, commands and registration images
 * between the steps. ReadLatest must run first, because it fills the previous-counter fields that
 * WriteEmonrRows depends on. Any failure throws before Commit.
 */
#include "LdxKestrel/state/state_store.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "LdxKestrel/com/reg_info_v2_remote_units.h"
#include "LdxKestrel/state/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/battery.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_rssi.h"

namespace korvex::state {

namespace {

namespace Db = ldx::Database;
using korvex::com::Bytes;
using korvex::com::KestrelB::RegInfoV2Group;
using korvex::com::KestrelB::RegInfoV2Header;
using korvex::com::KestrelBM::CmdEMONR;

constexpr uint8_t kNone = 0xFF;  // a parent or radio byte that says "none"

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The value of one remote unit, keyed by its serial.
struct UnitValue {
  uint32_t deviceId = 0;
  int64_t eventTime = 0;
  int32_t value = 0;
};
using UnitValues = std::map<uint32_t, UnitValue>;

// A missing key yields empty bytes, which the loops treat as a command with no units.
Bytes RecvBytes(const CmdEMONR& command, const char* key) {
  const auto bytes = command.getRecvPrms().getBytes(key);
  return bytes ? *bytes : Bytes{};
}

// A missing key yields 0, so an absent RPTMAX means one column and an absent UTC means time 0.
int32_t RecvInt(const CmdEMONR& command, const char* key) {
  const auto value = command.getRecvPrms().getInt(key);
  return value ? *value : 0;
}

int64_t EventTime(const CmdEMONR& command) { return RecvInt(command, "UTC"); }

std::string GroupIdText(const RegInfoV2Group& group) {
  std::string text;
  char digits[3];
  // Bytes 8-15 of the group block each become two upper-case hex digits, giving 16 characters;
  // digits holds two characters plus the terminator.
  for (size_t i = 8; i < 16; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", group.u8(i));
    text += digits;
  }
  return text;
}

// Group numbers count from 1 in the registration information.
const RegInfoV2Group& GroupOf(const RegInfoV2Header& header, int32_t number) {
  // With 3 groups, only numbers 1 to 3 pass; 0 and negative numbers fail as well.
  if (number < 1 || static_cast<size_t>(number) > header.groups().size()) {
    Fail(kGroupNumberOutOfRange);
  }
  const auto& group = header.groups()[static_cast<size_t>(number) - 1];
  if (group == nullptr) Fail(kGroupBlockMissing);
  return *group;
}

const RegInfoV2Group* FindGroup(const RegInfoV2Header& header, const Bytes& id) {
  for (const auto& group : header.groups()) {
    // The id comes from ParseGroupId and so has exactly 8 bytes; it is compared with bytes 8-15 of
    // each present block.
    if (group != nullptr && std::equal(id.begin(), id.end(), group->bytes().begin() + 8)) {
      return group.get();
    }
  }
  return nullptr;
}

// Reverses GroupIdText: 16 hex digits in either case give 8 bytes, so "0a" and "0A" both give 10.
Bytes ParseGroupId(const std::string& text) {
  if (text.size() != 16) Fail(kStoredGroupIdLength);
  Bytes id;
  for (size_t i = 0; i < 16; i += 2) {
    unsigned value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        Fail(kStoredGroupIdNotHex);
      }
      value = value * 16 + digit;
    }
    id.push_back(static_cast<uint8_t>(value));
  }
  return id;
}

// (serial, unit number) of every repeater and remote unit of a group, sorted.
std::vector<std::pair<uint32_t, uint8_t>> Members(const RegInfoV2Group& group) {
  std::vector<std::pair<uint32_t, uint8_t>> members;
  for (const auto& r : group.repeaters()) {
    if (r != nullptr) members.emplace_back(r->u32(6), r->u8(3));
  }
  for (const auto& u : group.remoteUnits()) {
    if (u != nullptr) members.emplace_back(u->u32(6), u->u8(3));
  }
  // Sorting makes the comparison independent of the order of the blocks in each image.
  std::sort(members.begin(), members.end());
  return members;
}

bool GroupChanged(const StateContext& c, const std::string& idText, bool stored) {
  // The same counter as the last stored one always means unchanged. Under a new counter, a group
  // without a stored row counts as changed.
  if (c.previousRegCnt == c.regCnt) return false;
  if (!stored) return true;
  const Bytes id = ParseGroupId(idText);
  if (c.previousRegInfo == nullptr) Fail(kNoPreviousRegInfo);
  const RegInfoV2Group* before = FindGroup(*c.previousRegInfo, id);
  if (before == nullptr) Fail(kGroupNotInPrevious);
  if (c.currentRegInfo == nullptr) Fail(kNoCurrentRegInfo);
  const RegInfoV2Group* now = FindGroup(*c.currentRegInfo, id);
  if (now == nullptr) Fail(kGroupNotInCurrent);
  // Any difference in repeater count, unit count or the sorted (serial, unit number) pairs counts
  // as a change.
  return before->repeaters().size() != now->repeaters().size() ||
         before->remoteUnits().size() != now->remoteUnits().size() ||
         Members(*before) != Members(*now);
}

void WriteEmonrRows(const StateContext& c) {
  if (c.connection == nullptr) Fail(kEmonrNoConnection);
  if (c.commands == nullptr) Fail(kEmonrNoCommands);
  // Every row of this post shares one id: one more than the first latest row's id, or 1 when none
  // is stored. For example, 7 gives 8.
  const uint32_t id = c.latestRows.empty() ? 1 : c.latestRows.front().id.value + 1;
  for (const auto& command : *c.commands) {
    if (c.currentRegInfo == nullptr) Fail(kEmonrNoRegInfo);
    const std::string idText = GroupIdText(GroupOf(*c.currentRegInfo, command->getGroup()));

    const auto stored = std::find_if(c.latestRows.begin(), c.latestRows.end(),
                                     [&](const auto& row) { return row.group_id.value == idText; });
    const bool found = stored != c.latestRows.end();
    // The group's counter rises by one on a change and otherwise stays. For example, stored 3
    // gives 4 when changed and 3 when unchanged. An unchanged group with no stored counter fails;
    // this happens for a new group posted under the same counter.
    uint32_t counter = found ? stored->group_reg_cnt.value : 0;
    if (GroupChanged(c, idText, found)) {
      ++counter;
    } else if (counter == 0) {
      Fail(kEmonrUnchangedWithoutCounter);
    }

    Db::t_kestrelb_emonr::Row row;
    row.device_id = c.baseUnitId;
    row.id = id;
    row.group_id = idText;
    row.reg_cnt = c.regCnt;
    row.group_reg_cnt = counter;
    row.emonr_date = EventTime(*command);
    // The stored data is a frame rebuilt from the received parameters, not the posted bytes.
    row.data = korvex::com::Tcmd::makeTcmdPrmsFrame(command->getName(), command->getRecvPrms());
    Db::InsertKestrelBEmonr::Exec(c.connection, c.stopFlag, row);
  }
}

std::map<uint32_t, uint32_t> RemoteUnitIds(const StateContext& c) {
  if (c.currentRegInfo == nullptr) Fail(kIdsNoRegInfo);
  std::vector<uint32_t> serials;
  for (const auto& group : c.currentRegInfo->groups()) {
    if (group == nullptr) Fail(kIdsGroupMissing);
    for (const auto& unit : group->remoteUnits()) {
      if (unit == nullptr) Fail(kIdsUnitMissing);
      serials.push_back(unit->serial());
    }
  }
  std::map<uint32_t, uint32_t> ids;
  // The lookup is skipped for an empty list. The map keys are unique, so a serial that appears
  // twice in the image fails the count check.
  if (!serials.empty()) ids = Db::DeviceID::getIDs({c.connection, c.stopFlag, kIdsLookup}, serials);
  if (ids.size() != serials.size()) Fail(kIdsCountMismatch);
  return ids;
}

// The value of every registered remote unit from the per-(group, unit)
// values of the commands; `missing` when a unit has none.
UnitValues ForRegisteredUnits(const StateContext& c,
                              const std::map<std::pair<int32_t, int>, UnitValue>& posted,
                              int32_t missing) {
  UnitValues values;
  // g counts every group slot, null ones included, so it stays equal to the 1-based group number
  // used by the commands.
  int32_t g = 0;
  for (const auto& group : c.currentRegInfo->groups()) {
    ++g;
    if (group == nullptr) continue;
    for (const auto& unit : group->remoteUnits()) {
      if (unit == nullptr) continue;
      // A unit is matched by its group number and byte 3 against the 1-based position of its entry
      // in the posted arrays.
      const auto found = posted.find({g, unit->u8(3)});
      if (found == posted.end()) Fail(missing);
      values[unit->serial()] = found->second;
    }
  }
  return values;
}

// Walks parent links: 0 ends at the base, n from 1 to the list length moves to
// repeaterParents[n-1], and 0xFF ends the chain. A link past the list fails, and more than
// length+1 steps means a cycle. For example, list {0} with parent 1 goes 1, then 0, and returns.
void CheckRepeaterChain(uint8_t parent, const Bytes& repeaterParents) {
  const size_t length = repeaterParents.size();
  size_t a = parent;
  for (size_t steps = 0;; ++steps) {
    if (a > length) Fail(kChainBeyondRepeaters);
    if (steps > length + 1) Fail(kChainLoops);
    if (a == 0) return;
    a = repeaterParents[a - 1];
    if (a == kNone) return;
  }
}

UnitValues RssiValues(const StateContext& c) {
  if (c.currentRegInfo == nullptr) Fail(kRssiNoRegInfo);
  if (c.commands == nullptr) Fail(kRssiNoCommands);
  // One command is required per registered group.
  if (c.commands->size() != c.currentRegInfo->groups().size()) Fail(kRssiGroupCount);
  std::map<std::pair<int32_t, int>, UnitValue> posted;
  for (const auto& command : *c.commands) {
    const Bytes parents = RecvBytes(*command, "RUPARENTLAST");
    const Bytes rssi = RecvBytes(*command, "RURSSI");
    const Bytes repeaterParents = RecvBytes(*command, "RPTPARENTLAST");
    // RURSSI is a table with RPTMAX+1 columns per unit, and the unit's parent picks the column.
    // For example, RPTMAX 2 gives 3 columns, so unit 2 with parent 1 reads index 4.
    const int64_t columns = static_cast<int64_t>(RecvInt(*command, "RPTMAX")) + 1;
    for (size_t t = 0; t < parents.size(); ++t) {
      const int n = static_cast<int>(t) + 1;
      const uint8_t p = parents[t];
      int32_t value = 0;
      if (p != kNone) {
        CheckRepeaterChain(p, repeaterParents);
        // A number of 256 cannot match a registered unit's byte 3. Only heard units reach this
        // check.
        if (n == 256) Fail(kRssiUnit256);
        const int64_t index = (n - 1) * columns + p;
        if (index < 0 || index >= static_cast<int64_t>(rssi.size())) Fail(kRssiIndexBeyond);
        const uint8_t raw = rssi[static_cast<size_t>(index)];
        // A heard unit gets its raw byte, with 0xFF read as -1; a unit whose parent is 0xFF keeps
        // 0.
        value = raw == kNone ? -1 : raw;
      }
      posted[{command->getGroup(), n}] = {0, EventTime(*command), value};
    }
  }
  return ForRegisteredUnits(c, posted, kRssiUnitNotPosted);
}

UnitValues BatteryValues(const StateContext& c) {
  if (c.currentRegInfo == nullptr) Fail(kBatteryNoRegInfo);
  if (c.commands == nullptr) Fail(kBatteryNoCommands);
  if (c.commands->size() != c.currentRegInfo->groups().size()) Fail(kBatteryGroupCount);
  std::map<std::pair<int32_t, int>, UnitValue> posted;
  for (const auto& command : *c.commands) {
    const Bytes levels = RecvBytes(*command, "RUBATT");
    const Bytes rssi = RecvBytes(*command, "RURSSI");
    const int64_t columns = static_cast<int64_t>(RecvInt(*command, "RPTMAX")) + 1;
    for (size_t t = 0; t < levels.size(); ++t) {
      const int n = static_cast<int>(t) + 1;
      // Unlike the radio values, the 256th entry fails even when no one heard the unit.
      if (n == 256) Fail(kBatteryUnit256);
      // A unit that no one heard has no battery level.
      bool heard = false;
      // The unit counts as heard when any column of its radio row is not 0xFF; every index in its
      // row must lie inside RURSSI.
      for (int64_t k = 0; k < columns && !heard; ++k) {
        const int64_t index = (n - 1) * columns + k;
        if (index < 0 || index >= static_cast<int64_t>(rssi.size())) Fail(kBatteryIndexBeyond);
        heard = rssi[static_cast<size_t>(index)] != kNone;
      }
      posted[{command->getGroup(), n}] = {0, EventTime(*command), heard ? levels[t] : -1};
    }
  }
  return ForRegisteredUnits(c, posted, kBatteryUnitNotPosted);
}

struct UnitRows {
  uint32_t batteryId = 0;
  uint32_t rssiId = 0;
};

// The rowid of the last insert on this connection, truncated to 32 bits.
uint32_t LastRowId(sqlite3* db) { return static_cast<uint32_t>(sqlite3_last_insert_rowid(db)); }

void WriteRssiRows(const StateContext& c, const UnitValues& values,
                   std::map<uint32_t, UnitRows>& units) {
  if (c.connection == nullptr) Fail(kRssiRowsNoConnection);
  for (const auto& [serial, v] : values) {
    Db::t_rssi::Row row;
    row.device_id = v.deviceId;
    row.event_date = v.eventTime;
    row.rssi_raw = v.value;
    row.rssi = RadioLevel(v.value);
    row.is_warning_value = 0;
    Db::InsertRssi::Exec(c.connection, c.stopFlag, row);
    // units is keyed by device id, so each unit's new radio row id reaches its latest-info update.
    units[v.deviceId].rssiId = LastRowId(c.connection);
  }
}

void WriteBatteryRows(const StateContext& c, const UnitValues& values,
                      std::map<uint32_t, UnitRows>& units) {
  if (c.connection == nullptr) Fail(kBatteryRowsNoConnection);
  std::vector<uint32_t> ids;
  for (const auto& [serial, v] : values) {
    // UpdateStateDatabase assigns the device ids before this runs, so an id of 0 here fails.
    if (v.deviceId == 0) Fail(kBatteryRowWithoutId);
    ids.push_back(v.deviceId);
  }
  std::map<uint32_t, int32_t> stored;
  if (!ids.empty()) {
    for (const auto& row :
         Db::Battery::getLatest({c.connection, c.stopFlag, kBatteryLatest}, ids)) {
      stored[row.device_id.value] = row.battery.value;
    }
  }
  for (const auto& [serial, v] : values) {
    if (v.value < 1) continue;  // unknown, or 0: no reading worth a row
    const auto before = stored.find(v.deviceId);
    // A row is written only when no level is stored or the level differs. For example, stored 3
    // and posted 3 write nothing and leave batteryId 0.
    if (before != stored.end() && before->second == v.value) continue;
    Db::t_battery::Row row;
    row.device_id = v.deviceId;
    row.event_date = v.eventTime;
    row.battery_raw = -1;
    row.battery = v.value;
    row.ext_ps_status = 0;
    row.is_warning_value = 0;
    Db::InsertBattery::Exec(c.connection, c.stopFlag, row);
    units[v.deviceId].batteryId = LastRowId(c.connection);
  }
}

void ReadLatest(StateContext& c) {
  c.latestRows = Stuff::GetLatestEMONR::run({c.connection, c.stopFlag, c.baseUnitId});
  // The counter of the first latest row is taken as the previous one; 0 means nothing is stored.
  c.previousRegCnt = c.latestRows.empty() ? 0 : c.latestRows.front().reg_cnt.value;
  c.previousRegInfo = nullptr;
  // The previous image is loaded only under a changed counter, because GroupChanged returns before
  // using it otherwise.
  if (c.previousRegCnt != 0 && c.previousRegCnt != c.regCnt && c.storedRegInfo) {
    c.previousRegInfo = c.storedRegInfo(c.previousRegCnt);
  }
}

}  // namespace

// Maps a raw byte to levels 0 to 5. Negative gives -1, 0 gives 0, 1-60 gives 1, and so on up to
// above 120, which gives 5. For example, 75 gives 2.
int32_t RadioLevel(int32_t raw) {
  if (raw < 0) return -1;
  if (raw == 0) return 0;
  if (raw <= 60) return 1;
  if (raw <= 80) return 2;
  if (raw <= 100) return 3;
  if (raw <= 120) return 4;
  return 5;
}

std::vector<uint32_t> RemoteUnitSerials(const RegInfoV2Header& header) {
  std::vector<uint32_t> serials;
  // Unlike ForRegisteredUnits, this fails on a missing group or unit block instead of skipping it.
  for (const auto& group : header.groups()) {
    if (group == nullptr) Fail(kSerialsGroupMissing);
    for (const auto& unit : group->remoteUnits()) {
      if (unit == nullptr) Fail(kSerialsUnitMissing);
      serials.push_back(unit->serial());
    }
  }
  return serials;
}

// c is taken by value so that ReadLatest can fill its previous-counter fields.
void UpdateStateDatabase(StateContext c) {
  if (c.connection == nullptr) Fail(kStoreNoConnection);
  if (c.requestTime == 0) Fail(kStoreNoRequestTime);

  Db::Transaction transaction(c.connection);
  ReadLatest(c);
  WriteEmonrRows(c);

  const std::map<uint32_t, uint32_t> ids = RemoteUnitIds(c);
  UnitValues rssi = RssiValues(c);
  // Each registered serial must have exactly one id, one radio value and one battery value.
  if (rssi.size() != ids.size()) Fail(kRssiCountMismatch);
  UnitValues battery = BatteryValues(c);
  if (battery.size() != ids.size()) Fail(kBatteryCountMismatch);

  std::map<uint32_t, UnitRows> units;
  // Every device id gets an entry, so every unit's access date is updated even when it gets no new
  // rows.
  for (const auto& [serial, id] : ids) units[id];
  if (units.size() != ids.size()) Fail(kUnitMapMismatch);

  if (!ids.empty()) {
    auto r = rssi.begin();
    auto b = battery.begin();
    // rssi, battery and ids are all keyed by serial and have equal sizes, so walking rssi and
    // battery together pairs the same unit.
    for (; r != rssi.end(); ++r, ++b) {
      if (r->first != b->first) Fail(kUnitSerialMismatch);
      const auto id = ids.find(r->first);
      if (id == ids.end()) Fail(kUnitWithoutId);
      r->second.deviceId = b->second.deviceId = id->second;
    }
    WriteRssiRows(c, rssi, units);
    WriteBatteryRows(c, battery, units);
  }

  for (const auto& [deviceId, rows] : units) {
    Db::t_latest_device_info::Row changes;
    // A row id of 0 means no new row, so that field is left unset and only the access date
    // changes.
    if (rows.batteryId != 0) changes.battery_id = rows.batteryId;
    if (rows.rssiId != 0) changes.rssi_id = rows.rssiId;
    changes.last_access_date = c.requestTime;
    Db::LatestDeviceInfo::update({c.connection, c.stopFlag, deviceId, kLatestInfoUpdate}, changes);
  }
  transaction.Commit();
}

}  // namespace korvex::state
