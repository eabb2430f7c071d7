// Little-endian 32-bit fields of the system's binary records, written and
// read byte by byte (never by copying a struct). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ldx {

inline void PutInt32(std::span<uint8_t> out, size_t offset, int32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    out[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

inline int32_t GetInt32(std::span<const uint8_t> in, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
  return static_cast<int32_t>(value);
}

}  // namespace ldx
