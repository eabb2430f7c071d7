/*
 * Builds the manager's status records and plug-in list message, and decodes status records. Both
 * helpers write multi-byte values with the least significant byte first.
 */
#include "ldx/core/manager_messages.h"

namespace ldx {
namespace {

void PutLittleEndian(std::vector<uint8_t>& out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(std::span<const uint8_t> in, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[offset + i]) << (8 * i);
  return value;
}

}  // namespace

std::vector<uint8_t> EncodeStatusRecord(int64_t time, std::u16string_view status, int32_t kind) {
  // The record starts zeroed, so the units after the status text, including its terminator, need
  // no write of their own.
  std::vector<uint8_t> record(kStatusRecordBytes, 0);
  PutLittleEndian(record, 0, static_cast<uint32_t>(kind), 4);
  PutLittleEndian(record, 4, static_cast<uint64_t>(time), 8);
  // A status of 40 units keeps its first 31, so bytes 74-75 stay zero as the terminator.
  size_t units = std::min(status.size(), kStatusTextUnits - 1);  // keeps the terminator
  for (size_t i = 0; i < units; ++i) PutLittleEndian(record, 12 + 2 * i, status[i], 2);
  return record;
}

std::optional<StatusRecord> DecodeStatusRecord(std::span<const uint8_t> bytes) {
  if (bytes.size() != kStatusRecordBytes) return std::nullopt;
  StatusRecord record;
  record.kind = static_cast<int32_t>(GetLittleEndian(bytes, 0, 4));
  record.time = static_cast<int64_t>(GetLittleEndian(bytes, 4, 8));
  for (size_t i = 0; i < kStatusTextUnits; ++i) {
    const auto unit = static_cast<char16_t>(GetLittleEndian(bytes, 12 + 2 * i, 2));
    // A zero unit ends the text; a record without one yields all 32 units.
    if (unit == 0) break;
    record.status += unit;
  }
  return record;
}

std::vector<uint8_t> EncodePluginList(const std::vector<std::string>& versions) {
  std::vector<uint8_t> message(4, 0);
  PutLittleEndian(message, 0, static_cast<uint32_t>(kPluginListKind), 4);
  for (size_t i = 0; i < versions.size(); ++i) {
    // For {"a", "b"} the message is the 4 kind bytes, then a CR LF b, then a zero: 9 bytes. An
    // empty list gives only the kind and the zero.
    if (i > 0) message.insert(message.end(), {'\r', '\n'});
    message.insert(message.end(), versions[i].begin(), versions[i].end());
  }
  message.push_back(0);
  return message;
}

}  // namespace ldx
