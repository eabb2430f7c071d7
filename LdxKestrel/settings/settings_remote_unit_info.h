// The comparison of a base unit's remote units between its stored and its
// posted registration: one SettingsRemoteUnitInfo per unit that is in either,
// telling what changed, and the helpers that find units, groups and changed
// channel settings in registration trees.
//
// Entries are plain values; copies share the pointed-to records. Pure
// functions over finished (read-only) trees; thread-safe on such trees.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/com/cmd_rvgrp.h"
#include "LdxKestrel/com/reg_info_v2_blocks.h"
#include "LdxKestrel/com/reg_info_v2_remote_units.h"
#include "LdxKestrel/settings/base_unit_settings.h"
#include "ldx/plugin/db/latest_warning.h"
#include "ldx/plugin/db/t_device_property.h"

struct SettingsRemoteUnitInfo {
  struct ChCount {
    int32_t oldCount = 0;
    int32_t newCount = 0;
  };

  // The new record, or the old one for a removed unit.
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit> record;
  // The new base unit's time settings, or the old one's for a removed unit.
  std::shared_ptr<TimeDiffInfo> timeDiffInfo;
  uint32_t serial = 0;
  bool removed = false;   // in the old registration only
  uint32_t deviceId = 0;  // filled by the storage
  uint32_t parentId = 0;  // filled by the storage; 0 for a removed unit
  // Name, model, group or time settings changed, or the unit is new or
  // removed.
  bool changed = false;
  // Set only when the unit is in both registrations with another channel
  // count.
  std::shared_ptr<ChCount> chCount;
  // Element i - 1: channel i's settings changed.
  std::vector<bool> chChanged;
  // The unit's new warning setting, set when the unit is new or the value
  // changed; null otherwise and for removed units.
  std::shared_ptr<bool> warningSetting;
  std::string groupName;
  // The unit's warning state before the post; filled by the storage.
  std::shared_ptr<ldx::Database::LatestWarning::WarnInfo> warnInfo;

  // Stores both and takes the serial from the record.
  // Throws ldx::Exception 503450 (null record), 503451 (null time settings).
  void setRemoteUnit(std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit> unit,
                     std::shared_ptr<TimeDiffInfo> time);
  // The channel count of the record's model. Throws ldx::Exception 503455.
  int getChannelCount() const;
  // The unit's property row: parent_id, name, group_name, sensor_type and the
  // time settings (minutes); model, id and dates unset.
  // Throws ldx::Exception 503460 (no record), 503461 (no time settings).
  ldx::Database::t_device_property::Row makeDeviceProperty() const;
};

// The working pair of one unit during the comparison.
struct RemoteUnitPair {
  bool newWarningEnabled = false;
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit> newRecord;
  bool oldWarningEnabled = false;
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit> oldRecord;  // null: new unit
};

using RemoteUnitAndGroup = std::pair<std::shared_ptr<korvex::com::KestrelB::RegInfoV2Group>,
                                     std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit>>;

// The first remote unit with `serial`, groups and units visited in order,
// with its group; both null when there is none.
RemoteUnitAndGroup FindRemoteUnit(const korvex::com::KestrelB::RegInfoV2Header& header,
                                  uint32_t serial);

// The serials of all remote units in the same visiting order.
std::list<uint32_t> ListRemoteUnitSerials(const korvex::com::KestrelB::RegInfoV2Header& header);

// The name of the first virtual group that lists `serial`; "" when none.
std::string FindGroupName(const std::vector<korvex::com::KestrelBM::CmdRVGRP::Group>& groups,
                          uint32_t serial);

// True when the model codes or the names of the two records differ.
bool IsRemoteUnitIdentityChanged(const korvex::com::KestrelB::RegInfoV2RemoteUnit& oldRecord,
                                 const korvex::com::KestrelB::RegInfoV2RemoteUnit& newRecord);

// True when the settings of channel `channel` (from 1) differ between the
// two records of one unit: the recording interval and the fields the
// channel-property row is made of, limits only where the old switch is on.
// Throws ldx::Exception 507000-507069 (records of different units or types,
// a record not of its type's class, a channel the model does not have).
bool IsChannelSettingChanged(int channel,
                             const korvex::com::KestrelB::RegInfoV2RemoteUnit& oldRecord,
                             const korvex::com::KestrelB::RegInfoV2RemoteUnit& newRecord);
