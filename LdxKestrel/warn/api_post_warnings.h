// The handler of postWarnings (request type 5): a base unit posts the
// warning state of its remote units as a warning document.
#pragma once

#include "LdxKestrel/frame/api_device.h"

class ApiPostWarnings : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

 protected:
  void doRun() override;
};
