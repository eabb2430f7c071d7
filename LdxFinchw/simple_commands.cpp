/*
 * Runs the three commands that neither parse a payload nor touch the database. Each one checks the
 * posted part first, so a bad part throws and Execute turns it into an error reply. It then builds
 * its body from SuccessLine: C1 appends a 14-byte UTC time frame, C6 appends fourteen zero bytes,
 * and C2 appends nothing.
 */
#include "LdxFinchw/simple_commands.h"

#include <ctime>

namespace LdxFinchw {
namespace {

// Low byte first: 0x1234 is stored as 0x34, then 0x12.
void PutU16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8 & 0xFF);
}

}  // namespace

std::array<uint8_t, 14> C1Run::TimeFrame(int64_t utcSeconds) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::array<uint8_t, 14> frame{};
  PutU16(&frame[0], 1);
  PutU16(&frame[2], 0x006F);
  PutU16(&frame[4], 6);
  frame[6] = static_cast<uint8_t>(utc.tm_year + 1900 - 2000);
  frame[7] = static_cast<uint8_t>(utc.tm_mon + 1);
  frame[8] = static_cast<uint8_t>(utc.tm_mday);
  frame[9] = static_cast<uint8_t>(utc.tm_hour);
  frame[10] = static_cast<uint8_t>(utc.tm_min);
  frame[11] = static_cast<uint8_t>(utc.tm_sec);
  unsigned sum = 0;
  // Twelve bytes sum to at most 3060, so the 16-bit checksum never loses bits.
  for (int i = 0; i < 12; ++i) sum += frame[i];
  PutU16(&frame[12], sum);
  return frame;
}

void C1Run::Run(CommandReply& reply) {
  reply.messageKey = "LdxFinchw.C1.failure";
  (void)ReadPostedPart();
  reply.status = 0;
  reply.messageKey = "LdxFinchw.C1.success";
  const std::array<uint8_t, 14> frame = TimeFrame(NowUtc());
  std::string body = SuccessLine(1);
  body.append(frame.begin(), frame.end());
  SetReply(reply, std::move(body));
}

void C2Run::Run(CommandReply& reply) {
  (void)ReadPostedPart();
  reply.status = 0;
  SetReply(reply, SuccessLine(2));
}

void C6Run::Run(CommandReply& reply) {
  (void)ReadPostedPart();
  SetReply(reply, SuccessLine(6) + std::string(14, '\0'));
}

}  // namespace LdxFinchw
