// Building registration images for tests: each block as bytes with its
// head filled in, and field setters on the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdxKestrel/com/reg_info_block.h"

namespace korvex::com::testing {

inline void Put8(Bytes& b, size_t at, uint8_t v) { b.at(at) = v; }
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = v & 0xFF;
  b.at(at + 1) = v >> 8;
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void PutText(Bytes& b, size_t at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) b.at(at + i) = static_cast<uint8_t>(text[i]);
}

inline Bytes Block(uint8_t type, size_t length) {
  Bytes b(length, 0);
  Put16(b, 0, static_cast<uint16_t>(length));
  Put8(b, 2, type);
  return b;
}

inline Bytes HeaderBlock(uint8_t groups, bool flag = false) {
  Bytes b = Block(251, 16);
  Put8(b, 3, groups);
  Put8(b, 4, flag ? 1 : 0);
  Put8(b, 15, 2);
  return b;
}

inline Bytes GroupBlock(uint8_t repeaters, uint8_t units, const std::string& name) {
  Bytes b = Block(252, 48);
  Put8(b, 3, repeaters);
  Put8(b, 4, units);
  PutText(b, 16, name);
  return b;
}

inline Bytes RepeaterBlock(uint8_t byte13 = 3) {
  Bytes b = Block(253, 64);
  Put8(b, 13, byte13);
  return b;
}

// A remote-unit record with the common fields; `length` 96 (160 for the
// extended PipitE form).
inline Bytes UnitBlock(uint8_t type, uint32_t serial, uint16_t interval, const std::string& name,
                       size_t length = 96) {
  Bytes b = Block(type, length);
  Put32(b, 6, serial);
  if (type != 247) Put16(b, 10, interval);
  PutText(b, 58, name);
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace korvex::com::testing
