// The handler of postState (request type 6): a base unit posts the state of
// its radio network, one EMONR frame per group of remote units.
#pragma once

#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/state/state_body_parser.h"

class ApiPostState : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

 protected:
  void doRun() override;

 private:
  korvex::state::EmonrCommands commands_;
};
