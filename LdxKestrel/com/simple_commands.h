// The settings commands whose answers the server only checks for success
// and reads by parameter name: RBLEP, RNETP and RWARP. (RWARP's ENABLE is
// read through getRecvPrms().getInt("ENABLE").)
//
// Not synchronised: one command belongs to one request.
#pragma once

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com {
namespace KestrelBM {

class CmdRBLEP : public Tcmd {
 public:
  CmdRBLEP() : Tcmd("RBLEP") {}
  bool isSuccess() const override { return isStatusSuccess(); }
};

}  // namespace KestrelBM

namespace KestrelBW {

class CmdRNETP : public Tcmd {
 public:
  CmdRNETP() : Tcmd("RNETP") {}
  bool isSuccess() const override { return isStatusSuccess(); }
};

class CmdRWARP : public Tcmd {
 public:
  CmdRWARP() : Tcmd("RWARP") {}
  bool isSuccess() const override { return isStatusSuccess(); }
};

}  // namespace KestrelBW
}  // namespace korvex::com
