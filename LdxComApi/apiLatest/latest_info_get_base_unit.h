// The base units of the latest-information reply: every undeleted base unit
// (is_logger = 0) with a latest-information row, its properties and its
// latest battery and radio readings, ascending by serial, filtered by
// serials and by name and group substrings (matched as they stand: '%'
// and '_' are no wildcards; several names, or several groups, are
// alternatives).
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace comapi {

struct LatestInfoBaseUnit {
  int32_t deviceId = 0;
  uint32_t serial = 0;
  int32_t modelCode = 0;
  int32_t destCode = 0;
  std::string model;
  std::string groupName;
  std::string name;
  int32_t sensorType = 0;  // not read by this query
  int32_t timeDiff = 0;    // minutes
  int32_t stdBias = 0;
  int32_t dstBias = 0;
  std::string warningStatus;  // 16 hexadecimal digits
  bool hasWarningSetting = false;
  bool hasPendingSetting = false;
  int64_t batteryDate = 0;  // UTC seconds; 0: no reading
  int32_t battery = 0;
  int64_t radioDate = 0;
  int32_t radioLevel = 0;
  int64_t lastSettingsDate = 0;
  int64_t lastAccessDate = 0;
};

class LatestInfoGetBaseUnit {
 public:
  struct Condition {
    std::vector<uint32_t> serials;
    std::vector<std::string> models;  // carried, not filtered on
    std::vector<std::string> groups;
    std::vector<std::string> names;
    std::shared_ptr<bool> unused;
  };

  struct Result {
    std::vector<std::shared_ptr<LatestInfoBaseUnit>> baseUnits;
    uint32_t elapsed = 0;  // milliseconds
  };

  explicit LatestInfoGetBaseUnit(const ldx::Database::Arg& arg) : arg_(arg) {}

  // Throws, with the argument's code: Exception -1 without a connection;
  // DatabaseException with the number of a parameter whose bind failed, or
  // the sub-codes of ExecSelect.
  Result get(const Condition& condition) const;

 private:
  ldx::Database::Arg arg_;
};

}  // namespace comapi
