// The channel types whose raw word packs a sign, an exponent and a 12-bit
// mantissa: voltage, current, carbon dioxide and sound level.
//
// Raw word layout (the abstract base KxChTypeFloatingPointNumberType0 holds
// the encoding):
//   bit  15     sign s
//   bits 12-14  exponent e, 0..7
//   bits  0-11  mantissa m
// The scaled integer is m << e for s = 0 and -((4096 - m) << e) for s = 1
// (the mantissa of a negative reading is a 12-bit two's complement; m = 0
// means -4096 << e). Words 0xF000..0xF00F are error markers; minRaw 0xF000
// (-524288) lies itself in that range, maxRaw 0x7FFF (+524160); rawSize 2.
// fromInt drops low bits (the magnitude truncates toward zero: -4097 gives
// the word of -4096) and gives 0xF000 when the exponent would pass 7.
// stepUp/stepDown go to the neighbouring representable reading, crossing
// zero and exponent boundaries; they hold at 0x7FFF and 0xF000.
//
// See kx_ch_type_base.h for the contract of every operation; thread-safe.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {

class KxChTypeFloatingPointNumberType0 : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  int rawSize() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  uint16_t stepUp(uint16_t raw) const override;
  uint16_t stepDown(uint16_t raw) const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;

 protected:
  constexpr KxChTypeFloatingPointNumberType0() = default;
  ~KxChTypeFloatingPointNumberType0() = default;
};

// Code 146. Tenths of a millivolt, read in millivolts; marker bytes 0F F0.
// toText keeps four significant digits and picks "mV" or "V" itself
// ("-0.5 mV", "1.234 V").
class KxChTypeVOLTAGE_100_MICRO_V : public KxChTypeFloatingPointNumberType0 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeFloatingPointNumberType0);

  constexpr KxChTypeVOLTAGE_100_MICRO_V() = default;

  std::vector<uint8_t> specialBytes() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;
};

// Code 129. Hundredths of a milliampere, read in milliamperes; marker bytes
// 0F F0. toText picks "mA" or "A" itself ("0.05 mA", "1.234 A").
class KxChTypeCURRENT_10_MICRO_A : public KxChTypeFloatingPointNumberType0 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeFloatingPointNumberType0);

  constexpr KxChTypeCURRENT_10_MICRO_A() = default;

  std::vector<uint8_t> specialBytes() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

// Code 66. Whole parts per million; marker bytes 00 F0.
class KxChTypeCO2 : public KxChTypeFloatingPointNumberType0 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeFloatingPointNumberType0);

  constexpr KxChTypeCO2() = default;

  std::vector<uint8_t> specialBytes() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

// Code 154. Tenths of a decibel; marker bytes 0F F0; one decimal.
class KxChTypeLX_100_MICRO_DB : public KxChTypeFloatingPointNumberType0 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeFloatingPointNumberType0);

  constexpr KxChTypeLX_100_MICRO_DB() = default;

  std::vector<uint8_t> specialBytes() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;
};

inline constexpr KxChTypeVOLTAGE_100_MICRO_V kKxChTypeVOLTAGE_100_MICRO_V{};
inline constexpr KxChTypeCURRENT_10_MICRO_A kKxChTypeCURRENT_10_MICRO_A{};
inline constexpr KxChTypeCO2 kKxChTypeCO2{};
inline constexpr KxChTypeLX_100_MICRO_DB kKxChTypeLX_100_MICRO_DB{};

}  // namespace detail
}  // namespace korvex
