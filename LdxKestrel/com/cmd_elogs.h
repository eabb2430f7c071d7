// CmdELOGS: the event-log read of a base unit.
//
// Each answer's DATA carries event-log records; a record may be split across
// the DATA of two answers, so the bytes of an incomplete record wait in
// `pending` for the next answer. Record layout (little-endian):
//   0  1      record length L, head included (12 + body length)
//   1  1      category
//   2  2      serial
//   4  4      UTC time
//   8  4      local time
//   12 L-12   body (bytes as they are)
// A length byte below 12 cannot hold the head: the answer is refused with
// ComLibException kCmdLogRecordTooShort (sub-code: the length byte), the
// records before it are kept and the bad bytes stay pending.
//
// Not synchronised: one command belongs to one request. Items are shared
// with whoever takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBM {

class CmdELOGS : public Tcmd {
 public:
  struct LogItem {
    uint16_t serial = 0;
    int32_t category = 0;
    int64_t utcTime = 0;
    int64_t localTime = 0;
    std::string body;
  };
  using LogItems = std::vector<std::shared_ptr<LogItem>>;

  static constexpr size_t kRecordHeadBytes = 12;

  CmdELOGS() : Tcmd("ELOGS") {}

  // Throws ArgException (code 0): IllegalType "ELOGS.MODE" for a MODE that is
  // no decimal number, IllegalValue "ELOGS.MODE" for one other than 0 or 1,
  // IllegalValue "ELOGS.ACT" for act above 1.
  void checkSendParams() override;
  // Starts an exchange: clears received parameters, status, ACT, pending and
  // items; read-all is set unless MODE reads as 1.
  void reset() override;
  // ACT = act in state 0, "1" in state 1, then the Tcmd frame.
  std::vector<uint8_t> makeFrame(State state) override;
  // Tcmd::parseFrame; then, for a successful answer with DATA, an empty DATA
  // ends the log and other DATA is split into items. Throws as Tcmd does,
  // and kCmdLogRecordTooShort as above.
  void parseFrame(State state, std::span<const uint8_t> frame) override;
  bool hasNext(State state) const override;
  bool isSuccess() const override { return isStatusSuccess(); }
  // DATA is written as all items re-encoded as records.
  picojson::value toJson() const override;
  // Tcmd::fromJson, then DATA holds the whole log. A malformed record gives
  // kCmdLogRecordTooShort as the result.
  int fromJson(const picojson::value& json) override;

  const LogItems& getItems() const { return m_items; }
  bool isEndReached() const { return m_endReached; }
  const Bytes& getPending() const { return m_pending; }
  // The ACT value of the first request (0 or 1).
  void setAct(int32_t act) { m_act = act; }
  // When positive, the log ends once this many items are held.
  void setItemLimit(int32_t limit) { m_itemLimit = limit; }

 private:
  void appendData(const Bytes& data);
  void splitPending();

  int32_t m_act = 0;
  int32_t m_itemLimit = -1;
  bool m_endReached = false;
  bool m_readAll = false;
  Bytes m_pending;
  LogItems m_items;
};

}  // namespace korvex::com::KestrelBM
