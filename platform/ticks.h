// Steady millisecond ticks, in place of GetTickCount / GetTickCount64.
//
// The ticks come from the monotonic clock: they never jump when the wall
// clock is set, and they only serve to measure intervals. Code that keeps a
// 32-bit tick (as the system's time-outs do) must measure with Elapsed32,
// whose unsigned subtraction stays right across the wrap after ~49.7 days.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point (the monotonic clock's epoch).
inline uint64_t TickCount64() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The low 32 bits of TickCount64; wraps to 0 after 2^32 ms.
inline uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

// Milliseconds from `start` to `now` (both TickCount values), right across a
// wrap as long as the interval is shorter than 2^32 ms.
inline uint32_t Elapsed32(uint32_t start, uint32_t now) { return now - start; }

}  // namespace platform
