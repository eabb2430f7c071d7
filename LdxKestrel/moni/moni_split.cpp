// SplitCurrent: a remote unit's recorded values as samples, by model.
#include <algorithm>

#include "LdxKestrel/moni/remote_unit_check.h"
#include "ldx/core/exception.h"

namespace {

// Every failure in the split is an ldx::Exception with sub-code 0 and the code passed in.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Where sample i finds a channel's raw value.
enum class Read {
  kIndexed,   // width bytes at offset + width * i
  kFromFive,  // 2 bytes at 2i, or at 2i + 2 when the channel's count is exactly 5
  kAligned,   // 2 bytes at L + 2(i - m): the last values, m = min(count, 5)
  kLastOnly,  // the last sample only: the last 2 bytes, offset by its own current time
};

// How one channel of a model is read, sample by sample; shortCode is thrown when the bytes a
// sample needs lie outside the channel's data.
struct ChannelRead {
  Read read = Read::kIndexed;
  int32_t width = 2;
  int32_t offset = 0;
  int32_t shortCode = 0;
  int32_t negativeCode = 0;  // kLastOnly: current time before channel 0's
};

// One model row: the model codes it covers, the code thrown when the unit's channel count differs
// from channels.size(), and one missing-channel code per channel, indexed like channels.
struct SplitMember {
  std::vector<int32_t> codes;
  int32_t countCode;
  std::vector<int32_t> missingCodes;
  int32_t missingWithoutData;  // 0: the missing code of the channel
  size_t timing;               // the channel whose record times the samples
  std::vector<ChannelRead> channels;
};

// Built once on first call and searched in order, so the first row listing a model code wins. The
// model-98 row times its samples by channel 1, since channel 0 is read aligned to the end of its
// data.
const std::vector<SplitMember>& SplitMembers() {
  static const std::vector<SplitMember> members = {
      {{64, 65, 92, 93, 265, 266, 267, 268, 270, 271, 272, 273, 275},
       501910, {501911}, 0, 0, {{Read::kIndexed, 2, 0, 501912}}},
      {{66, 94, 99, 259},
       501920, {501921, 501922}, 0, 0,
       {{Read::kIndexed, 2, 0, 501923}, {Read::kIndexed, 2, 0, 501924}}},
      // The cumulative count is read one value ahead.
      {{269, 274},
       501930, {501931, 501932}, 0, 0,
       {{Read::kIndexed, 2, 0, 501933}, {Read::kIndexed, 4, 4, 501934}}},
      {{96},
       501940, {501941, 501942, 501943, 501944, 501945, 501946}, 501957, 0,
       {{Read::kIndexed, 2, 0, 501947},
        {Read::kIndexed, 2, 0, 501948},
        {Read::kFromFive, 2, 0, 501949},
        {Read::kFromFive, 2, 0, 501950},
        {Read::kLastOnly, 2, 0, 501952, 501951},
        {Read::kLastOnly, 2, 0, 501954, 501953}}},
      {{98},
       501960, {501961, 501962, 501963}, 501967, 1,
       {{Read::kAligned, 2, 0, 501964},
        {Read::kIndexed, 2, 0, 501965},
        {Read::kIndexed, 2, 0, 501966}}},
  };
  return members;
}

// Copies width bytes starting at at; any part outside data throws shortCode. Example: 10 data
// bytes, at 8, width 4 ends at 12 and throws.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& data, int64_t at, int32_t width,
                           int32_t shortCode) {
  if (at < 0 || at + width > static_cast<int64_t>(data.size())) Fail(shortCode);
  return std::vector<uint8_t>(data.begin() + at, data.begin() + at + width);
}

}  // namespace

// The sample time always takes part, so a sample with only empty values yields its own time; only
// non-null values holding raw bytes add time + timeOffset.
int64_t MoniCurCurrent::earliestTime() const {
  int64_t t = time;
  for (const auto& r : rawdata) {
    if (r && !r->raw.empty()) t = std::min(t, time + r->timeOffset);
  }
  return t;
}

// The mirror of earliestTime: the latest of the sample time and the times of the values that hold
// raw bytes.
int64_t MoniCurCurrent::latestTime() const {
  int64_t t = time;
  for (const auto& r : rawdata) {
    if (r && !r->raw.empty()) t = std::max(t, time + r->timeOffset);
  }
  return t;
}

// Matches the unit to a model row, checks the channel count and that no channel is null, then
// returns either one data-less sample of states or one sample per recorded value of the timing
// channel. An unknown model throws 501970.
std::vector<MoniCurCurrent> SplitCurrent(const MoniDataRemoteUnit& unit) {
  const auto& members = SplitMembers();
  const auto member = std::find_if(members.begin(), members.end(), [&unit](const SplitMember& m) {
    return std::find(m.codes.begin(), m.codes.end(), unit.modelCode) != m.codes.end();
  });
  if (member == members.end()) Fail(501970);
  const size_t n = member->channels.size();
  if (unit.channels.size() != n) Fail(member->countCode);
  const bool withData =
      unit.channels[0] && unit.channels[0]->record && !unit.channels[0]->record->data.empty();
  for (size_t c = 0; c < n; ++c) {
    if (!unit.channels[c]) {
      // Without data, a model row that sets missingWithoutData throws that one code for any
      // missing channel; otherwise the channel's own code is thrown.
      Fail(!withData && member->missingWithoutData != 0 ? member->missingWithoutData
                                                        : member->missingCodes[c]);
    }
  }
  const MoniDataCh& first = *unit.channels[0];

  // Without data there is a single sample at channel 0's current time, whose values hold only each
  // channel's current state and no raw bytes.
  if (!withData) {
    MoniCurCurrent sample;
    sample.time = first.current->unixTime;
    for (size_t c = 0; c < n; ++c) {
      auto raw = std::make_shared<MoniCurRawdata>();
      raw->state = unit.channels[c]->current->state;
      sample.rawdata.push_back(std::move(raw));
    }
    return {sample};
  }

  const MoniDataRecord& timing = *unit.channels[member->timing]->record;
  const int32_t count = timing.count;
  // A non-positive count gives no samples.
  std::vector<MoniCurCurrent> samples(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    MoniCurCurrent& sample = samples[static_cast<size_t>(i)];
    const bool last = i == count - 1;
    sample.time = static_cast<int64_t>(timing.unixTime) + static_cast<int64_t>(i) * timing.interval;
    // The timing record's dataId numbers its last value, so value i is dataId - (count - 1 - i),
    // wrapped into 0-65535. Example: dataId 2, count 5 gives 65534, 65535, 0, 1, 2.
    sample.dataId = static_cast<int32_t>(
        ((static_cast<int64_t>(timing.dataId) - count + 1 + i) % 65536 + 65536) % 65536);
    for (size_t c = 0; c < n; ++c) {
      const ChannelRead& how = member->channels[c];
      const MoniDataCh& ch = *unit.channels[c];
      const std::vector<uint8_t>& data = ch.record->data;
      auto raw = std::make_shared<MoniCurRawdata>();
      switch (how.read) {
        case Read::kIndexed:
          raw->raw = Bytes(data, how.offset + static_cast<int64_t>(how.width) * i, how.width,
                           how.shortCode);
          break;
        case Read::kFromFive:
          // Example: with count 5, sample 0 reads bytes 2-3; with any other count it reads bytes
          // 0-1.
          raw->raw = Bytes(data, 2LL * i + (ch.record->count == 5 ? 2 : 0), 2, how.shortCode);
          break;
        case Read::kAligned: {
          // Reads back from the end of the data: with 10 bytes and count 3, m is 3 and samples 0,
          // 1, 2 read at 4, 6, 8; once i reaches m the offset passes the end and shortCode is
          // thrown.
          const int64_t m = std::min(ch.record->count, 5);
          raw->raw = Bytes(data, static_cast<int64_t>(data.size()) + 2 * (i - m), 2, how.shortCode);
          break;
        }
        case Read::kLastOnly: {
          // Earlier samples get an empty value for this channel, which earliestTime and latestTime
          // skip.
          if (!last) break;
          const int64_t offset = static_cast<int64_t>(ch.current->unixTime) -
                                 static_cast<int64_t>(first.current->unixTime);
          if (offset < 0) Fail(how.negativeCode);
          raw->raw = Bytes(data, static_cast<int64_t>(data.size()) - 2, 2, how.shortCode);
          raw->timeOffset = static_cast<int32_t>(offset);
          break;
        }
      }
      // Only the last sample carries the channels' posted current states; earlier ones keep the
      // value's default state.
      if (last) raw->state = ch.current->state;
      sample.rawdata.push_back(std::move(raw));
    }
  }
  return samples;
}
