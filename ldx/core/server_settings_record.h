// The address and port the manager chose for the server, read from the
// 512-byte record HttpSrvSettings.dat of the data folder (little-endian):
// offset 0, 64 bytes: the address as NUL-padded text; offset 64, int32: the
// port. The record's other fields concern the plug-ins, not the host.
//
// Thread-safety: a plain function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ldx {

inline constexpr size_t kServerSettingsRecordBytes = 512;
inline constexpr size_t kServerAddressOffset = 0;
inline constexpr size_t kServerAddressBytes = 64;
inline constexpr size_t kServerPortOffset = 64;

struct ListenEndpoint {
  std::string address;
  uint16_t port = 0;
};

enum class RecordRead { kRead, kMissing, kInvalid };

// Reads the record at `path`. kMissing when there is no file; kInvalid
// (with `error` saying why) when it cannot be read, holds no address, or a
// port outside 1..65535. A shorter file reads as if padded with zeros.
RecordRead ReadServerSettingsRecord(const std::string& path, ListenEndpoint* endpoint,
                                    std::string* error);

// Parses "address:port" (IPv4 dotted text, port 0..65535; 0 asks for any
// free port). False when malformed.
bool ParseListenOption(const std::string& text, ListenEndpoint* endpoint);

}  // namespace ldx
