#include "ldx/core/manager_messages.h"

namespace ldx {
namespace {

void PutLittleEndian(std::vector<uint8_t>& out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> EncodeStatusRecord(int64_t time, std::u16string_view status) {
  std::vector<uint8_t> record(kStatusRecordBytes, 0);
  PutLittleEndian(record, 0, static_cast<uint32_t>(kServerStatusKind), 4);
  PutLittleEndian(record, 4, static_cast<uint64_t>(time), 8);
  size_t units = std::min(status.size(), kStatusTextUnits - 1);  // keeps the terminator
  for (size_t i = 0; i < units; ++i) PutLittleEndian(record, 12 + 2 * i, status[i], 2);
  return record;
}

std::vector<uint8_t> EncodePluginList(const std::vector<std::string>& versions) {
  std::vector<uint8_t> message(4, 0);
  PutLittleEndian(message, 0, static_cast<uint32_t>(kPluginListKind), 4);
  for (size_t i = 0; i < versions.size(); ++i) {
    if (i > 0) message.insert(message.end(), {'\r', '\n'});
    message.insert(message.end(), versions[i].begin(), versions[i].end());
  }
  message.push_back(0);
  return message;
}

}  // namespace ldx
