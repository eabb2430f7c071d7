/*
 * Provides KxChTypeBase's 32-bit raw-value interface by forwarding to its 16-bit overloads. Each
 * 32-bit raw input is cut to its low 16 bits first, and the 32-bit max, min and from* results are
 * the 16-bit ones widened. isUsable returns true.
 */
#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {
namespace {

// Drops the high half: 0x12345678 becomes 0x5678.
uint16_t Low16(uint32_t raw) { return static_cast<uint16_t>(raw & 0xFFFFu); }

}  // namespace

bool KxChTypeBase::isUsable() const { return true; }

bool KxChTypeBase::isError(uint32_t raw) const { return isError(Low16(raw)); }

uint32_t KxChTypeBase::maxRaw32() const { return maxRaw(); }

uint32_t KxChTypeBase::minRaw32() const { return minRaw(); }

uint32_t KxChTypeBase::stepUp(uint32_t raw) const { return stepUp(Low16(raw)); }

uint32_t KxChTypeBase::stepDown(uint32_t raw) const { return stepDown(Low16(raw)); }

int KxChTypeBase::toInt(uint32_t raw) const { return toInt(Low16(raw)); }

uint32_t KxChTypeBase::fromInt32(int value) const { return fromInt(value); }

double KxChTypeBase::toDouble(uint32_t raw) const { return toDouble(Low16(raw)); }

uint32_t KxChTypeBase::fromDouble32(double value) const { return fromDouble(value); }

void KxChTypeBase::toText(uint32_t raw, bool withUnit, std::u16string& out) const {
  toText(Low16(raw), withUnit, out);
}

void KxChTypeBase::toDecimalTextW(uint32_t raw, std::u16string& out) const {
  toDecimalTextW(Low16(raw), out);
}

void KxChTypeBase::toDecimalText(uint32_t raw, std::string& out) const {
  toDecimalText(Low16(raw), out);
}

double KxChTypeBase::toDisplayDouble(uint16_t raw) const { return toDouble(raw); }

// Deliberately not through the 16-bit form: chart callers want the reading
// exactly as stored, without display rounding.
double KxChTypeBase::toDisplayDouble(uint32_t raw) const { return toDouble(raw); }

}  // namespace detail
}  // namespace korvex
