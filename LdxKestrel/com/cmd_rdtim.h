// CmdRDTIM: the clock and time-zone settings of a base unit. After an
// answer the command keeps the difference between the unit's UTC clock and
// ours. Readers give "" or 0 when the parameter is absent.
//
// Not synchronised: one command belongs to one request.
#pragma once

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBM {

class CmdRDTIM : public Tcmd {
 public:
  CmdRDTIM() : Tcmd("RDTIM") {}

  // With UTC received: clock difference = UTC - now (seconds, 32-bit).
  void afterAnswer() override;
  // The unit asks for another request with status (3, 90).
  bool hasNext(State state) const override;
  int getCommandValue(State state) const override {
    (void)state;
    return 200;
  }
  // First status number 3, or (1, 3), or (2, 0).
  bool isSuccess() const override;

  virtual std::string getDtimeParam() const { return recvText("DTIME"); }
  // UTC seconds (TcmdPrms::getUint); 0 when absent or out of range.
  virtual uint32_t getUtcParam() const {
    auto utc = getRecvPrms().getUint("UTC");
    return utc ? *utc : 0;
  }
  virtual std::string getDstParam() const { return recvText("DST"); }
  virtual std::string getFormParam() const { return recvText("FORM"); }
  virtual std::string getDiffParam() const { return recvText("DIFF"); }
  virtual std::string getZoneParam() const { return recvText("ZONE"); }
  virtual int32_t getBiasParam() const { return recvNumber("BIAS"); }
  virtual int32_t getSyncParam() const { return recvNumber("SYNC"); }

  int32_t getClockDifference() const { return m_clockDifference; }

 private:
  int32_t m_clockDifference = 0;
};

}  // namespace korvex::com::KestrelBM
