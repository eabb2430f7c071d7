// Bodies of the base units' postLogs and postState requests, made with the
// command library's writer: ELOGS answer frames carrying event-log records,
// and EMONR answer frames of one group's radio state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdxKestrel/com/tcmd.h"

namespace kestrel_testing {

using korvex::com::Bytes;

// One event-log record.
struct LogRecord {
  uint16_t serial = 0;
  uint32_t utc = 0;
  uint32_t local = 0;
  std::string body = "event";
  uint8_t category = 1;
};

// One ELOGS answer frame carrying `records`, with STATUS `status`. Record:
// length (head included), category, serial (2), UTC (4), local time (4),
// body; little-endian.
inline Bytes ElogsFrame(const std::vector<LogRecord>& records,
                        const std::string& status = "0002-0000") {
  Bytes data;
  auto put = [&data](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const LogRecord& r : records) {
    put(static_cast<uint32_t>(12 + r.body.size()), 1);
    put(r.category, 1);
    put(r.serial, 2);
    put(r.utc, 4);
    put(r.local, 4);
    data.insert(data.end(), r.body.begin(), r.body.end());
  }
  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", status);
  prms["DATA"] = data;
  return korvex::com::Tcmd::makeTcmdPrmsFrame("ELOGS", prms);
}

// Records with serials first .. first + count - 1 at UTC 1000 + serial, the
// local time nine hours later, body "event <serial>".
inline std::vector<LogRecord> LogRecords(uint16_t first, int count) {
  std::vector<LogRecord> out;
  for (int i = 0; i < count; ++i) {
    const auto serial = static_cast<uint16_t>(first + i);
    out.push_back(
        {serial, 1000u + serial, 1000u + serial + 32400u, "event " + std::to_string(serial)});
  }
  return out;
}

// One group's state as an EMONR answer frame.
struct Emonr {
  int grp = 1;
  Bytes battery{};          // RUBATT: one level per remote unit
  Bytes rssi{};             // RURSSI: RPTMAX + 1 levels per remote unit
  Bytes parents{};          // RUPARENTLAST: 0 base unit, 1.. repeater, 0xFF none
  Bytes repeaterParents{};  // RPTPARENTLAST
  int rptMax = 0;
  std::string utc = "1700000000";

  Bytes frame() const {
    korvex::com::TcmdPrms prms;
    prms.setText("STATUS", "0002-0000");
    prms.setText("GRP", std::to_string(grp));
    prms.setText("UTC", utc);
    prms.setText("RPTMAX", std::to_string(rptMax));
    prms["RUBATT"] = battery;
    prms["RURSSI"] = rssi;
    prms["RUPARENTLAST"] = parents;
    prms["RPTPARENTLAST"] = repeaterParents;
    return korvex::com::Tcmd::makeTcmdPrmsFrame("EMONR", prms);
  }
};

inline Bytes Frames(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back('\n');
  }
  return out;
}

}  // namespace kestrel_testing
