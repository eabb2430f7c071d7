// ELOGS answer frames for the device-log tests, and a version-8 database
// with one registered base unit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LdxKestrel/com/tcmd.h"
#include "ldx/plugin/db/device_id.h"
#include "testing/version8_database.h"

namespace logs_testing {

using korvex::com::Bytes;

struct Record {
  uint16_t serial = 0;
  uint32_t utc = 0;
  uint32_t local = 0;
  std::string body = "event";
  uint8_t category = 1;
};

inline void PutLe(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One ELOGS answer frame carrying `records`, with STATUS `status`.
inline Bytes ElogsFrame(const std::vector<Record>& records,
                        const std::string& status = "0002-0000") {
  Bytes data;
  for (const Record& r : records) {
    data.push_back(static_cast<uint8_t>(12 + r.body.size()));
    data.push_back(r.category);
    PutLe(data, r.serial, 2);
    PutLe(data, r.utc, 4);
    PutLe(data, r.local, 4);
    data.insert(data.end(), r.body.begin(), r.body.end());
  }
  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", status);
  prms["DATA"] = data;
  return korvex::com::Tcmd::makeTcmdPrmsFrame("ELOGS", prms);
}

// Records with serials first..first+count-1 at UTC 1000 + serial, local
// time 9 hours later.
inline std::vector<Record> Records(uint16_t first, int count) {
  std::vector<Record> out;
  for (int i = 0; i < count; ++i) {
    const uint16_t serial = static_cast<uint16_t>(first + i);
    out.push_back(
        {serial, 1000u + serial, 1000u + serial + 32400u, "event " + std::to_string(serial)});
  }
  return out;
}

constexpr uint32_t kBaseSerial = 0x50000000u | (44u << 17) | 0x01;

class LogsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    deviceId_ = ldx::Database::DeviceID::get({db(), nullptr, 1}, kBaseSerial, true);
  }

  sqlite3* db() const { return database_.db(); }

  testing_support::Version8Database database_;
  uint32_t deviceId_ = 0;
};

}  // namespace logs_testing
