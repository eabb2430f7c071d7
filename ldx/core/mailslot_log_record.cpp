/*
 * Converts a MailslotLogRecord to and from its fixed 436-byte little-endian datagram. Encode
 * writes each field at its fixed offset byte by byte, and Decode reads the fields back from a span
 * of exactly that size. MessageText cuts the message at its first zero unit. The byte-wise shifts
 * give the same layout on any host byte order.
 */
#include "ldx/core/mailslot_log_record.h"

#include <algorithm>

namespace {

constexpr size_t kKind = 0, kTime = 4, kLevel = 12, kNumber = 16, kText1 = 20, kText2 = 148,
                 kMessage = 276;

// Writes the low `bytes` bytes of v, lowest first: Put(p, 0x01020304, 4) stores 04 03 02 01.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

template <size_t N>
void PutUnits(uint8_t* p, const std::array<char16_t, N>& units) {
  for (size_t i = 0; i < N; ++i) Put(p + 2 * i, units[i], 2);
}

template <size_t N>
void GetUnits(const uint8_t* p, std::array<char16_t, N>& units) {
  for (size_t i = 0; i < N; ++i) units[i] = static_cast<char16_t>(Get(p + 2 * i, 2));
}

// The message field ends the record: 276 + 2 * 80 = 436.
static_assert(kMessage + 2 * MailslotLogRecord::kMessageUnits == MailslotLogRecord::kSize);

}  // namespace

std::array<uint8_t, MailslotLogRecord::kSize> MailslotLogRecord::Encode() const {
  std::array<uint8_t, kSize> out{};
  Put(&out[kKind], static_cast<uint32_t>(kind), 4);
  Put(&out[kTime], static_cast<uint64_t>(time), 8);
  Put(&out[kLevel], static_cast<uint32_t>(level), 4);
  Put(&out[kNumber], static_cast<uint32_t>(number), 4);
  PutUnits(&out[kText1], text1);
  PutUnits(&out[kText2], text2);
  PutUnits(&out[kMessage], message);
  return out;
}

std::optional<MailslotLogRecord> MailslotLogRecord::Decode(std::span<const uint8_t> bytes) {
  if (bytes.size() != kSize) return std::nullopt;
  MailslotLogRecord r;
  // Casting back to the signed type restores negative values: a level of -1 is stored as FF FF FF
  // FF and read back as -1.
  r.kind = static_cast<int32_t>(Get(&bytes[kKind], 4));
  r.time = static_cast<int64_t>(Get(&bytes[kTime], 8));
  r.level = static_cast<int32_t>(Get(&bytes[kLevel], 4));
  r.number = static_cast<int32_t>(Get(&bytes[kNumber], 4));
  GetUnits(&bytes[kText1], r.text1);
  GetUnits(&bytes[kText2], r.text2);
  GetUnits(&bytes[kMessage], r.message);
  return r;
}

std::u16string MailslotLogRecord::MessageText() const {
  // When the field holds no zero unit, all 80 units are returned.
  return std::u16string(message.begin(), std::find(message.begin(), message.end(), u'\0'));
}
