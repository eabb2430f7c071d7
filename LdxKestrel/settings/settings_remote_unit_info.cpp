/*
 * Implements SettingsRemoteUnitInfo's record binding, channel count and property row, plus the
 * lookups over a registration header that compareRemoteUnits uses. setRemoteUnit must come first:
 * it stores the record and the time and takes the serial from the record. getChannelCount and
 * makeDeviceProperty then read those values.
 */
#include "LdxKestrel/settings/settings_remote_unit_info.h"

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/settings/error_codes.h"
#include "ldx/core/exception.h"

using korvex::com::KestrelB::RegInfoV2Header;
using korvex::com::KestrelB::RegInfoV2RemoteUnit;
namespace codes = korvex::settings;

namespace {

// The measuring variant of a model: it names the property row's sensor type
// and the suffix the product lookup gives the model name.
int32_t SensorTypeOfModel(int modelCode) {
  struct Variant {
    int modelCode;
    int32_t sensorType;
  };
  static constexpr Variant kVariants[] = {{265, 1}, {270, 1}, {266, 2}, {271, 2},
                                          {268, 3}, {273, 3}, {267, 4}, {272, 4},
                                          {269, 5}, {274, 5}, {275, 6}};
  // Linear search over the table; each model code appears in it once.
  for (const Variant& v : kVariants) {
    if (v.modelCode == modelCode) return v.sensorType;
  }
  // Model codes not in the table give sensor type 0.
  return 0;
}

}  // namespace

void SettingsRemoteUnitInfo::setRemoteUnit(std::shared_ptr<RegInfoV2RemoteUnit> unit,
                                           std::shared_ptr<TimeDiffInfo> time) {
  if (!unit) throw ldx::Exception(codes::kSetRemoteUnitNoRecord, 0);
  if (!time) throw ldx::Exception(codes::kSetRemoteUnitNoTime, 0);
  record = std::move(unit);
  timeDiffInfo = std::move(time);
  serial = record->serial();
}

// record is read without a null check, so setRemoteUnit must have run.
int SettingsRemoteUnitInfo::getChannelCount() const {
  return ChannelCountFromModelCode(codes::kChannelCount,
                                   ModelCodeFromSerialAndType(serial, record->subType()));
}

ldx::Database::t_device_property::Row SettingsRemoteUnitInfo::makeDeviceProperty() const {
  if (!record) throw ldx::Exception(codes::kMakePropertyNoRecord, 0);
  if (!timeDiffInfo) throw ldx::Exception(codes::kMakePropertyNoTime, 0);
  ldx::Database::t_device_property::Row row;
  row.parent_id = parentId;
  row.name = record->name();
  row.group_name = groupName;
  // The sensor type follows the model code of serial and sub-type, so it changes when the model
  // does.
  row.sensor_type = SensorTypeOfModel(ModelCodeFromSerialAndType(serial, record->subType()));
  row.time_diff = timeDiffInfo->timeDiff;
  row.std_bias = timeDiffInfo->stdBias;
  row.dst_bias = timeDiffInfo->dstBias;
  row.timezone = timeDiffInfo->zone;
  return row;
}

// Returns the first match in group order; both pointers are null when no group holds the serial.
RemoteUnitAndGroup FindRemoteUnit(const RegInfoV2Header& header, uint32_t serial) {
  for (const auto& group : header.groups()) {
    for (const auto& unit : group->remoteUnits()) {
      if (unit->serial() == serial) return {group, unit};
    }
  }
  return {nullptr, nullptr};
}

// Every serial in group order, with duplicates kept.
std::list<uint32_t> ListRemoteUnitSerials(const RegInfoV2Header& header) {
  std::list<uint32_t> serials;
  for (const auto& group : header.groups()) {
    for (const auto& unit : group->remoteUnits()) serials.push_back(unit->serial());
  }
  return serials;
}

// Returns the name of the first group whose values list the serial, or an empty string when none
// does, which callers treat as not found.
std::string FindGroupName(const std::vector<korvex::com::KestrelBM::CmdRVGRP::Group>& groups,
                          uint32_t serial) {
  for (const auto& group : groups) {
    for (uint32_t value : group.values) {
      if (value == serial) return group.name;
    }
  }
  return std::string();
}

// Changed when the model code or the name differs; channel settings and the warning switch are
// compared separately.
bool IsRemoteUnitIdentityChanged(const RegInfoV2RemoteUnit& oldRecord,
                                 const RegInfoV2RemoteUnit& newRecord) {
  if (ModelCodeFromSerialAndType(oldRecord.serial(), oldRecord.subType()) !=
      ModelCodeFromSerialAndType(newRecord.serial(), newRecord.subType())) {
    return true;
  }
  return oldRecord.name() != newRecord.name();
}
