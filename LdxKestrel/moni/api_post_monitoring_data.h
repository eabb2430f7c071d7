// Request type 2, postMonitoringData: a base unit posts its remote units'
// current readings as a "current_readings" document. The handler reads and
// checks the document, confirms it belongs to the base unit of the header,
// asks for settings when the stored ones are out of date, registers remote
// units the database does not know, and stores the readings (MoniUpdateDB).
// A sample document is a sending test: answered, nothing stored.
#pragma once

#include "LdxKestrel/frame/api_device.h"

class ApiPostMonitoringData : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

  // RCURP INT × 60 of the stored system settings.
  // Throws 501010-501013.
  static int32_t getRecordInterval(const SettingsBinary& binary);

 protected:
  void doRun() override;
};
