// CmdRUINF: the unit information of a base unit (name, serial, firmware
// versions). Readers give the received parameter's text ("" when absent) or
// number (0 when absent or malformed).
//
// Not synchronised: one command belongs to one request.
#pragma once

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBW {

class CmdRUINF : public Tcmd {
 public:
  CmdRUINF() : Tcmd("RUINF") {}
  bool isSuccess() const override { return isStatusSuccess(); }

  virtual std::string getNameParam() const { return recvText("NAME"); }
  virtual int32_t getUnitsParam() const { return recvNumber("UNITS"); }
  virtual std::string getDescParam() const { return recvText("DESC"); }
  // SER read as hexadecimal (TcmdPrms::getHex); 0 when absent.
  virtual uint32_t getSerParam() const {
    auto serial = getRecvPrms().getHex("SER");
    return serial ? *serial : 0;
  }
  virtual std::string getFwvParam() const { return recvText("FWV"); }
  virtual std::string getRfvParam() const { return recvText("RFV"); }
  virtual std::string getRfsParam() const { return recvText("RFS"); }
  virtual std::string getNetvParam() const { return recvText("NETV"); }
  virtual std::string getBlvParam() const { return recvText("BLV"); }
  virtual int32_t getWcerParam() const { return recvNumber("WCER"); }
};

}  // namespace korvex::com::KestrelBW
