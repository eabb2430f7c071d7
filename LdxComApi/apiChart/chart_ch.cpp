/*
 * Trims and joins spans of chart samples. A ChartRecordSpan is a byte range of fixed-size samples
 * from first_time to last_time. With a positive interval, sample times are implied by their
 * position; otherwise each sample's time is read from its bytes with
 * ChartNonRegularCh::readSampleTime. dropFrom cuts a span's tail at a time, clip trims its head to
 * the channel's from and limit, prepend joins a span onto the front ChartRecord or opens a new one
 * there, and dropBefore erases front records left empty by from. Each broken invariant met on the
 * way throws an ldx::Exception carrying a chart_error code.
 */
#include "LdxComApi/apiChart/chart_ch.h"

#include <algorithm>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"

namespace comapi {
namespace {

using namespace chart_error;

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// ceil(d / interval) for d >= 0, interval > 0.
int64_t CeilDiv(int64_t d, int32_t interval) { return d / interval + (d % interval > 0 ? 1 : 0); }

// [lower, upper) of `pointers` whose times lie in [from, to].
std::pair<size_t, size_t> EqualRange(const std::vector<const uint8_t*>& pointers, int64_t from,
                                     int64_t to) {
  // partition_point needs `pointers` ordered by sample time; the second search starts at `lower`,
  // so upper >= lower always.
  const auto lower = std::partition_point(pointers.begin(), pointers.end(), [&](const uint8_t* p) {
    return ChartNonRegularCh::readSampleTime(p) < from;
  });
  const auto upper = std::partition_point(lower, pointers.end(), [&](const uint8_t* p) {
    return ChartNonRegularCh::readSampleTime(p) <= to;
  });
  return {static_cast<size_t>(lower - pointers.begin()),
          static_cast<size_t>(upper - pointers.begin())};
}

}  // namespace

// Validates the span before dividing, so a count is only given for a non-null, non-negative range
// that holds a whole number of samples.
int32_t ChartRecordSpan::count() const {
  if (begin == nullptr) Fail(kSpanNullBegin);
  if (end == nullptr) Fail(kSpanNullEnd);
  if (end < begin) Fail(kSpanEndBeforeBegin);
  if (sample_size <= 0) Fail(kSpanSampleSize);
  const auto bytes = end - begin;
  if (bytes % sample_size != 0) Fail(kSpanNoMultiple);
  return static_cast<int32_t>(bytes / sample_size);
}

std::vector<const uint8_t*> ChartRecordSpan::samplePointers(const uint8_t* from, const uint8_t* to,
                                                            int32_t sample_size) {
  std::vector<const uint8_t*> pointers;
  if (sample_size <= 0 || from == nullptr) return pointers;
  // A trailing partial sample has no time to read: only whole samples count.
  for (const uint8_t* p = from; to - p >= sample_size; p += sample_size) pointers.push_back(p);
  return pointers;
}

// A regular span keeps only samples earlier than t, while an irregular span keeps those up to and
// including t; end_flag = 1 marks either span as cut, so fromSpan will not connect it.
void ChartRecordSpan::dropFrom(int64_t t) {
  if (last_time < t) return;
  if (t <= first_time) {
    *this = ChartRecordSpan();
    return;
  }
  if (interval > 0) {
    // k counts the samples before t: first_time 100, interval 10, t 125 gives k = ceil(25 / 10) =
    // 3, keeping 100, 110 and 120.
    const int64_t k = CeilDiv(t - first_time, interval);
    if (k <= 0) Fail(kSpanCutNothingBefore);
    const int64_t new_last = first_time + (k - 1) * interval;
    // last_data_id falls by the samples dropped: a last_time of 150 cut to 120 lowers it by 3.
    last_data_id -= static_cast<int32_t>((last_time - new_last) / interval);
    last_time = new_last;
    if (sample_size <= 0) Fail(kSpanCutSampleSize);
    if (begin == nullptr) Fail(kSpanCutNullBegin);
    end = begin + k * sample_size;
    end_flag = 1;
    return;
  }
  if (interval < 0) Fail(kSpanCutNegativeInterval);
  const std::vector<const uint8_t*> pointers = samplePointers(begin, end, sample_size);
  if (pointers.empty()) Fail(kSpanCutNoPointers);
  const auto [lower, upper] = EqualRange(pointers, first_time, t);
  // An empty range leaves the bytes as they are but still marks the span cut.
  if (lower != upper) {
    if (lower == pointers.size()) Fail(kSpanCutLowerAtEnd);
    const uint8_t* last = pointers[upper - 1];
    last_time = ChartNonRegularCh::readSampleTime(last);
    last_data_id = 0;
    end = last + sample_size;
    if (begin > end) Fail(kSpanCutBeginAfterEnd);
    const auto bytes = end - begin;
    if (bytes / sample_size < 1) Fail(kSpanCutNoSample);
    if (bytes % sample_size != 0) Fail(kSpanCutNoMultiple);
    const auto n = bytes / sample_size;
    if (n == 1 && first_time != last_time) Fail(kSpanCutOneSampleTimes);
    if (n > 1 && first_time >= last_time) Fail(kSpanCutSampleTimes);
  }
  end_flag = 1;
}

ChartRecord fromSpan(const ChartRecordSpan& span) {
  ChartRecord record(span.first_time, span.last_time, span.interval, span.sample_size,
                     span.channel_type, span.begin, span.end);
  record.last_data_id = span.last_data_id;
  // A record connects to what follows only when its span was never cut.
  record.connect = span.end_flag == 0;
  return record;
}

// Returns whether the span changed. A span with no samples is left as it is.
bool ChartCh::clip(ChartRecordSpan& span) const {
  const int32_t count = span.count();
  if (count == 0) return false;
  bool changed = false;
  if (span.interval > 0) {
    if (span.first_time < from) {
      // Skips the samples before from: first_time 100, interval 10, from 125 gives k = 3, so
      // first_time becomes 130.
      const int64_t k = CeilDiv(from - span.first_time, span.interval);
      span.first_time += k * span.interval;
      if (span.first_time < from) Fail(kClipFirstBeforeFrom);
      if (span.first_time > span.last_time) Fail(kClipFirstAfterLast);
      span.begin += k * span.sample_size;
      if (span.begin > span.end) Fail(kClipBeginPastEnd);
      changed = true;
    }
    const int32_t now = span.count();
    // Over the limit, the oldest samples go, keeping the latest `limit`.
    if (now > limit) {
      const int64_t k = now - limit;
      span.first_time += k * span.interval;
      if (span.first_time > span.last_time) Fail(kClipLimitFirstAfterLast);
      span.begin += k * span.sample_size;
      if (span.begin > span.end) Fail(kClipLimitBeginPastEnd);
      changed = true;
    }
    return changed;
  }
  const std::vector<const uint8_t*> pointers =
      ChartRecordSpan::samplePointers(span.begin, span.end, span.sample_size);
  if (pointers.empty()) Fail(kClipIrregularNoPointers);
  auto [lower, upper] = EqualRange(pointers, std::max(span.first_time, from), span.last_time);
  // With no sample in [from, last_time], the span is emptied to begin == end and reported changed.
  if (lower == upper) {
    span.first_time = span.last_time;
    span.begin = span.end;
    return true;
  }
  const size_t n = upper - lower;
  // A negative limit means no limit here; otherwise the range start moves up so that only the
  // latest `limit` samples remain.
  if (limit >= 0 && n > static_cast<size_t>(limit)) {
    lower += n - static_cast<size_t>(limit);
    changed = true;
  }
  if (lower < pointers.size() &&
      ChartNonRegularCh::readSampleTime(pointers[lower]) > span.first_time) {
    changed = true;
  }
  if (changed) {
    if (lower >= pointers.size()) Fail(kClipIrregularNoPointers);
    span.first_time = ChartNonRegularCh::readSampleTime(pointers[lower]);
    span.begin = pointers[lower];
    if (span.first_time < from) Fail(kClipIrregularBeforeFrom);
    if (span.first_time > span.last_time) Fail(kClipIrregularAfterLast);
    if (span.begin > span.end) Fail(kClipIrregularBeginPastEnd);
  }
  return changed;
}

// The span joins the front record only when the two are the same kind and the span's last sample
// falls one interval before the record's first data time. Otherwise a new record goes in front.
// Returns the number of samples in the span.
int32_t ChartCh::prepend(const ChartRecordSpan& span) {
  bool continues = false;
  if (!records.empty()) {
    const ChartRecord& front = records.front();
    const int64_t expected = span.last_time + span.interval;
    continues = front.channel_type == span.channel_type && front.interval == span.interval &&
                front.first_data_time == expected;
  }
  if (!continues) records.insert(records.begin(), ChartRecord());
  ChartRecord& front = records.front();
  if (front.samples.empty()) {
    front = fromSpan(span);
  } else {
    if (span.first_time < 0) Fail(kBuildNegativeFirst);
    front.first_data_time = span.first_time;
    // The span's bytes go before the record's, and its first time becomes the record's first data
    // time.
    front.samples.insert(front.samples.begin(), span.begin, span.end);
  }
  return span.count();
}

void ChartCh::dropBefore() {
  if (from == 0) return;
  while (!records.empty()) {
    ChartRecord& front = records.front();
    // Stops at the first record that the record-level dropBefore rejects or that keeps samples;
    // only records left empty are erased.
    if (!front.dropBefore(from - 1) || !front.samples.empty()) return;
    records.erase(records.begin());
  }
}

}  // namespace comapi
