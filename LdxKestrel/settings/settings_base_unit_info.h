// SettingsBaseUnitInfo: one base unit's settings as a unit of storage, the
// record the postSettings handler hands to the settings storage twice: the
// posted settings (new) and the stored ones (old; SettingsBaseUnitEmpty with
// zero counters when nothing is stored).
//
// Made with std::make_shared by the request handler; read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "LdxKestrel/settings/base_unit_settings.h"

struct SettingsBaseUnitInfo {
  uint32_t serial = 0;               // the base unit's serial
  uint32_t deviceId = 0;             // its t_device id
  uint32_t systemCounter = 0;        // system settings counter
  uint32_t registrationCounter = 0;  // registration settings counter
  std::shared_ptr<BaseUnitSettings> settings;
};
