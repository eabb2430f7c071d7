// Request type 3, postSettings: a base unit posts its settings as command
// frames. A post may lack the registration data or hold unsuccessful system
// commands; those parts are completed from the settings stored under the
// counters the base unit names, or, when those counters are not the stored
// ones, the base unit is asked to post all its settings again (412). The
// completed settings are stored against the stored ones with the rows of
// the base unit's remote units.
#pragma once

#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/settings/settings_base_unit_info.h"

class ApiPostSettings : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

 protected:
  void doRun() override;

 private:
  // The stored side: the stored highest counters with their settings when
  // `needStored` or a counter differs from the posted one; an empty
  // settings object when nothing is stored; no settings object otherwise.
  // Throws 503020, 503021, 503022 (sub-code: the caught code).
  std::shared_ptr<SettingsBaseUnitInfo> makeSettings(uint32_t deviceId, bool needStored);
};
