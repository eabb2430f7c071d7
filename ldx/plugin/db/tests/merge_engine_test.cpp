/*
 * Tests MergeEngine, which relates a posted block of two-byte samples to the stored block that
 * should precede it and, when they overlap, trims the posted block in place to its new samples. A
 * block carries first and last times, a sample count, an interval and a 16-bit lastId that numbers
 * its final sample. MakeBlock derives last from the other fields, so a case is off only where it
 * breaks a field on purpose. Each merge case checks the value of shift, the result code and the
 * posted block afterwards, including id wrap past 0xFFFF and times past 2^32 seconds. Separate
 * tests cover check's fault codes and merge's use of the virtual check.
 */
#include "ldx/plugin/db/merge_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ldx::MergeEngine;
using Block = MergeEngine::Block;

// Two-byte little-endian samples.
ldx::Database::Bytes Samples(const std::vector<uint16_t>& values) {
  // Low byte first: 0x0102 becomes the bytes 02 01.
  ldx::Database::Bytes data;
  for (uint16_t v : values) {
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return data;
}

// last = first + (count - 1) * interval, so first 1060 with count 4 gives last 1240. A count of 0
// gives last = first instead of stepping back an interval.
Block MakeBlock(int64_t first, uint32_t count, uint16_t lastId, std::vector<uint16_t> values,
                uint32_t interval = 60) {
  Block b;
  b.first = first;
  b.count = count;
  b.interval = interval;
  b.last = first + static_cast<int64_t>(count == 0 ? 0 : count - 1) * interval;
  b.lastId = lastId;
  b.data = Samples(values);
  return b;
}

std::string Render(const Block& b) {
  std::string s = "first " + std::to_string(b.first) + " last " + std::to_string(b.last) +
                  " count " + std::to_string(b.count) + " id " + std::to_string(b.lastId) + " [";
  // Reads the bytes back in pairs, low byte first; the i + 1 < size bound drops a trailing odd
  // byte.
  for (size_t i = 0; i + 1 < b.data.size(); i += 2) {
    if (i != 0) s += ' ';
    s += std::to_string(b.data[i] | (b.data[i + 1] << 8));
  }
  return s + "]";
}

// shift is the expected MergeEngine::shift value, and result is the expected merge code.
struct MergeCase {
  const char* name;
  Block a;
  Block b;
  int shift;
  int result;
  std::string bAfter;  // empty: b must be unchanged
};

// The stored block of most cases: samples 1, 2, 3 at 1000, 1060, 1120,
// numbered 8, 9, 10.
Block Stored(uint16_t lastId = 10, int64_t first = 1000) {
  return MakeBlock(first, 3, lastId, {1, 2, 3});
}

constexpr int64_t k2p32 = int64_t{1} << 32;

TEST(MergeEngineTest, MergeResultsAndTrimming) {
  // Trace of the first case: the stored block holds ids 8–10 at 1000–1120. The posted block holds
  // 1060–1240 with ids 9–12, and its 2 and 3 equal the stored ones, so it is trimmed to 1180–1240,
  // [4 5]. "One ahead": lastId 15 puts id 14 at 1120 + 4·60 = 1360 against an actual 1300, so
  // shift is -60. "Twenty across the wrap": 0xFFF0 plus 21 wraps to id 5, and 1120 + 21·60 = 2380.
  const MergeCase cases[] = {
      {"overlap of two equal samples is trimmed", Stored(), MakeBlock(1060, 4, 12, {2, 3, 4, 5}), 0,
       MergeEngine::kJoined, "first 1180 last 1240 count 2 id 12 [4 5]"},
      {"overlapping sample differs", Stored(), MakeBlock(1060, 4, 12, {2, 9, 4, 5}), 0,
       MergeEngine::kOverlapDiffers, ""},
      {"every sample already stored", Stored(), MakeBlock(1060, 2, 10, {2, 3}), 0,
       MergeEngine::kNothingNew, "first 1120 last 1120 count 0 id 10 []"},
      {"directly after the stored block", Stored(), MakeBlock(1180, 2, 12, {4, 5}), 0,
       MergeEngine::kJoined, ""},
      {"gap of two samples confirmed by the times", Stored(), MakeBlock(1300, 2, 14, {6, 7}), 0,
       MergeEngine::kAfterGap, ""},
      {"data numbers one ahead of the times", Stored(), MakeBlock(1300, 2, 15, {6, 7}), -60,
       MergeEngine::kClockMismatch, ""},
      {"ends before the stored block ends", Stored(), MakeBlock(1000, 2, 9, {1, 2}), 0,
       MergeEngine::kNotAfter, ""},
      {"starts before the stored block", Stored(10, 1060), MakeBlock(1000, 4, 10, {0, 1, 2, 3}), 0,
       MergeEngine::kNotAfter, ""},
      {"numbers wrap right after the stored block", Stored(0xFFFF), MakeBlock(1180, 2, 1, {4, 5}),
       0, MergeEngine::kJoined, ""},
      {"gap of twenty numbers across the wrap", Stored(0xFFF0), MakeBlock(2380, 2, 6, {4, 5}), 0,
       MergeEngine::kAfterGap, ""},
      {"overlap whose numbers wrap inside the posted block", Stored(0xFFFF),
       MakeBlock(1060, 4, 1, {2, 3, 4, 5}), 0, MergeEngine::kJoined,
       "first 1180 last 1240 count 2 id 1 [4 5]"},
      {"interval 0", Stored(), MakeBlock(1180, 2, 12, {4, 5}, 0), 0, MergeEngine::kInvalid, ""},
      {"intervals differ", Stored(), MakeBlock(1180, 2, 12, {4, 5}, 30), 0, MergeEngine::kInvalid,
       ""},
      {"times cross 2^32 seconds", Stored(10, k2p32 - 120), MakeBlock(k2p32 + 60, 2, 12, {4, 5}), 0,
       MergeEngine::kJoined, ""},
      {"trimmed across 2^32 seconds", Stored(10, k2p32 - 120),
       MakeBlock(k2p32 - 60, 3, 11, {2, 3, 4}), 0, MergeEngine::kJoined,
       "first 4294967356 last 4294967356 count 1 id 11 [4]"},
  };
  const MergeEngine engine;
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block b = c.b;
    // shift is taken from the untouched c.b, because merge trims its own copy b.
    EXPECT_EQ(MergeEngine::shift(c.a, c.b), c.shift);
    EXPECT_EQ(engine.merge(c.a, b), c.result);
    // An empty bAfter means merge must leave b exactly as posted.
    EXPECT_EQ(Render(b), c.bAfter.empty() ? Render(c.b) : c.bAfter);
  }
}

// Each block has exactly one fault. Faults in the stored block a give -1 to -3, faults in the
// posted block b give -14 to -17, and a valid pair gives 0.
TEST(MergeEngineTest, CheckNamesTheFirstFault) {
  Block ragged = MakeBlock(1180, 2, 12, {4, 5});
  ragged.data.push_back(0);
  Block gapped = MakeBlock(1180, 2, 12, {4, 5});
  // Adding 30 moves last off the 60-second grid that starts at first.
  gapped.last += 30;
  Block miscounted = MakeBlock(1180, 2, 12, {4, 5});
  // The times span two samples, but count claims three.
  miscounted.count = 3;
  Block reversed = MakeBlock(1180, 2, 12, {4, 5});
  reversed.last = 1000;
  const struct {
    const char* name;
    Block a;
    Block b;
    int expected;
  } cases[] = {
      {"valid", Stored(), MakeBlock(1180, 2, 12, {4, 5}), 0},
      {"a empty", MakeBlock(1000, 0, 0, {}), MakeBlock(1180, 2, 12, {4, 5}), -1},
      {"a interval 0", MakeBlock(1000, 3, 10, {1, 2, 3}, 0), MakeBlock(1180, 2, 12, {4, 5}), -2},
      {"a before 1970", MakeBlock(-60, 3, 10, {1, 2, 3}), MakeBlock(1180, 2, 12, {4, 5}), -3},
      {"b ends before it starts", Stored(), reversed, -14},
      {"b not on its interval", Stored(), gapped, -15},
      {"b count disagrees with its times", Stored(), miscounted, -16},
      {"b data not whole samples", Stored(), ragged, -17},
  };
  const MergeEngine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine.check(c.a, c.b), c.expected);
  }
}

// merge() validates through the virtual check, so a stricter engine can
// refuse blocks the base accepts.
TEST(MergeEngineTest, MergeUsesTheVirtualCheck) {
  // A check that refuses every pair makes merge return kInvalid for blocks the base check accepts.
  struct Refusing : MergeEngine {
    int check(const Block&, const Block&) const override { return -99; }
  };
  Block b = MakeBlock(1180, 2, 12, {4, 5});
  EXPECT_EQ(Refusing().merge(Stored(), b), MergeEngine::kInvalid);
}

}  // namespace
