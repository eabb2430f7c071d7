// The messages the host sends to the manager's slot (little-endian, packed):
//
// Status record, 76 bytes, sent at once and then every few seconds, so the
// manager sees that the host (or the log monitor) lives:
//   offset  size  field
//        0     4  kind    signed 32-bit, 0 the server host, 1 the log monitor
//        4     8  time    signed 64-bit, seconds since 1970 (UTC)
//       12    64  status  32 UTF-16 code units, NUL-terminated (at most 31 used)
//
// Plug-in list: kind 100 (signed 32-bit), then the loaded libraries as UTF-8
// lines separated by CR LF, NUL-terminated.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ldx {

// How long the manager waits for a program to end after "halt" before it
// kills it: 101 rounds of 100 ms. The host ends its stop within it.
inline constexpr int kHaltWaitMs = 10100;

// The environment variable in which the manager gives the host it starts
// its own pid. Only the manager that started a host kills it at the end of
// that wait, so only a host whose parent is that pid fits its stop into it.
inline constexpr char kManagerPidVariable[] = "LODESTAR_MANAGER_PID";

inline constexpr int32_t kServerStatusKind = 0;
inline constexpr int32_t kLogMonitorStatusKind = 1;
inline constexpr int32_t kPluginListKind = 100;
inline constexpr size_t kStatusRecordBytes = 76;
inline constexpr size_t kStatusTextUnits = 32;

std::vector<uint8_t> EncodeStatusRecord(int64_t time, std::u16string_view status,
                                        int32_t kind = kServerStatusKind);

struct StatusRecord {
  int32_t kind = 0;
  int64_t time = 0;
  std::u16string status;  // up to its terminator
};

// Nullopt unless `bytes` is exactly kStatusRecordBytes long.
std::optional<StatusRecord> DecodeStatusRecord(std::span<const uint8_t> bytes);

std::vector<uint8_t> EncodePluginList(const std::vector<std::string>& versions);

}  // namespace ldx
