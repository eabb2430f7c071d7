// The model type code of a device, read from the bit fields of its 32-bit
// serial number. Pure function; thread-safe.
#pragma once

#include <cstdint>

namespace korvex {

// (serial >> 17) & 0x7F; when bit 16 of the serial is set, the codes 63, 81,
// 97 and 99 become 276, 257, 258 and 259. Every other combination is returned
// unchanged.
uint32_t ModelCodeFromSerial(uint32_t serial);

}  // namespace korvex
