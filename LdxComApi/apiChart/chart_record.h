// One recorded-data block of one channel in memory, and the primitives the
// chart readers use on it.
//
// Layout of the samples (as stored in t_recdata.record): `count` samples of
// one size back to back. A sample is the channel type's raw value (2 or 4
// bytes, little-endian); the time-stamped types put a signed 64-bit
// little-endian UTC time before it (sample size + 8). A regular block
// (interval > 0) has sample i at first + i * interval; an irregular one
// (interval 0) carries ascending times, the first equal to first_data_time
// and the last to last_data_time.
//
// Samples sit in a deque so that cutting or prepending at the front never
// moves the rest. A record is a plain value; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace comapi {

using SampleBytes = std::deque<uint8_t>;

// Bytes per stored sample of a channel type: its raw width, plus 8 for the
// time-stamped types. 0 for a type without a raw value.
int32_t SampleSize(int32_t channel_type);
bool IsTimeStampedType(int32_t channel_type);

namespace ChartNonRegularCh {
// The 8 bytes at `offset` as a little-endian signed time.
// REQUIRES: offset + 8 <= bytes.size().
int64_t readSampleTime(const SampleBytes& bytes, size_t offset);
int64_t readSampleTime(const uint8_t* sample);
}  // namespace ChartNonRegularCh

class ChartRecord {
 public:
  // Byte offsets of samples in `samples`.
  using Positions = std::vector<size_t>;

  // The empty record.
  ChartRecord() = default;
  // A record of `bytes`; throws 202740 to 202744 (error_codes.h) for a
  // negative type, first, last or interval, or a sample size below 1.
  ChartRecord(int64_t first, int64_t last, int32_t interval, int32_t sample_size,
              int32_t channel_type, const uint8_t* begin, const uint8_t* end);

  // One offset from `first` on, every `sample_size` bytes, before `end`.
  static Positions toSampleVector(int32_t sample_size, size_t first, size_t end);
  // The range [lower, upper) of `positions` whose sample times lie in
  // [from, to], by binary search. REQUIRES: times ascend along `positions`.
  std::pair<size_t, size_t> lowerBoundByTime(const Positions& positions, int64_t from,
                                             int64_t to) const;

  // Removes every sample at or before `t`. False when there was nothing to
  // do; throws 2027xx when the record breaks its invariants.
  bool dropBefore(int64_t t);
  // Throws the code of the first broken invariant.
  void validate() const;

  size_t count() const { return sample_size > 0 ? samples.size() / sample_size : 0; }

  int64_t first_data_time = 0;
  int64_t last_data_time = 0;
  int32_t interval = 0;
  int32_t sample_size = 1;
  SampleBytes samples;
  int32_t channel_type = 0;
  bool connect = false;
  int32_t last_data_id = 0;
};

}  // namespace comapi
