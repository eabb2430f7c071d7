// The record of the monitor-log slot and of the manager's two command slots:
// one record per datagram, 436 bytes, little-endian, packed:
//
//   offset  size  field
//        0     4  kind     signed 32-bit, always 0
//        4     8  time     signed 64-bit, sending time in seconds since 1970 (UTC)
//       12     4  level    signed 32-bit, 0 information, 1 error (0 in commands)
//       16     4  number   signed 32-bit, supplied by the caller
//       20   128  text1    64 UTF-16 code units, zero-padded (no terminator when full)
//      148   128  text2    64 UTF-16 code units, zero-padded (no terminator when full)
//      276   160  message  80 UTF-16 code units; at most 76 used, so always terminated
//
// MailslotLogRecord is the decoded value; Encode and Decode convert it. Pure
// functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The slots (in place of the mailslots "\\.\mailslot\<name>").
inline constexpr const char* kSlotProcToMng = "HttpLodesMng_ProcToMng";
inline constexpr const char* kSlotMngToSrv = "HttpLodesMng_MngToSrv";
inline constexpr const char* kSlotMngToLog = "HttpLodesMng_MngToLog";
inline constexpr const char* kSlotProcToLog = "HttpLodesMng_ProcToLOG";  // the log monitor's

struct MailslotLogRecord {
  static constexpr size_t kSize = 436;
  static constexpr size_t kTextUnits = 64;
  static constexpr size_t kMessageUnits = 80;
  static constexpr size_t kMessageMaxUnits = 76;

  int32_t kind = 0;
  int64_t time = 0;
  int32_t level = 0;
  int32_t number = 0;
  std::array<char16_t, kTextUnits> text1{};
  std::array<char16_t, kTextUnits> text2{};
  std::array<char16_t, kMessageUnits> message{};

  // The message up to its terminator (a command's text).
  std::u16string MessageText() const;

  std::array<uint8_t, kSize> Encode() const;
  // Nullopt unless `bytes` is exactly kSize long.
  static std::optional<MailslotLogRecord> Decode(std::span<const uint8_t> bytes);
};
