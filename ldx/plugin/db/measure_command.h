// A timer for the callers' logs: measures how long a command took, from its
// construction to its destruction, in milliseconds of the 32-bit tick count
// (the unsigned difference stays right across a wrap of the counter).
//
// Writes the caller's variable once, when destroyed; the variable must
// outlive the timer. One thread.
#pragma once

#include <cstdint>

namespace ldx {

class MeasureCommand {
 public:
  // REQUIRES: `elapsed` is not null and outlives this object.
  explicit MeasureCommand(uint32_t* elapsed);
  virtual ~MeasureCommand();
  MeasureCommand(const MeasureCommand&) = delete;
  MeasureCommand& operator=(const MeasureCommand&) = delete;

 private:
  uint32_t start_;
  uint32_t* elapsed_;
};

}  // namespace ldx
