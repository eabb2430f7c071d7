/*
 * Checks and trims one channel's recorded-data block in memory. The constructor checks its
 * arguments and copies the sample bytes. dropBefore removes samples up to a time: for a regular
 * block by arithmetic on the interval, for an irregular one by a binary search over each sample's
 * leading little-endian 64-bit time. validate checks the block's invariants after every cut. Every
 * failure throws ldx::Exception with a chart_error code.
 */
#include "LdxComApi/apiChart/chart_record.h"

#include <algorithm>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"

namespace comapi {
namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

}  // namespace

// Codes of the channel types whose samples carry an 8-byte time before the raw value; SampleSize
// adds 8 for these types alone.
bool IsTimeStampedType(int32_t channel_type) {
  switch (channel_type) {
    case 269:
    case 329:
    case 341:
    case 464:
    case 465:
    case 589:
    case 590:
      return true;
    default:
      return false;
  }
}

int32_t SampleSize(int32_t channel_type) {
  const int32_t raw = korvex::detail::KxChTypeByCode(channel_type)->rawSize();
  // With the 2- or 4-byte raw widths, a time-stamped sample takes 10 or 12 bytes, which is why a
  // size of at least 10 marks timed samples elsewhere.
  return raw + (IsTimeStampedType(channel_type) ? 8 : 0);
}

namespace ChartNonRegularCh {

int64_t readSampleTime(const uint8_t* sample) {
  uint64_t value = 0;
  // Byte 7 is shifted in first and byte 0 last, so byte 0 is the lowest: bytes 01 00 00 00 00 00
  // 00 00 read as 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | sample[i];
  return static_cast<int64_t>(value);
}

int64_t readSampleTime(const SampleBytes& bytes, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return static_cast<int64_t>(value);
}

}  // namespace ChartNonRegularCh

ChartRecord::ChartRecord(int64_t first, int64_t last, int32_t interval_seconds,
                         int32_t sample_bytes, int32_t type, const uint8_t* begin,
                         const uint8_t* end) {
  if (type < 0) Fail(chart_error::kBuildNegativeType);
  if (first < 0) Fail(chart_error::kBuildNegativeFirst);
  if (last < 0) Fail(chart_error::kBuildNegativeLast);
  if (interval_seconds < 0) Fail(chart_error::kBuildNegativeInterval);
  if (sample_bytes < 1) Fail(chart_error::kBuildSampleSize);
  first_data_time = first;
  last_data_time = last;
  interval = interval_seconds;
  sample_size = sample_bytes;
  channel_type = type;
  // A null or empty range leaves the record without samples.
  if (begin != nullptr && end > begin) samples.assign(begin, end);
}

ChartRecord::Positions ChartRecord::toSampleVector(int32_t size, size_t first, size_t end) {
  Positions positions;
  if (size <= 0) return positions;
  // If end - first is not a multiple of size, the last offset starts a partial sample; dropBefore
  // validates before relying on this.
  for (size_t at = first; at < end; at += static_cast<size_t>(size)) positions.push_back(at);
  return positions;
}

std::pair<size_t, size_t> ChartRecord::lowerBoundByTime(const Positions& positions, int64_t from,
                                                        int64_t to) const {
  auto time_of = [this](size_t position) {
    return ChartNonRegularCh::readSampleTime(samples, position);
  };
  // lower is the first position whose time is at least from, and upper is the first after it whose
  // time exceeds to, so [lower, upper) holds the times in [from, to].
  const auto lower = std::partition_point(positions.begin(), positions.end(),
                                          [&](size_t p) { return time_of(p) < from; });
  const auto upper =
      std::partition_point(lower, positions.end(), [&](size_t p) { return time_of(p) <= to; });
  return {static_cast<size_t>(lower - positions.begin()),
          static_cast<size_t>(upper - positions.begin())};
}

bool ChartRecord::dropBefore(int64_t t) {
  // A time before the first sample leaves the record unchanged.
  if (samples.empty() || t < first_data_time) return false;
  if (last_data_time <= t) {
    *this = ChartRecord();
    return true;
  }
  if (interval < 0) Fail(chart_error::kCutNegativeInterval);
  if (interval > 0) {
    const int64_t d = t - first_data_time;
    if (d < 0) Fail(chart_error::kCutBeforeFirst);
    // For first 100, interval 10 and t 120: d is 20 and n is 3, so the samples at 100, 110 and 120
    // go and the new first time is 130.
    const int64_t n = d / interval + 1;
    const int64_t new_first = first_data_time + n * interval;
    if (new_first > last_data_time) Fail(chart_error::kCutOffGrid);
    const int64_t cut_bytes = n * sample_size;
    if (cut_bytes > static_cast<int64_t>(samples.size())) Fail(chart_error::kCutShortBytes);
    samples.erase(samples.begin(), samples.begin() + cut_bytes);
    first_data_time = new_first;
    validate();
    return true;
  }
  // Times are read from every sample: a record whose samples cannot hold one
  // fails its check before any is read.
  if (sample_size < 10 || samples.size() % static_cast<size_t>(sample_size) != 0) validate();
  const Positions positions = toSampleVector(sample_size, 0, samples.size());
  if (positions.empty()) Fail(chart_error::kCutNoPositions);
  // Searching from t + 1 drops a sample stamped exactly t too.
  const auto [lower, upper] = lowerBoundByTime(positions, t + 1, last_data_time);
  if (lower == upper) {
    validate();
    return true;
  }
  // A first sample later than t contradicts t >= first_data_time, so that sample's time disagrees
  // with first_data_time.
  if (lower == 0) Fail(chart_error::kCutFirstMissing);
  first_data_time = ChartNonRegularCh::readSampleTime(samples, positions[lower]);
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(
                                                       lower * static_cast<size_t>(sample_size)));
  if (first_data_time > last_data_time) Fail(chart_error::kCutFirstAfterLast);
  if (samples.size() % static_cast<size_t>(sample_size) != 0) {
    Fail(chart_error::kCutBytesNoMultiple);
  }
  validate();
  return true;
}

void ChartRecord::validate() const {
  if (samples.empty()) {
    if (first_data_time != 0) Fail(chart_error::kEmptyWithFirst);
    if (last_data_time != 0) Fail(chart_error::kEmptyWithLast);
    return;
  }
  if (sample_size <= 0) Fail(chart_error::kSampleSizeNotPositive);
  const size_t size = static_cast<size_t>(sample_size);
  if (samples.size() % size != 0) Fail(chart_error::kBytesNoMultiple);
  const int64_t n = static_cast<int64_t>(samples.size() / size);
  if (interval != 0) {
    if (interval < 1) Fail(chart_error::kRegularIntervalBelow1);
    // The last time must sit on the grid, e.g. first 100, interval 10 and 3 samples require last
    // 120.
    if (first_data_time + (n - 1) * interval != last_data_time) {
      Fail(chart_error::kRegularLastOffGrid);
    }
  } else {
    // An irregular sample must hold its 8-byte time and at least 2 bytes of raw value.
    if (sample_size < 10) Fail(chart_error::kIrregularSampleTooSmall);
    if (samples.size() < size) Fail(chart_error::kIrregularShort);
    if (ChartNonRegularCh::readSampleTime(samples, 0) != first_data_time) {
      Fail(chart_error::kIrregularFirstTime);
    }
    if (ChartNonRegularCh::readSampleTime(samples, samples.size() - size) != last_data_time) {
      Fail(chart_error::kIrregularLastTime);
    }
  }
  if (first_data_time > last_data_time) Fail(chart_error::kFirstAfterLast);
}

}  // namespace comapi
