/*
 * Tests ChartRecord, a block of samples with first and last times, an interval, a sample size, a
 * channel type and raw bytes. Regular builds a block on a fixed interval. Irregular builds
 * interval-0 blocks whose samples each begin with an 8-byte little-endian time. dropBefore removes
 * the samples at or before a time and reports whether anything changed. validate checks that the
 * fields agree, and lowerBoundByTime finds the index range of the samples inside a time window.
 */
#include "LdxComApi/apiChart/chart_record.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/ldx_code.h"

namespace comapi {
namespace {

// A regular temperature block: `count` 2-byte samples from `first`.
ChartRecord Regular(int64_t first, int32_t interval, int count, int64_t last = -1) {
  // Only the first byte of each 2-byte sample is set, to the sample's index, so that the samples
  // differ.
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(i);
  // Without an explicit last, it is the time of the final sample: 1000 + 4 * 60 = 1240 for five
  // samples at 60.
  if (last < 0) last = first + (count - 1) * interval;
  return ChartRecord(first, last, interval, 2, 13, bytes.data(), bytes.data() + bytes.size());
}

// An irregular block of `size`-byte samples at `times`.
ChartRecord Irregular(const std::vector<int64_t>& times, int32_t size = 10) {
  std::vector<uint8_t> bytes;
  for (int64_t t : times) {
    // The time goes low byte first into the sample's first 8 bytes, and the rest is zero padding;
    // `size` must be at least 8.
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(t) >> (8 * i)));
    bytes.resize(bytes.size() + static_cast<size_t>(size - 8));
  }
  return ChartRecord(times.front(), times.back(), 0, size, 269, bytes.data(),
                     bytes.data() + bytes.size());
}

// "first..last/count" or "empty".
std::string Render(const ChartRecord& r) {
  if (r.samples.empty()) return "empty";
  return std::to_string(r.first_data_time) + ".." + std::to_string(r.last_data_time) + "/" +
         std::to_string(r.count());
}

TEST(ChartRecord, DropBeforeCutsRegularAndIrregularBlocks) {
  const struct {
    const char* name;
    ChartRecord record;
    int64_t t;
    bool changed;
    std::string after;
  } cases[] = {
      {"before the first", Regular(1000, 60, 5), 999, false, "1000..1240/5"},
      {"at the first", Regular(1000, 60, 5), 1000, true, "1060..1240/4"},
      {"just before the second", Regular(1000, 60, 5), 1059, true, "1060..1240/4"},
      {"at the last", Regular(1000, 60, 5), 1240, true, "empty"},
      {"after the last", Regular(1000, 60, 5), 5000, true, "empty"},
      {"irregular at a sample", Irregular({10, 20, 30}), 20, true, "30..30/1"},
      {"irregular between", Irregular({10, 20, 30}), 25, true, "30..30/1"},
      {"irregular at the last", Irregular({10, 20, 30}), 30, true, "empty"},
      {"empty", ChartRecord(), 100, false, "empty"},
  };
  // Each case is copied by value so that dropBefore can change it. Samples at or before t go, so t
  // = 1059 removes 1000 and keeps 1060, while t = 999 removes nothing and reports false. Every
  // result must still validate.
  for (auto c : cases) {
    EXPECT_EQ(c.record.dropBefore(c.t), c.changed) << c.name;
    EXPECT_EQ(Render(c.record), c.after) << c.name;
    EXPECT_NO_THROW(c.record.validate()) << c.name;
  }
  ChartRecord emptied = Regular(1000, 60, 5);
  emptied.connect = true;
  emptied.last_data_id = 9;
  // Emptying a block also resets connect, last_data_id and channel_type to their empty values.
  emptied.dropBefore(2000);
  EXPECT_FALSE(emptied.connect);
  EXPECT_EQ(emptied.last_data_id, 0);
  EXPECT_EQ(emptied.channel_type, 0);
}

TEST(ChartRecord, BrokenBlocksFailWithTheirCodes) {
  using testing_support::ThrownCode;
  // A last time of 1250 is off the grid 1000 + k * 60, so validate and dropBefore each refuse it
  // with their own code.
  ChartRecord off_grid = Regular(1000, 60, 5, 1250);
  EXPECT_EQ(ThrownCode([&] { off_grid.validate(); }), 202716);
  EXPECT_EQ(ThrownCode([&] { off_grid.dropBefore(1245); }), 202702);
  ChartRecord small = Irregular({10, 20}, 10);
  small.sample_size = 8;
  small.samples.resize(16);
  EXPECT_EQ(ThrownCode([&] { small.validate(); }), 202720);
  EXPECT_EQ(ThrownCode([&] { small.dropBefore(15); }), 202720);
  ChartRecord wrong_last = Irregular({10, 20, 30});
  // A last or first time that does not match the stored samples' times fails only when dropBefore
  // has to cut inside the block.
  wrong_last.last_data_time = 40;
  EXPECT_EQ(ThrownCode([&] { wrong_last.dropBefore(35); }), 202723);
  ChartRecord missing_first = Irregular({10, 20, 30});
  missing_first.first_data_time = 5;
  EXPECT_EQ(ThrownCode([&] { missing_first.dropBefore(8); }), 202706);
  // The constructor refuses a zero sample size, a negative first time and a negative channel type,
  // each with its own code.
  EXPECT_EQ(ThrownCode([] { ChartRecord(0, 0, 0, 0, 13, nullptr, nullptr); }), 202743);
  EXPECT_EQ(ThrownCode([] { ChartRecord(-1, 0, 0, 2, 13, nullptr, nullptr); }), 202740);
  EXPECT_EQ(ThrownCode([] { ChartRecord(0, 0, 0, 2, -1, nullptr, nullptr); }), 202744);
}

TEST(ChartRecord, LowerBoundByTimeFindsTheWindow) {
  const ChartRecord r = Irregular({10, 20, 20, 30});
  // toSampleVector gives one position per sample_size bytes between the two offsets: four
  // positions for four 10-byte samples.
  const auto positions = ChartRecord::toSampleVector(r.sample_size, 0, r.samples.size());
  ASSERT_EQ(positions.size(), 4u);
  // The result is a half-open index range. Window 15..25 covers both samples at 20 (indices 1 to
  // 3), 0..10 includes the sample at 10, and 31..40 gives the empty range at the end.
  EXPECT_EQ(r.lowerBoundByTime(positions, 15, 25), (std::pair<size_t, size_t>{1, 3}));
  EXPECT_EQ(r.lowerBoundByTime(positions, 31, 40), (std::pair<size_t, size_t>{4, 4}));
  EXPECT_EQ(r.lowerBoundByTime(positions, 0, 10), (std::pair<size_t, size_t>{0, 1}));
}

}  // namespace
}  // namespace comapi
