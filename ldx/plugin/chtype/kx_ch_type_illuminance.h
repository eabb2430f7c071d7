// The channel types whose raw word packs an unsigned mantissa and exponent,
// so one 16-bit word covers readings over several decades: illuminance and
// ultraviolet intensity, each as an instant and a cumulative reading.
//
// Raw word layout (the base class KxChTypeILLUMINANCE holds the encoding):
//   bits 12-15  exponent e, 0..15
//   bits  0-11  mantissa m, 0..4095
// The scaled integer is m << e; minRaw is 0; rawSize 2.
// fromInt(v): v (0 when negative) is shifted right, dropping low bits, until
// it fits the mantissa; each shift adds 1 to the exponent. Values beyond the
// largest word (4095 << 15) give 0xFFFF, the largest word.
// stepUp/stepDown move by one mantissa unit; stepUp from mantissa 0xFFF
// goes to the next exponent's 0x800, stepDown from 0x800 (exponent above 0)
// to the previous exponent's 0xFFF. They hold at 0xFFFF and 0 and do not
// look at maxRaw, so they can pass it and can land on the error marker.
//
// Texts keep about four significant digits and change the unit prefix with
// the magnitude ("12.34 klx"); toDisplayDouble rounds the same way; the
// decimal texts are plain fixed-point. Units and scales per member below.
// See kx_ch_type_base.h for the contract of every operation; thread-safe.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {
namespace chtype {
struct DigitShape;
}  // namespace chtype

// Code 73. Hundredths of a lux; error marker 0xEEEE (bytes EE EE); valid up
// to 0xDA4D (216023.04 lx); unit "lx", prefix "k" from 10 000 lx.
class KxChTypeILLUMINANCE : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  constexpr KxChTypeILLUMINANCE() = default;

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
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;

 protected:
  // The text of `raw` shaped by `shapes[digit count - 1]` (counts 1 to 8;
  // other counts by `other`), with " ", the shape's prefix and the unit
  // when `withUnit`; "----" for an error marker.
  void ShapedText(uint16_t raw, bool withUnit, const chtype::DigitShape (&shapes)[8],
                  const chtype::DigitShape& other, std::u16string& out) const;
};

// Code 329. Whole lux-hours; no error marker; valid up to 0xFABE
// (90 112 000 lxh); unit "lxh", prefixes "k" and "M".
class KxChTypeILLUMINANCE_CUMULATIVE : public KxChTypeILLUMINANCE {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeILLUMINANCE);

  constexpr KxChTypeILLUMINANCE_CUMULATIVE() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;
};

// Code 85. Scaled in microwatts per cm2, read (toDouble) in milliwatts per
// cm2; error marker 0xEEEE; valid up to 0x99E7; unit "W/cm2" with prefix
// "m" below one watt.
class KxChTypeUV_INTENSITY : public KxChTypeILLUMINANCE {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeILLUMINANCE);

  constexpr KxChTypeUV_INTENSITY() = default;

  uint16_t maxRaw() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;
};

// Code 341. Scaled in microwatt-hours per cm2, read in watt-hours per cm2;
// no error marker; valid up to 0xEEED; unit "W/cm2h" with prefix "m" below
// ten watt-hours.
class KxChTypeUV_INTENSITY_CUMULATIVE : public KxChTypeILLUMINANCE {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeILLUMINANCE);

  constexpr KxChTypeUV_INTENSITY_CUMULATIVE() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  double toDisplayDouble(uint16_t raw) const override;
  std::u16string unitText() const override;
};

inline constexpr KxChTypeILLUMINANCE kKxChTypeILLUMINANCE{};
inline constexpr KxChTypeILLUMINANCE_CUMULATIVE kKxChTypeILLUMINANCE_CUMULATIVE{};
inline constexpr KxChTypeUV_INTENSITY kKxChTypeUV_INTENSITY{};
inline constexpr KxChTypeUV_INTENSITY_CUMULATIVE kKxChTypeUV_INTENSITY_CUMULATIVE{};

}  // namespace detail
}  // namespace korvex
