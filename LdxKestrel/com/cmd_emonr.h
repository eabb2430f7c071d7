// CmdEMONR: the monitoring-state command. A postState body holds one EMONR
// answer frame per group; the state handler reads the other received
// parameters (RUBATT, RURSSI, ...) itself, by name.
//
// Not synchronised: one command belongs to one request.
#pragma once

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBM {

class CmdEMONR : public Tcmd {
 public:
  CmdEMONR() : Tcmd("EMONR") {}

  // Throws ArgException "EMONR.GRP" (code 0): NotFound without GRP,
  // IllegalValue when GRP is not a decimal number in 1..255.
  void checkSendParams() override;
  bool isSuccess() const override { return isStatusSuccess(); }

  // The received GRP as a number; 0 when absent or malformed.
  int32_t getGroup() const { return recvNumber("GRP"); }
};

}  // namespace korvex::com::KestrelBM
