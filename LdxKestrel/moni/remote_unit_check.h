// The model-driven steps of the monitoring-data road:
// - RemoteUnitCheck: the rules a remote unit's readings must meet for its
//   model (channel count, channel types, times and data numbers that line
//   up), run on every unit before anything is stored;
// - SplitCurrent: a unit's recorded values turned into samples, one per
//   recorded point in time with one raw value per channel.
// Both select their rules by the unit's model code. Pure functions over a
// parsed document; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "LdxKestrel/moni/moni_data_file.h"

struct RemoteUnitCheck {
  // Throws ldx::Exception 501400-501486 with the unit's num as sub-code
  // (501440, an unknown model, with 0), and the channel check's codes.
  static void run(const MoniDataRemoteUnit& unit);
  static void checkChannel(const MoniDataRemoteUnit& unit, size_t k,
                           const std::vector<std::vector<int32_t>>& allowed);
};

// One channel's value in a sample.
struct MoniCurRawdata {
  int32_t timeOffset = 0;    // seconds after the sample's time
  std::vector<uint8_t> raw;  // 2 or 4 bytes little-endian; empty without a value
  int32_t chType = 0;
  int32_t state = 0;  // internal state code; set on the last sample only
};

// One recorded point in time of a remote unit.
struct MoniCurCurrent {
  int32_t id = 0;
  int32_t dataId = 0;  // 16-bit data number
  int32_t blockId = 0;
  int32_t divisionReason = 0;
  int64_t time = 0;  // UTC seconds
  std::vector<std::shared_ptr<MoniCurRawdata>> rawdata;  // one per channel; may be null

  int64_t earliestTime() const;
  int64_t latestTime() const;
};

// The unit's samples in time order. Throws ldx::Exception 501910-501970.
std::vector<MoniCurCurrent> SplitCurrent(const MoniDataRemoteUnit& unit);
