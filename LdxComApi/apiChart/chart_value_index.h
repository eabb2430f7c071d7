// One piece of a logger's recorded data, taken from one block: the unit of
// a run (continuation key) and of the merged time line.
#pragma once

#include <cstdint>

namespace comapi {

class ChartValueIndex {
 public:
  virtual ~ChartValueIndex() = default;

  int32_t indexId = 0;      // t_recdata_index.id of the block, >= 1
  int32_t ch = 0;           // zero-based channel standing for the block
  int64_t first = 0;        // UTC seconds of the first sample
  int64_t last = 0;         // UTC seconds of the last data time
  int32_t interval = 0;     // seconds; 0 for an irregular channel
  bool chainStart = false;  // not joined to the piece before
  bool chainEnd = false;    // not joined to the piece after
  bool continued = false;   // a later piece cut out of the same block
  int64_t lastSample = 0;   // time of the piece's last sample
};

}  // namespace comapi
