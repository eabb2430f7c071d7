/*
 * Encode and Decode map a record to and from the fixed 512-byte layout through the offset
 * constants. ReadFile reads up to 512 bytes of a file and decodes them. ReadServerSettingsRecord
 * builds on ReadFile, keeping only the address and a port in 1..65535 for the listener.
 * ParseListenOption fills the same ListenEndpoint from "address:port" text.
 */
#include "ldx/core/server_settings_record.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "ldx/core/little_endian.h"

namespace ldx {
namespace {

void PutText(std::span<uint8_t> out, size_t offset, size_t field, const std::string& text) {
  // At most field - 1 bytes are copied into the zero-filled array, so each text keeps a NUL in its
  // last byte.
  std::copy_n(text.begin(), std::min(text.size(), field - 1), out.begin() + offset);
}

std::string GetText(std::span<const uint8_t> in, size_t offset, size_t field) {
  const char* start = reinterpret_cast<const char*>(in.data() + offset);
  // strnlen stops at the field's end when the field holds no NUL.
  return std::string(start, strnlen(start, field));
}

}  // namespace

std::array<uint8_t, kServerSettingsRecordBytes> HttpSrvSettingsRecord::Encode() const {
  // The array starts zeroed, so the padding and the 176 trailing bytes are written as zeros.
  std::array<uint8_t, kServerSettingsRecordBytes> bytes{};
  PutText(bytes, kServerAddressOffset, kServerAddressBytes, address);
  PutInt32(bytes, kServerPortOffset, port);
  PutText(bytes, kRecordFolderOffset, kRecordFolderBytes, folder);
  PutInt32(bytes, kSeparateSerialOffset, separate_serial);
  PutInt32(bytes, kSaveRecordsOffset, save_records);
  PutInt32(bytes, kFileNamePatternOffset, file_name_pattern);
  return bytes;
}

HttpSrvSettingsRecord HttpSrvSettingsRecord::Decode(std::span<const uint8_t> input) {
  std::array<uint8_t, kServerSettingsRecordBytes> bytes{};
  // A short input leaves the rest zero, so its missing texts read empty and its missing integers
  // read 0.
  std::copy_n(input.begin(), std::min(input.size(), bytes.size()), bytes.begin());
  HttpSrvSettingsRecord record;
  record.address = GetText(bytes, kServerAddressOffset, kServerAddressBytes);
  record.port = GetInt32(bytes, kServerPortOffset);
  record.folder = GetText(bytes, kRecordFolderOffset, kRecordFolderBytes);
  record.separate_serial = GetInt32(bytes, kSeparateSerialOffset);
  record.save_records = GetInt32(bytes, kSaveRecordsOffset);
  record.file_name_pattern = GetInt32(bytes, kFileNamePatternOffset);
  return record;
}

std::optional<HttpSrvSettingsRecord> HttpSrvSettingsRecord::ReadFile(const std::string& path,
                                                                     std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is saved before the message is built, because the string calls may change it.
    const int err = errno;
    if (error != nullptr) *error = "open(" + path + "): " + strerror(err);
    errno = err;  // the caller tells a missing file from an unreadable one
    return std::nullopt;
  }
  std::array<uint8_t, kServerSettingsRecordBytes> bytes{};
  // A short file sets eof and fail but not bad. gcount gives the bytes actually read, so a
  // 100-byte file decodes as those bytes followed by zeros.
  file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  if (file.bad()) {
    if (error != nullptr) *error = "read(" + path + "): " + strerror(errno);
    return std::nullopt;
  }
  return Decode(std::span(bytes.data(), static_cast<size_t>(file.gcount())));
}

RecordRead ReadServerSettingsRecord(const std::string& path, ListenEndpoint* endpoint,
                                    std::string* error) {
  std::optional<HttpSrvSettingsRecord> record = HttpSrvSettingsRecord::ReadFile(path, error);
  // The errno left by ReadFile separates a missing file from any other failure.
  if (!record) return errno == ENOENT ? RecordRead::kMissing : RecordRead::kInvalid;
  if (record->address.empty()) {
    *error = path + " holds no server address";
    return RecordRead::kInvalid;
  }
  if (record->port < 1 || record->port > 65535) {
    *error = path + " holds the port " + std::to_string(record->port) + ", outside 1..65535";
    return RecordRead::kInvalid;
  }
  endpoint->address = std::move(record->address);
  // After the range check the port fits in 16 bits.
  endpoint->port = static_cast<uint16_t>(record->port);
  return RecordRead::kRead;
}

bool ParseListenOption(const std::string& text, ListenEndpoint* endpoint) {
  // The last colon splits the text, so "a:b:80" gives the address "a:b" and the port 80. An empty
  // address or an empty port is refused.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, port);
  // from_chars takes no sign and no spaces, and the end check refuses trailing text such as "80x".
  // A port of 0 is accepted.
  if (ec != std::errc() || end != last || port > 65535) return false;
  endpoint->address = text.substr(0, colon);
  endpoint->port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace ldx
