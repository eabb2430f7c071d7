#include "ldx/plugin/chtype/kx_ch_type_illuminance.h"

#include <cmath>

#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"
#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {
namespace {

using chtype::DigitShape;

// Only this exact word is an error; read as an encoding it would be exponent 14, mantissa 0xEEE.
constexpr uint16_t kErrorWord = 0xEEEE;
constexpr int kMantissaBits = 12;
constexpr uint16_t kMantissaMask = 0x0FFF;
// After fromInt shifts a value down its mantissa is at least this, so fromInt never produces a
// word with an exponent above 0 and a smaller mantissa.
constexpr uint16_t kMidMantissa = 0x0800;
constexpr int kMaxExponent = 15;

int Exponent(uint16_t raw) { return raw >> kMantissaBits; }
int Mantissa(uint16_t raw) { return raw & kMantissaMask; }
// The fields are added, not masked, so callers must keep the exponent in 0..15 and the mantissa in
// 0..0xFFF.
uint16_t Word(int exponent, int mantissa) {
  return static_cast<uint16_t>((exponent << kMantissaBits) + mantissa);
}

// Adds 0.1 before the floor against representation error: 12.34 * 100 is just under 1234, and
// adding 0.1 floors it to 1234. A NaN or out-of-range product comes back from DoubleToInt as
// INT32_MIN.
int ScaledFromDouble(double value, double scale) {
  return chtype::DoubleToInt(std::floor(value * scale + 0.1));
}

// Text shapes by digit count 1..8, and for any other count.
constexpr DigitShape kIlluminanceShapes[8] = {
    {"0.0", 0, 0, u""}, {"0.", 0, 0, u""}, {"", 1, 0, u""},  {"", 2, 0, u""},
    {"", 3, 5, u""},    {"", 0, 4, u""},   {"", 2, 5, u"k"}, {"", 3, 5, u"k"},
};
// Whole lux-hours keep up to four digits bare. Five digits "12345" become "12.345", cut to "12.34"
// with "k", and eight digits "12345678" give "12.34" with "M".
constexpr DigitShape kIlluminanceCumulativeShapes[8] = {
    {"", 0, 0, u""},  {"", 0, 0, u""},  {"", 0, 0, u""},  {"", 0, 0, u""},
    {"", 2, 5, u"k"}, {"", 3, 5, u"k"}, {"", 0, 4, u"k"}, {"", 2, 5, u"M"},
};
// Ultraviolet texts are cut to five characters whatever their shape.
constexpr DigitShape kUvShapes[8] = {
    {"0.00", 0, 5, u"m"}, {"0.0", 0, 5, u"m"}, {"0.", 0, 5, u"m"}, {"", 1, 5, u"m"},
    {"", 2, 5, u"m"},     {"", 3, 5, u"m"},    {"", 1, 5, u""},    {"", 2, 5, u""},
};
// Same as kUvShapes except at seven digits, where "1234567" is cut to "1234" with "m" instead of
// taking a point.
constexpr DigitShape kUvCumulativeShapes[8] = {
    {"0.00", 0, 5, u"m"}, {"0.0", 0, 5, u"m"}, {"0.", 0, 5, u"m"}, {"", 1, 5, u"m"},
    {"", 2, 5, u"m"},     {"", 3, 5, u"m"},    {"", 0, 4, u"m"},   {"", 2, 5, u""},
};
// All defaults: the digits as they are and no prefix. Used for a count outside 1..8, such as the
// nine digits of the largest words.
constexpr DigitShape kUnchanged{};
// Like kUnchanged but still cut to five characters, so UV texts keep that length for any count.
constexpr DigitShape kUvUnchanged{"", 0, 5, u""};

}  // namespace

// ILLUMINANCE: the encoding and the instant illuminance ------------------

std::vector<uint8_t> KxChTypeILLUMINANCE::specialBytes() const {
  return chtype::LittleEndianBytes(kErrorWord);
}

int KxChTypeILLUMINANCE::rawSize() const { return 2; }

bool KxChTypeILLUMINANCE::isError(uint16_t raw) const { return raw == kErrorWord; }

uint16_t KxChTypeILLUMINANCE::maxRaw() const { return 0xDA4D; }

uint16_t KxChTypeILLUMINANCE::minRaw() const { return 0; }

uint16_t KxChTypeILLUMINANCE::stepUp(uint16_t raw) const {
  // 0xFFFF is exponent 15 with the full mantissa, the largest word.
  if (raw == 0xFFFF) return raw;
  const int e = Exponent(raw);
  // The value after 4095 << e is 4096 << e, which is 0x800 << (e + 1): 0x0FFF (4095) steps to
  // 0x1800 (2048 << 1).
  if (e != kMaxExponent && Mantissa(raw) == kMantissaMask) return Word(e + 1, kMidMantissa);
  return static_cast<uint16_t>(raw + 1);
}

uint16_t KxChTypeILLUMINANCE::stepDown(uint16_t raw) const {
  if (raw == 0) return raw;
  const int e = Exponent(raw);
  // The reverse of stepUp: 0x1800 (4096) steps to 0x0FFF (4095). At exponent 0 the mantissa just
  // counts down through 0x7FF and below.
  if (e != 0 && Mantissa(raw) == kMidMantissa) return Word(e - 1, kMantissaMask);
  return static_cast<uint16_t>(raw - 1);
}

// At most 4095 << 15 = 134184960, which fits an int.
int KxChTypeILLUMINANCE::toInt(uint16_t raw) const { return Mantissa(raw) << Exponent(raw); }

uint16_t KxChTypeILLUMINANCE::fromInt(int value) const {
  int mantissa = value < 0 ? 0 : value;
  int exponent = 0;
  // Example: 10000 halves to 5000 and then 2500, giving exponent 2 and word 0x29C4, which reads
  // back as 10000. 10001 also reads back as 10000, because the first shift drops its low bit.
  while (mantissa > kMantissaMask) {
    mantissa >>= 1;
    ++exponent;
  }
  // The exponent has four bits; beyond them the largest word is the nearest.
  if (exponent > kMaxExponent) return 0xFFFF;
  return Word(exponent, mantissa);
}

// The scaled integer is hundredths of a lux.
double KxChTypeILLUMINANCE::toDouble(uint16_t raw) const { return toInt(raw) / 100.0; }

uint16_t KxChTypeILLUMINANCE::fromDouble(double value) const {
  // 12.34 gives 1234, which fits the mantissa at exponent 0 as word 0x04D2. A negative value, NaN
  // or a product beyond the int range comes through as below zero and so gives word 0.
  return fromInt(ScaledFromDouble(value, 100));
}

void KxChTypeILLUMINANCE::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  // Each derived type calls ShapedText with its own tables; this one uses kIlluminanceShapes and
  // falls back to kUnchanged.
  ShapedText(raw, withUnit, kIlluminanceShapes, kUnchanged, out);
}

void KxChTypeILLUMINANCE::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // The scaled integer goes to the shared fixed-point formatter with 2, the decimals of the
  // hundredths scale.
  KxChTypeToDecimalTextW(toInt(raw), 2, out);
}

void KxChTypeILLUMINANCE::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 2, out);
}

double KxChTypeILLUMINANCE::toDisplayDouble(uint16_t raw) const {
  // Keeps about four significant digits above 10^2 lux: 123.456 becomes 123.4 and 216023.04
  // becomes 216000. Values of 100 lx or less stay unchanged.
  return chtype::RoundForDisplay(toDouble(raw), 5, 2);
}

std::u16string KxChTypeILLUMINANCE::unitText() const { return u"lx"; }

void KxChTypeILLUMINANCE::ShapedText(uint16_t raw, bool withUnit, const DigitShape (&shapes)[8],
                                     const DigitShape& other, std::u16string& out) const {
  // isError is virtual, so the cumulative types, which never report an error, show 0xEEEE as a
  // number.
  if (isError(raw)) {
    out = u"----";
    return;
  }
  // toInt is never negative, so the text holds only digits, and always at least one.
  const std::string digits = chtype::IntText(toInt(raw));
  const size_t count = digits.size();
  // Example: 2411 << 9 = 1234432 hundredths has seven digits. shapes[6] puts a point after two
  // digits and cuts to five, giving "12.34", or "12.34 klx" with the unit.
  const DigitShape& shape = count >= 1 && count <= 8 ? shapes[count - 1] : other;
  // ApplyShape's result is appended, so the old contents must be cleared first.
  out.clear();
  chtype::AppendAscii(chtype::ApplyShape(digits, shape), out);
  if (withUnit) {
    out += u' ';
    // An empty prefix still leaves the blank, as in "0.05 lx".
    out += shape.unit_or_prefix;
    out += unitText();
  }
}

// ILLUMINANCE_CUMULATIVE ------------------------------------------------

std::vector<uint8_t> KxChTypeILLUMINANCE_CUMULATIVE::specialBytes() const { return {}; }

// With no marker, every word, 0xEEEE included, is a reading, and ShapedText never gives "----".
bool KxChTypeILLUMINANCE_CUMULATIVE::isError(uint16_t) const { return false; }

uint16_t KxChTypeILLUMINANCE_CUMULATIVE::maxRaw() const { return 0xFABE; }

// Scale 1: the scaled integer is whole lux-hours.
double KxChTypeILLUMINANCE_CUMULATIVE::toDouble(uint16_t raw) const { return toInt(raw); }

uint16_t KxChTypeILLUMINANCE_CUMULATIVE::fromDouble(double value) const {
  // 2.95 gives floor(3.05) = 3 lux-hours.
  return fromInt(ScaledFromDouble(value, 1));
}

void KxChTypeILLUMINANCE_CUMULATIVE::toText(uint16_t raw, bool withUnit,
                                            std::u16string& out) const {
  ShapedText(raw, withUnit, kIlluminanceCumulativeShapes, kUnchanged, out);
}

void KxChTypeILLUMINANCE_CUMULATIVE::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // At scale 1 there are no decimals, so the plain integer text serves.
  chtype::AssignInt(toInt(raw), out);
}

void KxChTypeILLUMINANCE_CUMULATIVE::toDecimalText(uint16_t raw, std::string& out) const {
  chtype::AssignInt(toInt(raw), out);
}

double KxChTypeILLUMINANCE_CUMULATIVE::toDisplayDouble(uint16_t raw) const {
  // 12345678 lxh becomes 12340000. Values of 1000 or less stay unchanged.
  return chtype::RoundForDisplay(toDouble(raw), 7, 3);
}

std::u16string KxChTypeILLUMINANCE_CUMULATIVE::unitText() const { return u"lxh"; }

// UV_INTENSITY ----------------------------------------------------------

uint16_t KxChTypeUV_INTENSITY::maxRaw() const { return 0x99E7; }

double KxChTypeUV_INTENSITY::toDouble(uint16_t raw) const { return toInt(raw) / 1000.0; }

uint16_t KxChTypeUV_INTENSITY::fromDouble(double value) const {
  return fromInt(ScaledFromDouble(value, 1000));
}

void KxChTypeUV_INTENSITY::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  // kUvUnchanged keeps even nine-digit texts to five characters.
  ShapedText(raw, withUnit, kUvShapes, kUvUnchanged, out);
}

void KxChTypeUV_INTENSITY::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // 3 decimals, matching the division by 1000.
  KxChTypeToDecimalTextW(toInt(raw), 3, out);
}

void KxChTypeUV_INTENSITY::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 3, out);
}

double KxChTypeUV_INTENSITY::toDisplayDouble(uint16_t raw) const {
  // 12.345 becomes 12.34 and 1234.5 becomes 1234. Values of 10 or less stay unchanged.
  return chtype::RoundForDisplay(toDouble(raw), 3, 1);
}

std::u16string KxChTypeUV_INTENSITY::unitText() const { return u"W/cm2"; }

// UV_INTENSITY_CUMULATIVE -----------------------------------------------

std::vector<uint8_t> KxChTypeUV_INTENSITY_CUMULATIVE::specialBytes() const { return {}; }

// As with the cumulative illuminance type, every word is a reading.
bool KxChTypeUV_INTENSITY_CUMULATIVE::isError(uint16_t) const { return false; }

uint16_t KxChTypeUV_INTENSITY_CUMULATIVE::maxRaw() const { return 0xEEED; }

double KxChTypeUV_INTENSITY_CUMULATIVE::toDouble(uint16_t raw) const {
  return toInt(raw) / 1000000.0;
}

uint16_t KxChTypeUV_INTENSITY_CUMULATIVE::fromDouble(double value) const {
  // 0.5 gives 500000, which fromInt halves seven times to 3906 at exponent 7. That word reads back
  // as 499968.
  return fromInt(ScaledFromDouble(value, 1000000));
}

void KxChTypeUV_INTENSITY_CUMULATIVE::toText(uint16_t raw, bool withUnit,
                                             std::u16string& out) const {
  ShapedText(raw, withUnit, kUvCumulativeShapes, kUvUnchanged, out);
}

void KxChTypeUV_INTENSITY_CUMULATIVE::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // Six decimals, matching the millionths scale.
  KxChTypeToDecimalTextW(toInt(raw), 6, out);
}

void KxChTypeUV_INTENSITY_CUMULATIVE::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 6, out);
}

double KxChTypeUV_INTENSITY_CUMULATIVE::toDisplayDouble(uint16_t raw) const {
  // With top 7 and bottom 1, values above 10 keep about four significant digits.
  return chtype::RoundForDisplay(toDouble(raw), 7, 1);
}

std::u16string KxChTypeUV_INTENSITY_CUMULATIVE::unitText() const { return u"W/cm2h"; }

}  // namespace detail
}  // namespace korvex
