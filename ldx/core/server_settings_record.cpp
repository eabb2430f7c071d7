#include "ldx/core/server_settings_record.h"

#include <errno.h>
#include <string.h>

#include <charconv>
#include <cstring>
#include <fstream>

namespace ldx {

RecordRead ReadServerSettingsRecord(const std::string& path, ListenEndpoint* endpoint,
                                    std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return RecordRead::kMissing;
    *error = "open(" + path + "): " + strerror(errno);
    return RecordRead::kInvalid;
  }
  unsigned char record[kServerSettingsRecordBytes] = {};
  file.read(reinterpret_cast<char*>(record), sizeof record);
  if (file.bad()) {
    *error = "read(" + path + "): " + strerror(errno);
    return RecordRead::kInvalid;
  }
  const char* address = reinterpret_cast<const char*>(record + kServerAddressOffset);
  std::string text(address, strnlen(address, kServerAddressBytes));
  int32_t port = static_cast<int32_t>(static_cast<uint32_t>(record[kServerPortOffset]) |
                                      static_cast<uint32_t>(record[kServerPortOffset + 1]) << 8 |
                                      static_cast<uint32_t>(record[kServerPortOffset + 2]) << 16 |
                                      static_cast<uint32_t>(record[kServerPortOffset + 3]) << 24);
  if (text.empty()) {
    *error = path + " holds no server address";
    return RecordRead::kInvalid;
  }
  if (port < 1 || port > 65535) {
    *error = path + " holds the port " + std::to_string(port) + ", outside 1..65535";
    return RecordRead::kInvalid;
  }
  endpoint->address = std::move(text);
  endpoint->port = static_cast<uint16_t>(port);
  return RecordRead::kRead;
}

bool ParseListenOption(const std::string& text, ListenEndpoint* endpoint) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end != last || port > 65535) return false;
  endpoint->address = text.substr(0, colon);
  endpoint->port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace ldx
