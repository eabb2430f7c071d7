/*
 * Implements the plain integer channel types. KxChTypePrimitiveUINT16 supplies stepping,
 * conversion and text on the raw word, and reaches the limits, error test and unit only through
 * virtual calls. The pulse and Skua types here define just their markers, limits and units, plus a
 * text for Skua. The voltage type also replaces the conversions with a sign-and-magnitude reading.
 * KxChTypePrimitiveUINT32 throws from every 16-bit operation, while the cumulative pulse type
 * works on 32-bit words through its own overloads.
 */
#include "ldx/plugin/chtype/kx_ch_type_primitive.h"

#include <cmath>

#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"
#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {
namespace {

// Floors after adding 0.1, so a product that falls just under an integer through representation
// error still reaches it. A NaN or out-of-range product gives INT32_MIN.
int ScaledFromDouble(double value, double scale) {
  return chtype::DoubleToInt(std::floor(value * scale + 0.1));
}

void AppendUnit(bool withUnit, std::u16string_view unit, std::u16string& out) {
  if (!withUnit) return;
  out += u' ';
  out += unit;
}

}  // namespace

// PrimitiveUINT16 -------------------------------------------------------

int KxChTypePrimitiveUINT16::rawSize() const { return 2; }

uint16_t KxChTypePrimitiveUINT16::stepUp(uint16_t raw) const {
  // Stops at the limits read through the virtual maxRaw and minRaw, so each type's own limits
  // apply.
  return raw < maxRaw() ? static_cast<uint16_t>(raw + 1) : raw;
}

uint16_t KxChTypePrimitiveUINT16::stepDown(uint16_t raw) const {
  return raw > minRaw() ? static_cast<uint16_t>(raw - 1) : raw;
}

int KxChTypePrimitiveUINT16::toInt(uint16_t raw) const { return raw; }

// Keeps the low 16 bits, with no clamping to the limits.
uint16_t KxChTypePrimitiveUINT16::fromInt(int value) const { return static_cast<uint16_t>(value); }

double KxChTypePrimitiveUINT16::toDouble(uint16_t raw) const { return toInt(raw); }

uint16_t KxChTypePrimitiveUINT16::fromDouble(double value) const {
  // Scale 1: 41.95 becomes floor(42.05) = 42.
  return fromInt(ScaledFromDouble(value, 1));
}

void KxChTypePrimitiveUINT16::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  // The error test is virtual, so this one path gives "----" for each type's own markers.
  if (isError(raw)) {
    out = u"----";
    return;
  }
  chtype::AssignInt(toInt(raw), out);
  AppendUnit(withUnit, unitText(), out);
}

void KxChTypePrimitiveUINT16::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypePrimitiveUINT16::toDecimalText(uint16_t raw, std::string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

// PULSE_Plover ----------------------------------------------------------

std::vector<uint8_t> KxChTypePULSE_Plover::specialBytes() const {
  return chtype::LittleEndianBytes(0xEEEE);
}

// Only the top bit is tested, so the marker 0xEEEE and every word from 0x8000 up read as errors.
bool KxChTypePULSE_Plover::isError(uint16_t raw) const { return (raw & 0x8000) != 0; }

uint16_t KxChTypePULSE_Plover::maxRaw() const { return 0x3FFF; }

uint16_t KxChTypePULSE_Plover::minRaw() const { return 0; }

std::u16string KxChTypePULSE_Plover::unitText() const { return u"pulse"; }

// VOLTAGE_Plover --------------------------------------------------------

namespace {
// The sign sits in bit 14 and the magnitude in the low 14 bits, leaving bit 15 to the error test.
constexpr uint16_t kPloverSignBit = 0x4000;
constexpr uint16_t kPloverMagnitude = 0x3FFF;
}  // namespace

std::vector<uint8_t> KxChTypeVOLTAGE_Plover::specialBytes() const {
  return chtype::LittleEndianBytes(0xEEEE);
}

bool KxChTypeVOLTAGE_Plover::isError(uint16_t raw) const { return (raw & 0x8000) != 0; }

uint16_t KxChTypeVOLTAGE_Plover::maxRaw() const { return 0x3FFF; }

// In sign and magnitude, 0x7FFF reads as -16383, the most negative reading.
uint16_t KxChTypeVOLTAGE_Plover::minRaw() const { return 0x7FFF; }

int KxChTypeVOLTAGE_Plover::toInt(uint16_t raw) const {
  // Example: 0x4005 reads as -5, or -0.005 V, and 0x0005 reads as 5.
  const int magnitude = raw & kPloverMagnitude;
  return (raw & kPloverSignBit) != 0 ? -magnitude : magnitude;
}

uint16_t KxChTypeVOLTAGE_Plover::fromInt(int value) const {
  // Non-negative values keep only the low 14 bits of the magnitude. 0 gives word 0 with the sign
  // bit clear.
  if (value >= 0) return static_cast<uint16_t>(value & kPloverMagnitude);
  // Negated in unsigned arithmetic so that INT_MIN is defined too.
  const uint32_t magnitude = 0u - static_cast<uint32_t>(value);
  // Example: -5 has magnitude 5, giving 0x4005. For INT_MIN the unsigned magnitude 0x80000000
  // keeps no low bits, giving 0x4000.
  return static_cast<uint16_t>((magnitude & kPloverMagnitude) | kPloverSignBit);
}

double KxChTypeVOLTAGE_Plover::toDouble(uint16_t raw) const { return toInt(raw) / 1000.0; }

uint16_t KxChTypeVOLTAGE_Plover::fromDouble(double value) const {
  // -1.234 * 1000 + 0.1 floors to -1234, giving word 0x44D2.
  return fromInt(ScaledFromDouble(value, 1000));
}

void KxChTypeVOLTAGE_Plover::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  chtype::AssignInt(toInt(raw), out);
  // The text is in millivolts while the unit of the reading is the volt.
  if (withUnit) out += u" mV";
}

void KxChTypeVOLTAGE_Plover::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // 3 decimals turn the millivolt integer into a volt text.
  KxChTypeToDecimalTextW(toInt(raw), 3, out);
}

void KxChTypeVOLTAGE_Plover::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 3, out);
}

std::u16string KxChTypeVOLTAGE_Plover::unitText() const { return u"V"; }

// PULSE_PipitE ----------------------------------------------------------

std::vector<uint8_t> KxChTypePULSE_PipitE::specialBytes() const {
  return chtype::LittleEndianBytes(0xF002);
}

// Every word from 0xF000 up is an error, so the marker 0xF002 is one of them, and valid readings
// end at maxRaw 0xEFFF.
bool KxChTypePULSE_PipitE::isError(uint16_t raw) const { return raw >= 0xF000; }

uint16_t KxChTypePULSE_PipitE::maxRaw() const { return 0xEFFF; }

uint16_t KxChTypePULSE_PipitE::minRaw() const { return 0; }

std::u16string KxChTypePULSE_PipitE::unitText() const { return u"pulse"; }

// Skua_UINT16 -----------------------------------------------------------

std::vector<uint8_t> KxChTypeSkua_UINT16::specialBytes() const {
  // The marker 0xFFFF falls within the isError range of 0xF000 and up.
  return chtype::LittleEndianBytes(0xFFFF);
}

bool KxChTypeSkua_UINT16::isError(uint16_t raw) const { return raw >= 0xF000; }

uint16_t KxChTypeSkua_UINT16::maxRaw() const { return 0xEFFF; }

uint16_t KxChTypeSkua_UINT16::minRaw() const { return 0; }

// Gives only the error test and the number. withUnit is ignored, in keeping with the empty
// unitText.
void KxChTypeSkua_UINT16::toText(uint16_t raw, bool /*withUnit*/, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  chtype::AssignInt(toInt(raw), out);
}

std::u16string KxChTypeSkua_UINT16::unitText() const { return {}; }

// PrimitiveUINT32 -------------------------------------------------------

int KxChTypePrimitiveUINT32::rawSize() const { return 4; }

// Every 16-bit operation of the 32-bit type throws SeriousError with kRefusedMessage and its own
// line. RaiseSeriousError never returns, so none of them needs a return value.
bool KxChTypePrimitiveUINT32::isError(uint16_t) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::maxRaw() const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::minRaw() const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::stepUp(uint16_t) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::stepDown(uint16_t) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

int KxChTypePrimitiveUINT32::toInt(uint16_t) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::fromInt(int) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

double KxChTypePrimitiveUINT32::toDouble(uint16_t) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

uint16_t KxChTypePrimitiveUINT32::fromDouble(double) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

void KxChTypePrimitiveUINT32::toText(uint16_t, bool, std::u16string&) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

void KxChTypePrimitiveUINT32::toDecimalTextW(uint16_t, std::u16string&) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

void KxChTypePrimitiveUINT32::toDecimalText(uint16_t, std::string&) const {
  chtype::RaiseSeriousError(__LINE__, chtype::kRefusedMessage);
}

// PULSE_PipitE_CUMULATIVE -----------------------------------------------

std::vector<uint8_t> KxChTypePULSE_PipitE_CUMULATIVE::specialBytes() const { return {}; }

// No marker: every 32-bit word is a count.
bool KxChTypePULSE_PipitE_CUMULATIVE::isError(uint32_t) const { return false; }

uint32_t KxChTypePULSE_PipitE_CUMULATIVE::maxRaw32() const { return 0xFFFFFFFFu; }

uint32_t KxChTypePULSE_PipitE_CUMULATIVE::minRaw32() const { return 0; }

// Saturates at both ends instead of wrapping: 0xFFFFFFFF stays put on stepUp, as does 0 on
// stepDown.
uint32_t KxChTypePULSE_PipitE_CUMULATIVE::stepUp(uint32_t raw) const {
  return raw < 0xFFFFFFFFu ? raw + 1 : raw;
}

uint32_t KxChTypePULSE_PipitE_CUMULATIVE::stepDown(uint32_t raw) const {
  return raw > 0 ? raw - 1 : raw;
}

// The word is read as a signed 32-bit integer, so words of 0x80000000 and up give negative counts.
int KxChTypePULSE_PipitE_CUMULATIVE::toInt(uint32_t raw) const { return static_cast<int32_t>(raw); }

// The reverse cast: -1 gives 0xFFFFFFFF.
uint32_t KxChTypePULSE_PipitE_CUMULATIVE::fromInt32(int value) const {
  return static_cast<uint32_t>(value);
}

double KxChTypePULSE_PipitE_CUMULATIVE::toDouble(uint32_t raw) const { return toInt(raw); }

// The double goes through the int-sized ScaledFromDouble, so NaN or a count beyond the int range
// gives INT32_MIN, which is word 0x80000000.
uint32_t KxChTypePULSE_PipitE_CUMULATIVE::fromDouble32(double value) const {
  return fromInt32(ScaledFromDouble(value, 1));
}

void KxChTypePULSE_PipitE_CUMULATIVE::toDecimalTextW(uint32_t raw, std::u16string& out) const {
  // The text is the signed reading that toInt gives.
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypePULSE_PipitE_CUMULATIVE::toDecimalText(uint32_t raw, std::string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

std::u16string KxChTypePULSE_PipitE_CUMULATIVE::unitText() const { return u"pulse"; }

}  // namespace detail
}  // namespace korvex
