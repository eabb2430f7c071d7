// The warning history of one device: its t_warning rows, newest first,
// narrowed by warning ids and event times, with the device and channel
// properties and battery readings they refer to; and the number of rows of
// such a range.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace comapi {

class WarningHistory {
 public:
  struct Condition {
    uint32_t deviceId = 0;
    uint32_t limit = 0;              // rows to read; 0: all
    std::shared_ptr<int64_t> first;  // event-time bounds; null: none
    std::shared_ptr<int64_t> last;
    bool isUtc = true;               // false: the bounds compare the device's local time
    std::shared_ptr<uint32_t> from;  // warning-id bounds; null: none
    std::shared_ptr<uint32_t> to;
  };

  struct DeviceProp {
    std::string name;
    std::string groupName;
    std::string model;
    int32_t timeDiff = 0;  // minutes
    int32_t stdBias = 0;
    int32_t dstBias = 0;
  };

  struct ChProp {
    std::string name;
    int32_t interval = 0;
    int32_t type = 0;
    std::string scaleSlope;
    std::string scaleIntercept;
    int32_t significantDigits = 0;
    std::string scaleUnit;
    std::shared_ptr<uint32_t> upperLimit;  // null: not enabled
    std::shared_ptr<uint32_t> lowerLimit;
  };

  struct Battery {
    int32_t raw = 0;
    int32_t value = 0;
  };

  struct Warning {
    uint32_t id = 0;
    uint32_t deviceId = 0;
    uint32_t devicePropertyId = 0;
    int32_t type = 0;
    int32_t status = 0;
    int64_t eventDate = 0;
    int64_t requestDate = 0;
    uint32_t ch = 0;
    uint32_t chPropertyId = 0;
    uint32_t loggerWarningId = 0;
    uint32_t valueRaw = 0;
    uint32_t batteryId = 0;
    uint32_t radioId = 0;
    uint32_t locationId = 0;
    uint32_t exContactId = 0;
    std::shared_ptr<DeviceProp> deviceProperty;  // null when the id is 0
    std::shared_ptr<ChProp> chProperty;          // null when the id is 0
    std::shared_ptr<Battery> battery;            // types 1 and 2 only
  };

  struct Result {
    std::vector<std::shared_ptr<Warning>> warnings;  // descending id
    uint32_t elapsed = 0;                            // milliseconds
  };

  explicit WarningHistory(const ldx::Database::Arg& arg) : arg_(arg) {}

  // Rows of the range, without the limit. Throws, with the argument's code:
  // Exception -100 without a connection, -11 first later than last, -12
  // from greater than to; DatabaseException -30 to -34 for a failed bind
  // and the sub-codes of ExecSelect.
  int count(const Condition& condition) const;
  // The rows, at most `limit` of them. Throws as count, but -1 without a
  // connection.
  Result get(const Condition& condition) const;

 private:
  // The text from FROM to the end of WHERE. Throws -11 and -12.
  std::string fromWhere(const Condition& condition) const;
  // Binds the device id and the set bounds in the order of fromWhere.
  int bindCondition(sqlite3_stmt* stmt, const Condition& condition) const;

  ldx::Database::Arg arg_;
};

}  // namespace comapi
