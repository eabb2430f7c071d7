#include "ldx/plugin/db/merge_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ldx {

namespace {

constexpr int64_t kWrap = 0x10000;

int CheckOne(const MergeEngine::Block& x) {
  if (x.count == 0) return -1;
  if (x.interval == 0) return -2;
  if (x.first < 0) return -3;
  if (x.first > x.last) return -4;
  if ((x.last - x.first) % static_cast<int64_t>(x.interval) != 0) return -5;
  // The devices form this product in 32 bits.
  const uint32_t span = (x.count - 1) * x.interval;
  if (x.first + static_cast<int64_t>(span) != x.last) return -6;
  if (x.data.size() % x.count != 0) return -7;
  return 0;
}

// The data-number quantities of a pair of blocks.
struct Numbers {
  int64_t firstB;  // number of b's first sample
  int64_t lastBU;  // b's last number, unwrapped so that lastBU - firstB + 1 = b.count
  int64_t next;    // the number after a's last sample, unwrapped like lastBU
};

Numbers NumbersOf(const MergeEngine::Block& a, const MergeEngine::Block& b, bool raiseWhenWrapped) {
  Numbers n;
  n.firstB = ((static_cast<int64_t>(b.lastId) - b.count + 1) % kWrap + kWrap) % kWrap;
  n.lastBU = b.lastId;
  if (static_cast<int64_t>(b.lastId) < static_cast<int64_t>(b.count) - 1) n.lastBU += kWrap;
  if (raiseWhenWrapped && a.lastId > n.firstB) {
    n.firstB += kWrap;
    n.lastBU += kWrap;
  }
  n.next = (static_cast<int64_t>(a.lastId) + 1) % kWrap;
  if (n.lastBU > 0xFFFF && n.next <= n.lastBU % kWrap) n.next += kWrap;
  return n;
}

}  // namespace

int MergeEngine::check(const Block& a, const Block& b) const {
  if (const int r = CheckOne(a); r != 0) return r;
  if (const int r = CheckOne(b); r != 0) return r - 10;
  if (a.interval != b.interval) return -21;
  if (b.first < a.first) return -22;
  if (b.last < a.last) return -23;
  return 0;
}

int MergeEngine::shift(const Block& a, const Block& b) {
  const Numbers n = NumbersOf(a, b, false);
  // Unsigned 32-bit arithmetic wraps as the devices' does.
  const uint32_t expected = static_cast<uint32_t>(a.last) + a.interval;
  const auto offset = [&](int64_t steps) {
    return static_cast<int32_t>(static_cast<uint32_t>(b.first) +
                                static_cast<uint32_t>(steps) * b.interval - expected);
  };
  const int32_t r1 = offset(n.next - n.firstB);
  if (a.lastId > n.firstB) {
    const int32_t r2 = offset(n.next - n.firstB - kWrap);
    return std::llabs(r1) <= std::llabs(r2) ? r1 : r2;
  }
  return r1;
}

int MergeEngine::merge(const Block& a, Block& b) const {
  const int checked = check(a, b);
  if (checked != 0 && checked != -22 && checked != -23) return kInvalid;
  if (shift(a, b) != 0) return kClockMismatch;
  if (checked != 0) return kNotAfter;

  if (a.last < b.first) {
    const Numbers n = NumbersOf(a, b, true);
    if (n.next < n.firstB) {
      const int64_t missing = n.firstB - n.next;
      const int64_t interval = a.interval;
      const int64_t intervals = (b.first - interval - a.last) / interval;
      if (intervals == missing) return kAfterGap;
    }
  }

  const Numbers n = NumbersOf(a, b, false);
  if (n.firstB <= n.next) {
    const int64_t held = n.next - n.firstB;  // b's leading samples that a already holds
    if (held > a.count) return kOverlapDiffers;
    const size_t size = a.data.size() / a.count;
    const size_t bytes = static_cast<size_t>(held) * size;
    // Times and numbers that agree keep the overlap inside b; a pair that
    // does not is refused rather than read past b's samples.
    if (bytes > b.data.size()) return kOverlapDiffers;
    if (bytes != 0 &&
        std::memcmp(b.data.data(), a.data.data() + a.data.size() - bytes, bytes) != 0) {
      return kOverlapDiffers;
    }
    if (held == b.count) {
      b.first = b.last;
      b.count = 0;
      b.data.clear();
    } else if (held > 0) {
      b.first += static_cast<uint32_t>(static_cast<uint32_t>(held) * b.interval);
      b.count -= static_cast<uint32_t>(held);
      b.data.erase(b.data.begin(), b.data.begin() + static_cast<std::ptrdiff_t>(bytes));
    }
  }
  if (b.count == 0) return kNothingNew;
  return check(a, b) == 0 ? kJoined : kNotAfter;
}

}  // namespace ldx
