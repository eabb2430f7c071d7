/*
 * Tests chart record spans and the ChartCh record list: cutting a span's tail, clipping to a
 * sample limit or start time, joining contiguous blocks and dropping samples before a start time.
 * Each span points into its Blob's bytes, so the Blob must stay alive.
 */
#include "LdxComApi/apiChart/chart_ch.h"

#include <gtest/gtest.h>

#include <string>

namespace comapi {
namespace {

// The bytes behind test spans: regular 2-byte samples or time-stamped
// 10-byte ones.
struct Blob {
  std::vector<uint8_t> bytes;

  ChartRecordSpan Regular(int64_t first, int32_t interval, int count, int32_t last_id = 100) {
    // Each regular sample is 2 bytes with its index in the first; times follow from the first time
    // and the interval.
    bytes.assign(static_cast<size_t>(count) * 2, 0);
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(i);
    ChartRecordSpan span;
    span.first_time = first;
    span.last_time = first + (count - 1) * interval;
    span.interval = interval;
    span.channel_type = 13;
    span.sample_size = 2;
    span.begin = bytes.data();
    span.end = bytes.data() + bytes.size();
    span.last_data_id = last_id;
    return span;
  }

  ChartRecordSpan Irregular(const std::vector<int64_t>& times) {
    bytes.clear();
    // Each irregular sample is the 8-byte little-endian time followed by 2 zero bytes, 10 in all.
    for (int64_t t : times) {
      for (int b = 0; b < 8; ++b)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(t) >> (8 * b)));
      bytes.push_back(0);
      bytes.push_back(0);
    }
    ChartRecordSpan span;
    span.first_time = times.front();
    span.last_time = times.back();
    span.channel_type = 269;
    span.sample_size = 10;
    span.begin = bytes.data();
    span.end = bytes.data() + bytes.size();
    span.last_data_id = 7;
    return span;
  }
};

// "first..last/count e<end flag> id<last id>", or "cleared".
std::string Render(const ChartRecordSpan& s) {
  if (s.begin == nullptr) return "cleared";
  return std::to_string(s.first_time) + ".." + std::to_string(s.last_time) + "/" +
         std::to_string(s.count()) + " e" + std::to_string(s.end_flag) + " id" +
         std::to_string(s.last_data_id);
}

std::string Render(const ChartCh& ch) {
  std::string out;
  for (const ChartRecord& r : ch.records) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.first_data_time) + ".." + std::to_string(r.last_data_time) + "/" +
           std::to_string(r.count()) + (r.connect ? "c" : "");
  }
  return out;
}

TEST(ChartRecordSpan, DropFromCutsTheTail) {
  const struct {
    int64_t t;
    std::string after;
  } regular[] = {
      {1121, "1000..1120/3 e1 id98"},
      {1120, "1000..1060/2 e1 id97"},
      {1000, "cleared"},
      {1241, "1000..1240/5 e0 id100"},
  };
  // Times 1000 to 1240 in steps of 60: a cut at 1121 drops two samples and lowers the last id to
  // 98, a cut at 1120 drops that sample too, and one past the end changes nothing.
  for (const auto& c : regular) {
    Blob blob;
    ChartRecordSpan span = blob.Regular(1000, 60, 5);
    span.dropFrom(c.t);
    EXPECT_EQ(Render(span), c.after) << c.t;
  }
  Blob blob;
  ChartRecordSpan span = blob.Irregular({10, 20, 30});
  span.dropFrom(20);  // a sample at exactly the cut stays in an irregular span
  EXPECT_EQ(Render(span), "10..20/2 e1 id0");
}

TEST(ChartCh, ClipKeepsTheNewestSamplesUpToTheLimit) {
  Blob blob;
  ChartRecordSpan span = blob.Regular(1000, 60, 5);
  ChartCh ch;
  ch.limit = 3;
  // With a limit of 3 the newest three samples, 1120 to 1240, remain; prepend returns the samples
  // taken, so the limit falls to 0.
  EXPECT_TRUE(ch.clip(span));
  EXPECT_EQ(Render(span), "1120..1240/3 e0 id100");
  ch.limit -= ch.prepend(span);
  EXPECT_EQ(ch.limit, 0);
  EXPECT_EQ(Render(ch), "1120..1240/3c");

  Blob later;
  ChartRecordSpan irregular = later.Irregular({10, 20, 30, 40});
  ChartCh by_from;
  by_from.limit = 10;
  by_from.from = 25;
  EXPECT_TRUE(by_from.clip(irregular));
  EXPECT_EQ(Render(irregular), "30..40/2 e0 id7");
}

TEST(ChartCh, ContiguousBlocksJoinAndOthersStaySeparate) {
  Blob newer, older, gap, other;
  ChartCh ch;
  ch.limit = 100;
  ChartRecordSpan span = newer.Regular(1300, 60, 3, 50);  // 1300..1420
  span.end_flag = 1;
  // Records run oldest first. 1240 plus one 60 s interval is 1300, so the older block joins the
  // newer one and keeps the newer last id, 50; 620+60 is not 1000 and the 30 s interval differs,
  // so those stay apart.
  ch.prepend(span);
  ch.prepend(older.Regular(1000, 60, 5, 47));  // 1000..1240, one interval before
  EXPECT_EQ(Render(ch), "1000..1420/8");
  EXPECT_EQ(ch.records.front().last_data_id, 50);
  ch.prepend(gap.Regular(500, 60, 3));  // 500..620: a gap
  ChartRecordSpan other_interval = other.Regular(0, 30, 3);
  ch.prepend(other_interval);
  EXPECT_EQ(Render(ch), "0..60/3c 500..620/3c 1000..1420/8");
}

TEST(ChartCh, DropBeforeKeepsTheSampleAtFrom) {
  Blob a, b;
  ChartCh ch;
  ch.prepend(a.Regular(1000, 60, 5));
  ch.prepend(b.Regular(100, 60, 3));  // 100..220, wholly before from
  ch.from = 1060;
  // The record wholly before 1060 goes, and so does the 1000 sample of the next one, leaving 4.
  ch.dropBefore();
  EXPECT_EQ(Render(ch), "1060..1240/4c");
}

}  // namespace
}  // namespace comapi
