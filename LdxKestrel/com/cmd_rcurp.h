// CmdRCURP (recording and mail settings of a base unit) and CmdRSUCP (its
// warning-mail settings). Both read the same parameter set; RCURP adds INT
// (the recording interval in minutes) and BIND, RSUCP the event texts
// EVT0..EVT8. Text readers give "" and number readers 0 when the parameter
// is absent (or, for numbers, malformed).
//
// Not synchronised: one command belongs to one request.
#pragma once

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com {
namespace detail {

// The readers both commands share.
class MailSettingsCmd : public Tcmd {
 public:
  using Tcmd::Tcmd;
  bool isSuccess() const override { return isStatusSuccess(); }

  virtual int32_t getEnableParam() const { return recvNumber("ENABLE"); }
  virtual int32_t getRouteParam() const { return recvNumber("ROUTE"); }
  virtual std::string getSbjParam() const { return recvText("SBJ"); }
  virtual std::string getTo1Param() const { return recvText("TO1"); }
  virtual std::string getAttachParam() const { return recvText("ATTACH"); }
  virtual std::string getDirParam() const { return recvText("DIR"); }
  virtual std::string getFnameParam() const { return recvText("FNAME"); }
};

}  // namespace detail

namespace KestrelBM {

class CmdRCURP : public detail::MailSettingsCmd {
 public:
  CmdRCURP() : MailSettingsCmd("RCURP") {}
  // Recording interval in minutes.
  virtual int32_t getIntParam() const { return recvNumber("INT"); }
  virtual int32_t getBindParam() const { return recvNumber("BIND"); }
};

}  // namespace KestrelBM

namespace KestrelBW {

class CmdRSUCP : public detail::MailSettingsCmd {
 public:
  CmdRSUCP() : MailSettingsCmd("RSUCP") {}
  // EVT0..EVT8 by index 0-8; any other index gives "".
  virtual std::string getEvtParam(int index) const {
    if (index < 0 || index > 8) return std::string();
    return recvText("EVT" + std::to_string(index));
  }
};

}  // namespace KestrelBW
}  // namespace korvex::com
