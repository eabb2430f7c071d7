// The counter-like channel types: a raw word that is a plain number (or a
// sign-magnitude one), with no offset and no fixed decimal point.
//
// KxChTypePrimitiveUINT16 (abstract) holds the step rule of its 16-bit
// members: stepUp gives raw + 1 while raw < maxRaw and stepDown raw - 1
// while raw > minRaw, comparing raw words as unsigned numbers (not readings).
// Every member: rawSize 2, toDouble/fromDouble in the member's unit with
// fromDouble(x) = fromInt(floor(x * k + 0.1)), texts "%d" of the scaled
// integer unless told otherwise, "----" for an error marker.
//
// KxChTypePrimitiveUINT32 (abstract) is the base of the only type with a
// 32-bit raw value; it refuses every 16-bit operation (and so both toText
// forms and the 16-bit toDisplayDouble) with korvex::detail::SeriousError.
//
// See kx_ch_type_base.h for the contract of every operation; thread-safe.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {

class KxChTypePrimitiveUINT16 : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  int rawSize() const override;
  uint16_t stepUp(uint16_t raw) const override;
  uint16_t stepDown(uint16_t raw) const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;

 protected:
  constexpr KxChTypePrimitiveUINT16() = default;
  ~KxChTypePrimitiveUINT16() = default;
};

// Code 352. Pulse count 0..16383 (0x3FFF); bit 15 marks an error (marker
// bytes EE EE).
class KxChTypePULSE_Plover : public KxChTypePrimitiveUINT16 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypePrimitiveUINT16);

  constexpr KxChTypePULSE_Plover() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  std::u16string unitText() const override;
};

// Code 384. Sign-magnitude millivolts: bit 15 marks an error, bit 14 is the
// sign, bits 0-13 the magnitude (negative zero reads 0). The reading is in
// volts (3 decimals in the decimal texts) while toText prints millivolts
// ("-100 mV"). minRaw 0x7FFF (-16383 mV) lies above maxRaw 0x3FFF in raw
// order, so the raw-order steps move only words below 0x3FFF upward and no
// valid word downward.
class KxChTypeVOLTAGE_Plover : public KxChTypePrimitiveUINT16 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypePrimitiveUINT16);

  constexpr KxChTypeVOLTAGE_Plover() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  int toInt(uint16_t raw) const override;
  uint16_t fromInt(int value) const override;
  double toDouble(uint16_t raw) const override;
  uint16_t fromDouble(double value) const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  void toDecimalTextW(uint16_t raw, std::u16string& out) const override;
  void toDecimalText(uint16_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

// Codes 77, 78. Pulse count 0..61439 (0xEFFF); 0xF000 and above are error
// markers (marker bytes 02 F0).
class KxChTypePULSE_PipitE : public KxChTypePrimitiveUINT16 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypePrimitiveUINT16);

  constexpr KxChTypePULSE_PipitE() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  std::u16string unitText() const override;
};

// Codes 1001-1003. A unitless count 0..61439; 0xF000 and above are error
// markers (marker bytes FF FF). toText never appends anything, not even with
// withUnit.
class KxChTypeSkua_UINT16 : public KxChTypePrimitiveUINT16 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypePrimitiveUINT16);

  constexpr KxChTypeSkua_UINT16() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint16_t raw) const override;
  uint16_t maxRaw() const override;
  uint16_t minRaw() const override;
  void toText(uint16_t raw, bool withUnit, std::u16string& out) const override;
  std::u16string unitText() const override;
};

class KxChTypePrimitiveUINT32 : public KxChTypeBase {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypeBase);

  int rawSize() const override;
  // Each throws korvex::detail::SeriousError: a 32-bit raw value cannot be
  // read through a 16-bit word.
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

 protected:
  constexpr KxChTypePrimitiveUINT32() = default;
  ~KxChTypePrimitiveUINT32() = default;
};

// Codes 333, 334, 589, 590. A 32-bit pulse counter with no error marker.
// Its scaled integer is the 32 raw bits as a signed integer, so counts of
// 2^31 and above read negative. Steps hold at 0 and 0xFFFFFFFF. The 32-bit
// forms work; the 16-bit ones and both toText forms throw (see above).
class KxChTypePULSE_PipitE_CUMULATIVE : public KxChTypePrimitiveUINT32 {
 public:
  KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(KxChTypePrimitiveUINT32);

  constexpr KxChTypePULSE_PipitE_CUMULATIVE() = default;

  std::vector<uint8_t> specialBytes() const override;
  bool isError(uint32_t raw) const override;
  uint32_t maxRaw32() const override;
  uint32_t minRaw32() const override;
  uint32_t stepUp(uint32_t raw) const override;
  uint32_t stepDown(uint32_t raw) const override;
  int toInt(uint32_t raw) const override;
  uint32_t fromInt32(int value) const override;
  double toDouble(uint32_t raw) const override;
  uint32_t fromDouble32(double value) const override;
  void toDecimalTextW(uint32_t raw, std::u16string& out) const override;
  void toDecimalText(uint32_t raw, std::string& out) const override;
  std::u16string unitText() const override;
};

inline constexpr KxChTypePULSE_Plover kKxChTypePULSE_Plover{};
inline constexpr KxChTypeVOLTAGE_Plover kKxChTypeVOLTAGE_Plover{};
inline constexpr KxChTypePULSE_PipitE kKxChTypePULSE_PipitE{};
inline constexpr KxChTypeSkua_UINT16 kKxChTypeSkua_UINT16{};
inline constexpr KxChTypePULSE_PipitE_CUMULATIVE kKxChTypePULSE_PipitE_CUMULATIVE{};

}  // namespace detail
}  // namespace korvex
