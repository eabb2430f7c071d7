#include "ldx/plugin/chtype/kx_ch_type_celsius.h"

#include <cmath>

#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"
#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {
namespace {

constexpr uint16_t kErrorWord = 0xEEEE;

// Two's complement read of the word: 0xF93E gives -1730, so CELSIUS's toInt gives -2730, which is
// -273.0 degC.
int Signed(uint16_t raw) { return static_cast<int16_t>(raw); }

// Offsets are added in unsigned arithmetic: the result is cut to 16 bits
// anyway, and any int must give a defined raw word.
uint16_t Wrap16(int value, uint32_t offset) {
  // Example: CELSIUS fromInt(-2730) is 0xFFFFF93E in 32 bits, cut to 0xF93E.
  return static_cast<uint16_t>(static_cast<uint32_t>(value) + offset);
}

// Adding 0.1 of a unit before floor lifts a product such as 252.999... to 253, while 25.25 * 10 +
// 0.1 = 252.6 still floors to 252 and -0.05 gives floor(-0.4) = -1.
int ScaledFromDouble(double value, double scale) {
  return chtype::DoubleToInt(std::floor(value * scale + 0.1));
}

}  // namespace

// CELSIUS ---------------------------------------------------------------

std::vector<uint8_t> KxChTypeCELSIUS::specialBytes() const {
  return chtype::LittleEndianBytes(kErrorWord);
}

int KxChTypeCELSIUS::rawSize() const { return 2; }

bool KxChTypeCELSIUS::isError(uint16_t raw) const { return raw == kErrorWord; }

uint16_t KxChTypeCELSIUS::maxRaw() const { return 31000; }

uint16_t KxChTypeCELSIUS::minRaw() const { return 63806; }

// Compared as readings, not raw words: below 0 degC the raw word is large.
uint16_t KxChTypeCELSIUS::stepUp(uint16_t raw) const {
  // FAHRENHEIT's toInt keeps the order of CELSIUS's, so it holds at the same raw words.
  return toInt(raw) < toInt(maxRaw()) ? static_cast<uint16_t>(raw + 1) : raw;
}

uint16_t KxChTypeCELSIUS::stepDown(uint16_t raw) const {
  // Raw 0 (-100.0 degC) steps down to 0xFFFF: the word wraps but the reading falls by one tenth.
  return toInt(raw) > toInt(minRaw()) ? static_cast<uint16_t>(raw - 1) : raw;
}

int KxChTypeCELSIUS::toInt(uint16_t raw) const { return Signed(raw) - 1000; }

uint16_t KxChTypeCELSIUS::fromInt(int value) const { return Wrap16(value, 1000); }

double KxChTypeCELSIUS::toDouble(uint16_t raw) const { return toInt(raw) / 10.0; }

uint16_t KxChTypeCELSIUS::fromDouble(double value) const {
  return fromInt(ScaledFromDouble(value, 10));
}

void KxChTypeCELSIUS::toText(uint16_t raw, bool withUnit, std::u16string& out) const {
  // The marker is tested on the raw word, before any derived toInt could turn it into a number.
  if (isError(raw)) {
    out = u"----";
    return;
  }
  // Virtual, so HUMIDITY prints whole percent and ATMOSPHERIC_PRESSURE_H two decimals through this
  // same body.
  toDecimalTextW(raw, out);
  if (withUnit) {
    out += u' ';
    out += unitText();
  }
}

void KxChTypeCELSIUS::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  KxChTypeToDecimalTextW(toInt(raw), 1, out);
}

void KxChTypeCELSIUS::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 1, out);
}

std::u16string KxChTypeCELSIUS::unitText() const { return u"\u00B0C"; }

// FAHRENHEIT ------------------------------------------------------------

int KxChTypeFAHRENHEIT::toInt(uint16_t raw) const {
  // Raw 1253 (25.3 degC): 253 * 1.8 = 455.4, floor 455, + 320 = 775, which is 77.5 degF.
  return static_cast<int>(std::floor((Signed(raw) - 1000) * 1.8)) + 320;
}

// 775 goes back as (3875 - 1600) / 9 = 252.8, ceil 253, raw 1253, the word it came from.
uint16_t KxChTypeFAHRENHEIT::fromInt(int value) const {
  // In 64 bits so that no int overflows; the result is cut to 16 bits.
  const double celsius_tenths = std::ceil((int64_t{value} * 5 - 1600) / 9.0);
  return Wrap16(chtype::DoubleToInt(celsius_tenths), 1000);
}

std::u16string KxChTypeFAHRENHEIT::unitText() const { return u"\u00B0F"; }

// HUMIDITY --------------------------------------------------------------

uint16_t KxChTypeHUMIDITY::stepUp(uint16_t raw) const {
  // 32750 steps to 32760, and 32760 is held because 32770 would pass the signed limit.
  return Signed(raw) + 10 < 32767 ? static_cast<uint16_t>(raw + 10) : raw;
}

uint16_t KxChTypeHUMIDITY::stepDown(uint16_t raw) const {
  return Signed(raw) - 10 > -32768 ? static_cast<uint16_t>(raw - 10) : raw;
}

// Integer division on purpose: the reading is in whole percent.
double KxChTypeHUMIDITY::toDouble(uint16_t raw) const { return static_cast<double>(toInt(raw) / 10); }

void KxChTypeHUMIDITY::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  // No decimals in the text: scaled 657 prints 65 and -15 prints -2.
  chtype::AssignInt(static_cast<int64_t>(std::floor(toInt(raw) / 10.0)), out);
}

void KxChTypeHUMIDITY::toDecimalText(uint16_t raw, std::string& out) const {
  chtype::AssignInt(static_cast<int64_t>(std::floor(toInt(raw) / 10.0)), out);
}

std::u16string KxChTypeHUMIDITY::unitText() const { return u"%"; }

// HUMIDITY_H ------------------------------------------------------------

std::u16string KxChTypeHUMIDITY_H::unitText() const { return u"%"; }

// ATMOSPHERIC_PRESSURE --------------------------------------------------

uint16_t KxChTypeATMOSPHERIC_PRESSURE::maxRaw() const { return 0xEEED; }

uint16_t KxChTypeATMOSPHERIC_PRESSURE::minRaw() const { return 0; }

int KxChTypeATMOSPHERIC_PRESSURE::toInt(uint16_t raw) const { return raw; }

// Only cut to 16 bits: 70000 gives 4464.
uint16_t KxChTypeATMOSPHERIC_PRESSURE::fromInt(int value) const { return Wrap16(value, 0); }

std::u16string KxChTypeATMOSPHERIC_PRESSURE::unitText() const { return u"hPa"; }

// ATMOSPHERIC_PRESSURE_H ------------------------------------------------

uint16_t KxChTypeATMOSPHERIC_PRESSURE_H::maxRaw() const { return 0xEEE0; }

uint16_t KxChTypeATMOSPHERIC_PRESSURE_H::minRaw() const { return 0; }

// Raw 51325 gives 101325, which is 1013.25 hPa; the sum is an int because it passes 16 bits.
int KxChTypeATMOSPHERIC_PRESSURE_H::toInt(uint16_t raw) const { return raw + 50000; }

// 15536 is -50000 modulo 65536.
uint16_t KxChTypeATMOSPHERIC_PRESSURE_H::fromInt(int value) const { return Wrap16(value, 15536); }

double KxChTypeATMOSPHERIC_PRESSURE_H::toDouble(uint16_t raw) const { return toInt(raw) / 100.0; }

uint16_t KxChTypeATMOSPHERIC_PRESSURE_H::fromDouble(double value) const {
  // 1013.25 scales to floor(101325.1) = 101325, raw 51325.
  return fromInt(ScaledFromDouble(value, 100));
}

void KxChTypeATMOSPHERIC_PRESSURE_H::toDecimalTextW(uint16_t raw, std::u16string& out) const {
  KxChTypeToDecimalTextW(toInt(raw), 2, out);
}

void KxChTypeATMOSPHERIC_PRESSURE_H::toDecimalText(uint16_t raw, std::string& out) const {
  KxChTypeToDecimalText(toInt(raw), 2, out);
}

std::u16string KxChTypeATMOSPHERIC_PRESSURE_H::unitText() const { return u"hPa"; }

}  // namespace detail
}  // namespace korvex
