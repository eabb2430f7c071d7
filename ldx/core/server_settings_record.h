// The server settings record HttpSrvSettings.dat of the data folder: written
// by the manager before every start of the host, read by the host for the
// address and port it listens on. 512 bytes, little-endian:
//
//   offset  size  field
//        0    64  address   UTF-8 text, NUL-padded, at most 63 bytes
//       64     4  port      int32, 1..65535
//       68   256  folder    of saved recorded-data files, UTF-8, NUL-padded, at most 255 bytes
//      324     4  separate  int32, one folder per device: 1 yes, 0 no
//      328     4  save      int32, save recorded-data files: -1 no, anything else yes
//      332     4  pattern   int32, file-name pattern 0..5
//      336   176  zero
//
// Thread-safety: plain values and functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ldx {

inline constexpr size_t kServerSettingsRecordBytes = 512;
inline constexpr size_t kServerAddressOffset = 0;
inline constexpr size_t kServerAddressBytes = 64;
inline constexpr size_t kServerPortOffset = 64;
inline constexpr size_t kRecordFolderOffset = 68;
inline constexpr size_t kRecordFolderBytes = 256;
inline constexpr size_t kSeparateSerialOffset = 324;
inline constexpr size_t kSaveRecordsOffset = 328;
inline constexpr size_t kFileNamePatternOffset = 332;

struct HttpSrvSettingsRecord {
  std::string address;
  int32_t port = 80;
  std::string folder;
  int32_t separate_serial = 0;
  int32_t save_records = -1;
  int32_t file_name_pattern = 0;

  // The 512 bytes of the file. REQUIRES: address.size() < 64 and
  // folder.size() < 256 (the writer checks; a longer text is never cut).
  std::array<uint8_t, kServerSettingsRecordBytes> Encode() const;
  // The record held by `bytes`; a shorter input reads as if padded with
  // zeros, a longer one is read up to 512 bytes. A text that fills its whole
  // field ends at the field's end.
  static HttpSrvSettingsRecord Decode(std::span<const uint8_t> bytes);
  // Reads the file at `path`; nullopt when it cannot be opened or read, with
  // `error` (when given) naming the call, the file and the reason, and
  // errno telling why (ENOENT: no file).
  static std::optional<HttpSrvSettingsRecord> ReadFile(const std::string& path, std::string* error);
};

struct ListenEndpoint {
  std::string address;
  uint16_t port = 0;
};

enum class RecordRead { kRead, kMissing, kInvalid };

// The address and port of the record at `path`. kMissing when there is no
// file; kInvalid (with `error` saying why) when it cannot be read, holds no
// address, or a port outside 1..65535.
RecordRead ReadServerSettingsRecord(const std::string& path, ListenEndpoint* endpoint,
                                    std::string* error);

// Parses "address:port" (IPv4 dotted text, port 0..65535; 0 asks for any
// free port). False when malformed.
bool ParseListenOption(const std::string& text, ListenEndpoint* endpoint);

}  // namespace ldx
