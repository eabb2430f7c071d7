// The comparison members of SettingsUpdateDB: what changed between the
// stored and the posted settings of a base unit.
#include <list>

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "ldx/core/exception.h"

using korvex::com::KestrelB::RegInfoV2RemoteUnit;
namespace codes = korvex::settings;

namespace {

// Every failure in this file throws ldx::Exception with the given code and 0; the attribute lets
// callers' branches end without a return.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Two time settings match only when offset, both biases and zone all agree; any difference marks
// every new unit as changed in compareRemoteUnits.
bool SameTime(const TimeDiffInfo& a, const TimeDiffInfo& b) {
  return a.timeDiff == b.timeDiff && a.dstBias == b.dstBias && a.stdBias == b.stdBias &&
         a.zone == b.zone;
}

// The unit's warning setting: the base unit's switch and the unit's own.
bool UnitWarning(bool baseUnitWarning, const RegInfoV2RemoteUnit& record) {
  return baseUnitWarning && record.isWarningOn();
}

// Cells match only when set flag, name and value all agree, so an unset cell differs from a set
// one holding the same value.
template <class T>
bool SameCell(const ldx::Database::Column<T>& a, const ldx::Database::Column<T>& b) {
  return a.isSet == b.isSet && a.name == b.name && a.value == b.value;
}

// Only these eight cells are compared; model is not among them and is filled in afterwards by
// getChangedBaseUnitProperty.
bool SameProperty(const ldx::Database::t_device_property::Row& a,
                  const ldx::Database::t_device_property::Row& b) {
  return SameCell(a.parent_id, b.parent_id) && SameCell(a.name, b.name) &&
         SameCell(a.group_name, b.group_name) && SameCell(a.sensor_type, b.sensor_type) &&
         SameCell(a.time_diff, b.time_diff) && SameCell(a.std_bias, b.std_bias) &&
         SameCell(a.dst_bias, b.dst_bias) && SameCell(a.timezone, b.timezone);
}

}  // namespace

// Builds one entry per remote unit of the new registration, in group order, then one removed entry
// per serial that only the old registration lists. Throws when either side lacks settings, a
// registration header or a time setting.
std::vector<SettingsRemoteUnitInfo> SettingsUpdateDB::compareRemoteUnits() const {
  // A record without settings has no registration to compare.
  if (!oldInfo || !oldInfo->settings) Fail(codes::kCompareNoOldHeader);
  if (!newInfo || !newInfo->settings) Fail(codes::kCompareNoNewHeader);
  const BaseUnitSettings& oldSettings = *oldInfo->settings;
  const BaseUnitSettings& newSettings = *newInfo->settings;
  const auto oldHeader = oldSettings.getRegInfoHeader();
  if (!oldHeader) Fail(codes::kCompareNoOldHeader);
  const auto newHeader = newSettings.getRegInfoHeader();
  if (!newHeader) Fail(codes::kCompareNoNewHeader);
  const auto oldTime = oldSettings.getTimeDiffInfo();
  if (!oldTime) Fail(codes::kCompareNoOldTime);
  const auto newTime = newSettings.getTimeDiffInfo();
  if (!newTime) Fail(codes::kCompareNoNewTime);
  const bool timeChanged = !SameTime(*oldTime, *newTime);
  const auto oldGroups = oldSettings.getGroups();
  const auto newGroups = newSettings.getGroups();
  const bool oldWarning = oldSettings.isWarningEnabled();
  const bool newWarning = newSettings.isWarningEnabled();

  // Serials of the old registration; each one matched by a new unit is erased, so those left over
  // were removed.
  std::list<uint32_t> remaining = ListRemoteUnitSerials(*oldHeader);
  std::vector<SettingsRemoteUnitInfo> entries;

  for (const auto& group : newHeader->groups()) {
    for (const auto& unit : group->remoteUnits()) {
      SettingsRemoteUnitInfo entry;
      entry.setRemoteUnit(unit, newTime);
      const uint32_t serial = entry.serial;
      // Only the first matching serial is erased; if the old header lists a serial twice, the
      // second copy stays and is reported as removed.
      for (auto it = remaining.begin(); it != remaining.end(); ++it) {
        if (*it == serial) {
          remaining.erase(it);
          break;
        }
      }
      const auto [oldGroup, oldRecord] = FindRemoteUnit(*oldHeader, serial);
      entry.groupName = FindGroupName(newGroups, serial);
      // The group list's name wins; the registration group's name is the fallback when no listed
      // group holds the serial.
      if (entry.groupName.empty()) entry.groupName = group->name();
      const RemoteUnitPair pair{newWarning, unit, oldWarning, oldRecord};
      if (pair.oldRecord && pair.oldRecord->serial() != pair.newRecord->serial()) {
        Fail(codes::kComparePairSerials);
      }

      // A unit without an old record, or any unit when the time setting changed, counts as
      // changed; otherwise model code and name decide, then the group name.
      entry.changed = true;
      if (!timeChanged && oldRecord) {
        entry.changed = IsRemoteUnitIdentityChanged(*oldRecord, *unit);
      }
      if (!entry.changed) {
        std::string oldGroupName = FindGroupName(oldGroups, serial);
        // Reached only with an old record, so oldGroup is set here.
        if (oldGroupName.empty()) oldGroupName = oldGroup->name();
        entry.changed = oldGroupName != entry.groupName;
      }

      if (oldRecord) {
        const int oldCount = ChannelCountFromModelCode(
            codes::kCompareOldChannelCount,
            ModelCodeFromSerialAndType(oldRecord->serial(), oldRecord->subType()));
        const int newCount = ChannelCountFromModelCode(
            codes::kCompareNewChannelCount, ModelCodeFromSerialAndType(serial, unit->subType()));
        // chCount is set only when the model's channel count differs; for example, 2 old and 4 new
        // makes storeRemoteUnit add channels 3 and 4.
        if (oldCount != newCount) {
          entry.chCount = std::make_shared<SettingsRemoteUnitInfo::ChCount>(
              SettingsRemoteUnitInfo::ChCount{oldCount, newCount});
        }
      }

      const int channels = ChannelCountFromModelCode(
          codes::kCompareChannelCount, ModelCodeFromSerialAndType(serial, unit->subType()));
      // One flag per channel of the new model, channel 1 at index 0; every channel counts as
      // changed for a unit without an old record.
      for (int ch = 1; ch <= channels; ++ch) {
        entry.chChanged.push_back(!oldRecord || IsChannelSettingChanged(ch, *oldRecord, *unit));
      }

      // warningSetting is set only when the unit is new or its effective warning differs from the
      // old one; null means keep what is stored.
      const bool flag = UnitWarning(pair.newWarningEnabled, *unit);
      if (!oldRecord || flag != UnitWarning(pair.oldWarningEnabled, *oldRecord)) {
        entry.warningSetting = std::make_shared<bool>(flag);
      }
      entries.push_back(std::move(entry));
    }
  }

  // Units only in the old registration are built from the old record and the old time, marked
  // removed and changed.
  for (uint32_t serial : remaining) {
    const auto [oldGroup, oldRecord] = FindRemoteUnit(*oldHeader, serial);
    if (!oldRecord) Fail(codes::kCompareOldUnitLost);
    SettingsRemoteUnitInfo entry;
    entry.setRemoteUnit(oldRecord, oldTime);
    entry.removed = true;
    entry.changed = true;
    entry.groupName = FindGroupName(oldGroups, serial);
    if (entry.groupName.empty()) entry.groupName = oldGroup->name();
    // The count comes from the old record here, so all-false flags cover the old model's channels.
    entry.chChanged.assign(entry.getChannelCount(), false);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::shared_ptr<ldx::Database::t_device_property::Row>
SettingsUpdateDB::getChangedBaseUnitProperty() const {
  // Returns null when the eight compared cells match; otherwise returns a copy of the new row with
  // the model looked up from the old serial and the old sensor type.
  if (!newInfo) Fail(codes::kChangedPropertyNoNewInfo);
  if (!newInfo->settings) Fail(codes::kChangedPropertyNoNewSettings);
  if (!oldInfo) Fail(codes::kChangedPropertyNoOldInfo);
  if (!oldInfo->settings) Fail(codes::kChangedPropertyNoOldSettings);
  const auto oldRow = oldInfo->settings->getDeviceProperty();
  const auto newRow = newInfo->settings->getDeviceProperty();
  if (SameProperty(oldRow, newRow)) return nullptr;
  auto row = std::make_shared<ldx::Database::t_device_property::Row>(newRow);
  row->model = getModelName(oldInfo->serial, oldRow.sensor_type.value);
  return row;
}

std::shared_ptr<bool> SettingsUpdateDB::getChangedWarningSetting() const {
  if (!newInfo) Fail(codes::kChangedWarningNoNewInfo);
  if (!newInfo->settings) Fail(codes::kChangedWarningNoNewSettings);
  if (!oldInfo) Fail(codes::kChangedWarningNoOldInfo);
  if (!oldInfo->settings) Fail(codes::kChangedWarningNoOldSettings);
  const bool enabled = newInfo->settings->isWarningEnabled();
  // Null means unchanged; otherwise the new base-unit switch.
  if (enabled == oldInfo->settings->isWarningEnabled()) return nullptr;
  return std::make_shared<bool>(enabled);
}
