// The commands without payload and without database work: C1 answers the
// server's UTC clock, C2 and C6 acknowledge.
#pragma once

#include <array>
#include <cstdint>

#include "LdxFinchw/run_base.h"

namespace LdxFinchw {

class C1Run : public RunBase {
 public:
  void Run(CommandReply& reply) override;

  // The 14-byte time frame of `utcSeconds`: 1, 0x006F, 6 (16-bit
  // little-endian), year - 2000, month, day, hour, minute, second, and the
  // 16-bit sum of the twelve bytes before it.
  static std::array<uint8_t, 14> TimeFrame(int64_t utcSeconds);
};

class C2Run : public RunBase {
 public:
  void Run(CommandReply& reply) override;
};

class C6Run : public RunBase {
 public:
  void Run(CommandReply& reply) override;
};

}  // namespace LdxFinchw
