// The channel value type: how the raw word a device reports for one channel
// reads as a number and a text, and how a number turns back into a raw word.
//
// Each channel carries a type code; KxChTypeByCode (kx_ch_type_by_code.h)
// maps it to one of the types derived from KxChTypeBase. A type has no data:
// each concrete type exists as exactly one constant instance, initialised at
// compile time, never constructed or destroyed at run time. Callers get a
// pointer to it, never own it, and may keep it as long as the library is
// loaded.
//
// Raw values are unsigned words as the device stores them: 16 bits for every
// type but KxChTypePULSE_PipitE_CUMULATIVE, whose raw value is 32 bits. Held
// as bytes they are little-endian. A "scaled integer" is the reading as a
// signed 32-bit integer in the type's smallest unit (tenths of a degree, ...).
//
// Every operation but isUsable, specialBytes, rawSize and unitText has a
// 16-bit and a 32-bit form. Where the raw value is an argument the two forms
// are overloads on uint16_t / uint32_t (so pass a value of the intended
// width: a plain int literal is ambiguous). Where only the result differs,
// the 32-bit form has the suffix 32 (maxRaw32, minRaw32, fromInt32,
// fromDouble32). Unless a type says otherwise, a 32-bit form keeps the low
// 16 bits of its argument, runs the 16-bit form and zero-extends a raw
// result; the 32-bit toText always forwards so, and the 32-bit
// toDisplayDouble is always the unrounded 32-bit toDouble.
//
// No operation checks its argument against minRaw/maxRaw: values outside the
// range wrap into the raw width. The 32-bit type refuses every 16-bit
// operation with korvex::detail::SeriousError.
//
// Thread-safety: the instances are immutable; every operation may be called
// from any thread without locking. Only the text operations and specialBytes
// allocate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {
namespace detail {

class KxChTypeBase {
 public:
  KxChTypeBase(const KxChTypeBase&) = delete;
  KxChTypeBase& operator=(const KxChTypeBase&) = delete;

  // True for every type, the unknown type included.
  virtual bool isUsable() const;
  // The little-endian bytes of the raw word that marks a missing value;
  // empty when the type has none.
  virtual std::vector<uint8_t> specialBytes() const = 0;
  // Bytes per raw value: 2, 4 for the 32-bit type, 0 for the unknown type
  // (callers sizing recorded-data records treat 0 as an unusable channel).
  virtual int rawSize() const = 0;

  // True when `raw` is an error marker rather than a reading.
  virtual bool isError(uint16_t raw) const = 0;
  virtual bool isError(uint32_t raw) const;

  // The raw words of the largest and smallest valid readings.
  virtual uint16_t maxRaw() const = 0;
  virtual uint32_t maxRaw32() const;
  virtual uint16_t minRaw() const = 0;
  virtual uint32_t minRaw32() const;

  // The raw word of the next larger (smaller) representable reading, held at
  // the end of the range; each type says what "held" means for it.
  virtual uint16_t stepUp(uint16_t raw) const = 0;
  virtual uint32_t stepUp(uint32_t raw) const;
  virtual uint16_t stepDown(uint16_t raw) const = 0;
  virtual uint32_t stepDown(uint32_t raw) const;

  // The scaled integer of `raw`, and the raw word of a scaled integer.
  virtual int toInt(uint16_t raw) const = 0;
  virtual int toInt(uint32_t raw) const;
  virtual uint16_t fromInt(int value) const = 0;
  virtual uint32_t fromInt32(int value) const;

  // The reading in the type's unit, and the raw word of a reading.
  virtual double toDouble(uint16_t raw) const = 0;
  virtual double toDouble(uint32_t raw) const;
  virtual uint16_t fromDouble(double value) const = 0;
  virtual uint32_t fromDouble32(double value) const;

  // Replaces `out` with the display text of `raw`: "----" for an error
  // marker (never followed by a unit), else the reading, followed with
  // `withUnit` by " " and the unit in the types that print one.
  virtual void toText(uint16_t raw, bool withUnit, std::u16string& out) const = 0;
  virtual void toText(uint32_t raw, bool withUnit, std::u16string& out) const;

  // Replaces `out` with the plain decimal text of the reading: no unit, no
  // error test (an error marker prints as the number it encodes).
  virtual void toDecimalTextW(uint16_t raw, std::u16string& out) const = 0;
  virtual void toDecimalText(uint16_t raw, std::string& out) const = 0;
  virtual void toDecimalTextW(uint32_t raw, std::u16string& out) const;
  virtual void toDecimalText(uint32_t raw, std::string& out) const;

  // The reading rounded for display; unless a type rounds, toDouble.
  virtual double toDisplayDouble(uint16_t raw) const;
  virtual double toDisplayDouble(uint32_t raw) const;

  // The unit, possibly empty.
  virtual std::u16string unitText() const = 0;

 protected:
  constexpr KxChTypeBase() = default;
  // Never deleted through the base: the instances are static constants.
  ~KxChTypeBase() = default;
};

}  // namespace detail
}  // namespace korvex

// Keeps the other width of each overloaded operation of `Base` visible in a
// derived type that overrides one width, so that calling a concrete type
// directly picks the same overload as calling it through KxChTypeBase.
#define KORVEX_CH_TYPE_KEEP_BOTH_WIDTHS(Base) \
  using Base::isError;                        \
  using Base::stepUp;                         \
  using Base::stepDown;                       \
  using Base::toInt;                          \
  using Base::toDouble;                       \
  using Base::toText;                         \
  using Base::toDecimalTextW;                 \
  using Base::toDecimalText;                  \
  using Base::toDisplayDouble
