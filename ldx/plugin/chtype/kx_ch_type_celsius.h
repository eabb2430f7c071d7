// The channel types whose raw word is an offset signed number or a plain
// unsigned number with a fixed decimal point: temperature, humidity and
// atmospheric pressure. KxChTypeCELSIUS is told in full; the others differ
// from it only where their class overrides it.
//
// KxChTypeCELSIUS (codes 13, 269): the raw word read as a signed 16-bit
// number r; the scaled integer is r - 1000 in tenths of a degree, so raw 1000
// is 0.0 degC. Error marker 0xEEEE (bytes EE EE). Valid readings from raw
// 63806 (0xF93E, -273.0 degC) to 31000 (3000.0 degC). fromDouble is
// floor(x * 10 + 0.1) + 1000: the 0.1 absorbs representation error so 25.3
// gives 1253. stepUp/stepDown compare scaled integers and hold at the ends.
//
// Instances: kKxChTypeCELSIUS and one per derived type, below. See
// kx_ch_type_base.h for the contract of every operation; thread-safe.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {

class KxChTypeCELSIUS : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  constexpr KxChTypeCELSIUS() = default;

  std::vector<uint8_t> specialBytes() const override;
  int rawSize() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  uint16_t stepUp(uint16_t raw) const override;
  uint16_t stepDown(uint16_t raw) const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

// Code 14. The same raw word as CELSIUS, presented in tenths of a degree
// Fahrenheit: toInt = floor((r - 1000) * 1.8) + 320 rounds down and fromInt =
// ceil((v * 5 - 1600) / 9.0) + 1000 rounds up, so every valid raw word
// survives toInt then fromInt. Steps hold at CELSIUS's raw limits.
class KxChTypeFAHRENHEIT : public KxChTypeCELSIUS {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeCELSIUS);

  constexpr KxChTypeFAHRENHEIT() = default;

  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  std::u16string unitText() const override;
};

// Codes 208, 464. Tenths of a percent, read in whole percent: toDouble is the
// scaled integer divided by 10 truncating toward zero, the decimal texts
// print floor(scaled / 10.0) (so -0.5 % reads 0.0 but prints -1), toText
// prints the decimal text. Steps move by 10 raw (one percent) within the
// signed 16-bit range, ignoring minRaw/maxRaw.
class KxChTypeHUMIDITY : public KxChTypeCELSIUS {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeCELSIUS);

  constexpr KxChTypeHUMIDITY() = default;

  uint16_t stepUp(uint16_t raw) const override;
  uint16_t stepDown(uint16_t raw) const override;
  double toDouble(uint16_t raw) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

// Codes 209, 465. Humidity in tenths of a percent, read like CELSIUS.
class KxChTypeHUMIDITY_H : public KxChTypeCELSIUS {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeCELSIUS);

  constexpr KxChTypeHUMIDITY_H() = default;

  std::u16string unitText() const override;
};

// Code 65. The raw word unsigned, in tenths of a hectopascal; valid up to
// 61165 (0xEEED), just below the error marker.
class KxChTypeATMOSPHERIC_PRESSURE : public KxChTypeCELSIUS {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeCELSIUS);

  constexpr KxChTypeATMOSPHERIC_PRESSURE() = default;

  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  std::u16string unitText() const override;
};

// Code 67. Hundredths of a hectopascal offset by 50000: the scaled integer is
// the unsigned raw word + 50000 (raw 0 is 500.00 hPa), fromInt(v) is
// v - 50000 modulo 65536. Valid up to 61152 (1111.52 hPa); 2 decimals.
class KxChTypeATMOSPHERIC_PRESSURE_H : public KxChTypeCELSIUS {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeCELSIUS);

  constexpr KxChTypeATMOSPHERIC_PRESSURE_H() = default;

  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

inline constexpr KxChTypeCELSIUS kKxChTypeCELSIUS{};
inline constexpr KxChTypeFAHRENHEIT kKxChTypeFAHRENHEIT{};
inline constexpr KxChTypeHUMIDITY kKxChTypeHUMIDITY{};
inline constexpr KxChTypeHUMIDITY_H kKxChTypeHUMIDITY_H{};
inline constexpr KxChTypeATMOSPHERIC_PRESSURE kKxChTypeATMOSPHERIC_PRESSURE{};
inline constexpr KxChTypeATMOSPHERIC_PRESSURE_H kKxChTypeATMOSPHERIC_PRESSURE_H{};

}  // namespace detail
}  // namespace korvex
