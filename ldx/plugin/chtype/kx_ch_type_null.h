// The channel type of every unknown type code. It reads the raw word as a
// plain unsigned number without unit or error marker, so an unknown channel
// still shows what the device sent; its rawSize of 0 tells the recorded-data
// callers that the channel cannot be sized.
//
// toInt and toDouble give the unsigned raw word, fromInt cuts to 16 bits,
// fromDouble truncates toward zero (no floor, no 0.1). Steps wrap around the
// 16-bit range; limits 0..0xFFFF. toText is "%d" without error test and
// ignores withUnit. See kx_ch_type_base.h; thread-safe.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {

class KxChTypeNull : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  constexpr KxChTypeNull() = default;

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

inline constexpr KxChTypeNull kKxChTypeNull{};

}  // namespace detail
}  // namespace korvex
