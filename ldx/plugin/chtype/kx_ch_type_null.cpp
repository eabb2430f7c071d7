/*
 * Implements the fallback type as identity conversions on the raw word. Each text is the unsigned
 * word in decimal, and steps wrap modulo 2^16 instead of stopping at the limits.
 */
#include "ldx/plugin/chtype/kx_ch_type_null.h"

#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {

std::vector<uint8_t> KxChTypeNull::specialBytes() const { return {}; }

int KxChTypeNull::rawSize() const { return 0; }

bool KxChTypeNull::isError(uint16_t) const { return false; }

uint16_t KxChTypeNull::maxRaw() const { return 0xFFFF; }

uint16_t KxChTypeNull::minRaw() const { return 0; }

// 0xFFFF steps up to 0, and 0 steps down to 0xFFFF.
uint16_t KxChTypeNull::stepUp(uint16_t raw) const { return static_cast<uint16_t>(raw + 1); }

uint16_t KxChTypeNull::stepDown(uint16_t raw) const { return static_cast<uint16_t>(raw - 1); }

int KxChTypeNull::toInt(uint16_t raw) const { return raw; }

// Keeps the low 16 bits: -1 gives 0xFFFF and 65536 gives 0.
uint16_t KxChTypeNull::fromInt(int value) const { return static_cast<uint16_t>(value); }

double KxChTypeNull::toDouble(uint16_t raw) const { return raw; }

uint16_t KxChTypeNull::fromDouble(double value) const {
  // A NaN or out-of-range double becomes INT32_MIN, whose low 16 bits give word 0.
  return fromInt(chtype::DoubleToInt(value));
}

void KxChTypeNull::toText(uint16_t raw, bool, std::u16string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypeNull::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypeNull::toDecimalText(uint16_t raw, std::string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

std::u16string KxChTypeNull::unitText() const { return {}; }

}  // namespace detail
}  // namespace korvex
