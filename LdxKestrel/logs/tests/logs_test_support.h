// A version-8 database with one registered base unit for the device-log
// tests, and the ELOGS bodies of the test library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LdxKestrel/testing/log_state_bodies.h"
#include "ldx/plugin/db/device_id.h"
#include "testing/version8_database.h"

namespace logs_testing {

using korvex::com::Bytes;

using Record = kestrel_testing::LogRecord;
using kestrel_testing::ElogsFrame;
inline std::vector<Record> Records(uint16_t first, int count) {
  return kestrel_testing::LogRecords(first, count);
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
