/*
 * Implements the packed sign, exponent and mantissa word once in KxChTypeFloatingPointNumberType0
 * (error range, limits, steps, toInt, fromInt), so the four concrete types add only their unit
 * scale, marker bytes and text. Each concrete fromDouble scales the reading to the smallest unit
 * with ScaledFromDouble and hands the integer to the shared fromInt, where low bits are dropped.
 * Voltage and current text comes from SignedShapedText, which picks one entry of a six-entry shape
 * table by the digit count of the magnitude. CO2 prints a plain integer and sound level one
 * decimal.
 */
#include "ldx/plugin/chtype/kx_ch_type_floating_point.h"

#include <cmath>

#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"
#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {
namespace {

using chtype::DigitShape;

constexpr uint16_t kSignBit = 0x8000;
constexpr int kMantissaBits = 12;
constexpr int kMantissaRange = 4096;
constexpr int kMantissaMask = 0x0FFF;
// The smallest mantissa fromInt leaves above exponent 0: shifting stops as soon as the magnitude
// fits 12 bits, so it is at least 0x1000 >> 1.
constexpr int kMidMantissa = 0x0800;
constexpr int kMaxExponent = 7;
constexpr uint16_t kMaxWord = 0x7FFF;     // +4095 << 7
constexpr uint16_t kMinWord = 0xF000;     // -4096 << 7, also the first error marker
// Sign set, exponent 0, mantissa 0xFFF: -(4096 - 4095) = -1, the negative reading nearest zero.
constexpr uint16_t kMinusOneWord = 0x8FFF;
constexpr uint16_t kLastErrorWord = 0xF00F;

bool Negative(uint16_t raw) { return (raw & kSignBit) != 0; }
// Three bits, 0..7, after the 12 mantissa bits.
int Exponent(uint16_t raw) { return (raw >> kMantissaBits) & kMaxExponent; }
int Mantissa(uint16_t raw) { return raw & kMantissaMask; }
// Every caller keeps the exponent within 0..7 and the mantissa within 0..0xFFF, so the fields
// don't overlap.
uint16_t PositiveWord(int exponent, int mantissa) {
  return static_cast<uint16_t>((exponent << kMantissaBits) + mantissa);
}
uint16_t NegativeWord(int exponent, int mantissa) {
  return static_cast<uint16_t>(kSignBit + (exponent << kMantissaBits) + mantissa);
}

int ScaledFromDouble(double value, double scale) {
  return chtype::DoubleToInt(std::floor(value * scale + 0.1));
}

// The sign, the digits of the magnitude shaped by their count (1 to 6; any
// other count unchanged, without unit), and with `withUnit` " " and the unit
// the shape chose.
void SignedShapedText(int scaled, bool withUnit, const DigitShape (&shapes)[6],
                      std::u16string& out) {
  // The magnitude in 64 bits, so INT_MIN has one; the sign is written apart from the shaped
  // digits.
  const std::string digits = chtype::IntText(std::llabs(static_cast<long long>(scaled)));
  const size_t count = digits.size();
  static constexpr DigitShape kUnchanged{};
  // Magnitudes from toInt reach at most 524288, six digits, so one table entry applies: scaled
  // 1234 uses shapes[3].
  const DigitShape& shape = count >= 1 && count <= 6 ? shapes[count - 1] : kUnchanged;
  out.clear();
  if (scaled < 0) out += u'-';
  chtype::AppendAscii(chtype::ApplyShape(digits, shape), out);
  if (withUnit) {
    out += u' ';
    out += shape.unit_or_prefix;
  }
}

// Entry n - 1 serves a magnitude of n digits; its last field is the unit appended with withUnit.
constexpr DigitShape kVoltageShapes[6] = {
    {"0.", 0, 0, u"mV"}, {"", 1, 0, u"mV"}, {"", 2, 0, u"mV"},
    {"", 3, 0, u"mV"},   {"", 1, 5, u"V"},  {"", 2, 5, u"V"},
};
constexpr DigitShape kCurrentShapes[6] = {
    {"0.0", 0, 0, u"mA"}, {"0.", 0, 0, u"mA"}, {"", 1, 0, u"mA"},
    {"", 2, 0, u"mA"},    {"", 3, 5, u"mA"},   {"", 1, 5, u"A"},
};

}  // namespace

// The encoding ----------------------------------------------------------

int KxChTypeFloatingPointNumberType0::rawSize() const { return 2; }

bool KxChTypeFloatingPointNumberType0::isError(uint16_t raw) const {
  // Both ends inclusive: sixteen words, each with the sign set and exponent 7.
  return raw >= kMinWord && raw <= kLastErrorWord;
}

uint16_t KxChTypeFloatingPointNumberType0::maxRaw() const { return kMaxWord; }

uint16_t KxChTypeFloatingPointNumberType0::minRaw() const { return kMinWord; }

uint16_t KxChTypeFloatingPointNumberType0::stepUp(uint16_t raw) const {
  const int e = Exponent(raw);
  const int m = Mantissa(raw);
  if (!Negative(raw)) {
    if (raw == kMaxWord) return raw;
    // A positive mantissa at 0xFFF moves to the next exponent: 0x0FFF (4095) becomes 0x1800, 2048
    // << 1 = 4096. Below 0x7FFF the exponent is at most 6 here, so e + 1 fits.
    if (m == kMantissaMask) return PositiveWord(e + 1, kMidMantissa);
    return static_cast<uint16_t>(raw + 1);
  }
  // Towards zero a negative reading may need one exponent less: the
  // magnitude halves, so the mantissa's distance from 0x800 halves too.
  if (e != 0 && m >= kMidMantissa) return NegativeWord(e - 1, (m - kMidMantissa) / 2 + 1);
  // Raw + 1 here would give 0x9000, which reads -8192, so -1 steps up to zero instead.
  if (raw == kMinusOneWord) return 0;
  // Within an exponent a larger negative mantissa is a smaller magnitude: 0x8FFE (-2) becomes
  // 0x8FFF (-1).
  return static_cast<uint16_t>(raw + 1);
}

uint16_t KxChTypeFloatingPointNumberType0::stepDown(uint16_t raw) const {
  const int e = Exponent(raw);
  const int m = Mantissa(raw);
  if (!Negative(raw)) {
    if (raw == 0) return kMinusOneWord;
    // The mirror of stepUp: 0x1800 (4096) drops to exponent 0 with (0x1000 - 1) & 0xFFF = 0xFFF,
    // which is 4095.
    if (e != 0 && m <= kMidMantissa) return PositiveWord(e - 1, (2 * m - 1) & kMantissaMask);
    return static_cast<uint16_t>(raw - 1);
  }
  if (raw == kMinWord) return raw;
  // -4096 << e steps to the next exponent: 0x8000 (-4096) becomes 0x97FF, -(4096 - 0x7FF) << 1 =
  // -4098. 0xF000 is held above, so e + 1 stays within 7.
  if (m == 0) return NegativeWord(e + 1, 0x7FF);
  return static_cast<uint16_t>(raw - 1);
}

int KxChTypeFloatingPointNumberType0::toInt(uint16_t raw) const {
  const int e = Exponent(raw);
  const int m = Mantissa(raw);
  // 0x29C4 is exponent 2 with mantissa 2500, which reads 10000.
  return Negative(raw) ? -((kMantissaRange - m) << e) : m << e;
}

uint16_t KxChTypeFloatingPointNumberType0::fromInt(int value) const {
  // The magnitude in 64 bits, so that INT_MIN has one.
  int64_t magnitude = value < 0 ? -int64_t{value} : value;
  int exponent = 0;
  // Shifting drops low bits: 10000 and 10001 both end at mantissa 2500, exponent 2.
  while (magnitude > kMantissaMask) {
    magnitude >>= 1;
    ++exponent;
  }
  // 2^19 = 524288 fits 12 bits only at exponent 8, so it and every larger magnitude give 0xF000.
  if (exponent > kMaxExponent) return kMinWord;
  const int mantissa = static_cast<int>(magnitude);
  // -10000 stores 4096 - 2500 = 1596, which toInt reads back as -(4096 - 1596) << 2 = -10000.
  if (value < 0) return NegativeWord(exponent, (kMantissaRange - mantissa) % kMantissaRange);
  return PositiveWord(exponent, mantissa);
}

// VOLTAGE_100_MICRO_V ---------------------------------------------------

std::vector<uint8_t> KxChTypeVOLTAGE_100_MICRO_V::specialBytes() const {
  return chtype::LittleEndianBytes(0xF00F);
}

double KxChTypeVOLTAGE_100_MICRO_V::toDouble(uint16_t raw) const { return toInt(raw) / 10.0; }

// 1000.0 mV scales to 10000 tenths, word 0x29C4.
uint16_t KxChTypeVOLTAGE_100_MICRO_V::fromDouble(double value) const {
  return fromInt(ScaledFromDouble(value, 10));
}

void KxChTypeVOLTAGE_100_MICRO_V::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  // Text by digit count through the voltage shapes, while toDecimalTextW below keeps the plain
  // one-decimal form.
  SignedShapedText(toInt(raw), withUnit, kVoltageShapes, out);
}

void KxChTypeVOLTAGE_100_MICRO_V::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  KxChTypeToDecimalTextW(toInt(raw), 1, out);
}

void KxChTypeVOLTAGE_100_MICRO_V::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 1, out);
}

double KxChTypeVOLTAGE_100_MICRO_V::toDisplayDouble(uint16_t raw) const {
  return chtype::RoundForDisplay(toDouble(raw), 3, 1);
}

std::u16string KxChTypeVOLTAGE_100_MICRO_V::unitText() const { return u"mV"; }

// CURRENT_10_MICRO_A ----------------------------------------------------

std::vector<uint8_t> KxChTypeCURRENT_10_MICRO_A::specialBytes() const {
  return chtype::LittleEndianBytes(0xF00F);
}

double KxChTypeCURRENT_10_MICRO_A::toDouble(uint16_t raw) const { return toInt(raw) / 100.0; }

uint16_t KxChTypeCURRENT_10_MICRO_A::fromDouble(double value) const {
  // 1.5 mA scales to floor(150.1) = 150, exponent 0.
  return fromInt(ScaledFromDouble(value, 100));
}

void KxChTypeCURRENT_10_MICRO_A::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  SignedShapedText(toInt(raw), withUnit, kCurrentShapes, out);
}

void KxChTypeCURRENT_10_MICRO_A::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  KxChTypeToDecimalTextW(toInt(raw), 2, out);
}

void KxChTypeCURRENT_10_MICRO_A::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 2, out);
}

std::u16string KxChTypeCURRENT_10_MICRO_A::unitText() const { return u"mA"; }

// CO2 -------------------------------------------------------------------

std::vector<uint8_t> KxChTypeCO2::specialBytes() const {
  return chtype::LittleEndianBytes(0xF000);
}

double KxChTypeCO2::toDouble(uint16_t raw) const { return toInt(raw); }

uint16_t KxChTypeCO2::fromDouble(double value) const {
  // Scale 1: 400.95 ppm gives floor(401.05) = 401.
  return fromInt(ScaledFromDouble(value, 1));
}

void KxChTypeCO2::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  chtype::AssignInt(toInt(raw), out);
  // The unit is a literal here, the same text unitText returns.
  if (withUnit) out += u" ppm";
}

void KxChTypeCO2::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // A plain integer, since KxChTypeToDecimalTextW refuses 0 decimals.
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypeCO2::toDecimalText(uint16_t raw, std::string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

std::u16string KxChTypeCO2::unitText() const { return u"ppm"; }

// LX_100_MICRO_DB -------------------------------------------------------

std::vector<uint8_t> KxChTypeLX_100_MICRO_DB::specialBytes() const {
  return chtype::LittleEndianBytes(0xF00F);
}

double KxChTypeLX_100_MICRO_DB::toDouble(uint16_t raw) const { return toInt(raw) / 10.0; }

uint16_t KxChTypeLX_100_MICRO_DB::fromDouble(double value) const {
  return fromInt(ScaledFromDouble(value, 10));
}

void KxChTypeLX_100_MICRO_DB::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  if (isError(raw)) {
    out = u"----";
    return;
  }
  // One decimal and a fixed unit, with no shape table: 0x29C4 prints 1000.0.
  KxChTypeToDecimalTextW(toInt(raw), 1, out);
  if (withUnit) out += u" dB";
}

void KxChTypeLX_100_MICRO_DB::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  KxChTypeToDecimalTextW(toInt(raw), 1, out);
}

void KxChTypeLX_100_MICRO_DB::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 1, out);
}

double KxChTypeLX_100_MICRO_DB::toDisplayDouble(uint16_t raw) const {
  return chtype::RoundForDisplay(toDouble(raw), 3, 1);
}

std::u16string KxChTypeLX_100_MICRO_DB::unitText() const { return u"dB"; }

}  // namespace detail
}  // namespace korvex
