// The recorded-data merge engine: decides how a newly posted channel block
// joins the stored block of the same channel. Loggers repeat the tail of what
// the server holds in every upload; the engine validates both blocks,
// measures whether their times and the devices' running data numbers agree,
// drops from the posted block the samples the stored block already holds
// (after checking they are byte for byte the same) and reports whether the
// rest continues the stored block, follows it after a gap, adds nothing, or
// cannot be joined.
//
// Data numbers are 16-bit and wrap from 0xFFFF to 0: sample i of a block has
// the number lastId - (count - 1) + i modulo 0x10000. The time offset and the
// trimming work in 32-bit wrapping arithmetic on the low 32 bits of the
// times, as the devices count.
//
// No state and no database: thread-safe as long as each call has its own
// blocks.
#pragma once

#include <cstdint>

#include "ldx/plugin/db/column.h"

namespace ldx {

class MergeEngine {
 public:
  // One channel block of samples at a fixed interval.
  struct Block {
    int64_t first = 0;    // UTC seconds of the first sample
    int64_t last = 0;     // UTC seconds of the last sample
    uint16_t lastId = 0;  // data number of the last sample
    uint32_t interval = 0;
    uint32_t count = 0;
    Database::Bytes data;  // count samples of equal size
  };

  // Results of merge().
  static constexpr int kJoined = 0;          // b continues a (b trimmed of what a held, or
                                             // unchanged after a gap the times did not confirm)
  static constexpr int kAfterGap = 1;        // b follows a after missing samples the times confirm
  static constexpr int kNothingNew = 2;      // every sample of b is in a; b emptied
  static constexpr int kInvalid = 3;         // a block is invalid or the intervals differ
  static constexpr int kClockMismatch = 4;   // times and data numbers disagree
  static constexpr int kOverlapDiffers = 5;  // overlap longer than a, or a sample differs
  static constexpr int kNotAfter = 7;        // b starts before a or ends before a's end, or the
                                             // trimmed b is invalid

  virtual ~MergeEngine() = default;

  // 0 when both blocks are valid and b neither starts nor ends before a.
  // Otherwise, tested in this order for a (for b the same tests give -11 to
  // -17): count 0 -1, interval 0 -2, first < 0 -3, first > last -4,
  // last - first not a multiple of interval -5, first + (count - 1) x interval
  // differs from last -6, data size not a multiple of count -7; then
  // intervals differ -21, b.first < a.first -22, b.last < a.last -23.
  virtual int check(const Block& a, const Block& b) const;

  // Joins posted `b` to stored `a`; returns one of the results above. Only
  // kJoined, kNothingNew and kNotAfter can leave b changed (trimmed).
  int merge(const Block& a, Block& b) const;

  // The time offset in seconds of b against a, measured on the data number
  // that follows a's last sample; 0 when they agree.
  static int shift(const Block& a, const Block& b);
};

}  // namespace ldx
