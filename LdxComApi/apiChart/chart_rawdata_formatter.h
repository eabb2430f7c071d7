// The text of one raw channel word in a JSON reply, in one of the five
// value formats of the data APIs:
//   1 "rawdata"                  the word as an unsigned decimal
//   2 "value"                    the channel type's value, or the value
//                                scaled by the channel's scale expression
//   3 "value_string"             as 2, quoted
//   4 "measurement_value"        the channel type's value
//   5 "measurement_value_string" as 4, quoted
// Error markers give the bare text null in every format but 1.
//
// A scale expression is "<slope>\n<intercept>\n<significant digits>\n
// <unit>[\n]". A formatter is built once per channel and is then const and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::detail {
class KxChTypeBase;
}

namespace comapi {

namespace ldxdb {
// ldx::Database::ChartValueFormat.
enum ChartValueFormat : int32_t {
  kRawData = 1,
  kValue = 2,
  kValueString = 3,
  kMeasurementValue = 4,
  kMeasurementValueString = 5,
};
}  // namespace ldxdb

// Rounding to N significant digits by cutting, as the device software
// shows values. N is clamped to 0..17, all a double carries.
class SignificantDigits {
 public:
  SignificantDigits(double value = 0.0, int32_t digits = 5, bool trim = true)
      : value(value), digits(digits), trim(trim) {}

  // Cuts `value` to the digits and fills `text`.
  void round();
  // The text of `v` cut to N digits, trailing zeros kept.
  static std::string format(int32_t digits, double v);

  double value;
  int32_t digits;
  std::string text;
  bool trim;
};

struct ChartScaleExpr {
  ChartScaleExpr();
  // Throws 202810 (fewer than 4 pieces), 202811 (slope), 202812
  // (intercept), 202813 (significant digits not digits).
  static ChartScaleExpr parse(const std::string& text);

  int32_t significantDigits = 9;
  SignificantDigits slope{1.0};
  SignificantDigits intercept{0.0};
  std::string unit;
};

// "C", "%", "lx", ... by channel type code; "" for the others.
std::string ChartUnitTextByType(int32_t code);

class ChartRawdataFormatter {
 public:
  // Throws 202801 for a format outside 1..5 and the scale expression's
  // codes.
  ChartRawdataFormatter(int32_t code, int32_t format, const std::string& scale_text);

  // Replaces `out` with the text of `raw`.
  void format(uint32_t raw, std::string& out) const {
    out.clear();
    (this->*append_)(raw, out);
  }
  // Adds the text of `raw` to the end of `out`: a reply's values are
  // written straight into its text.
  void append(uint32_t raw, std::string& out) const { (this->*append_)(raw, out); }
  const std::string& unit() const { return unit_; }
  bool isString() const { return is_string_; }

 private:
  using AppendFunction = void (ChartRawdataFormatter::*)(uint32_t, std::string&) const;

  void rawText(uint32_t raw, std::string& out) const;
  void typeValue(uint32_t raw, std::string& out) const;
  void quotedTypeValue(uint32_t raw, std::string& out) const;
  void scaledValue(uint32_t raw, std::string& out) const;
  void quotedScaledValue(uint32_t raw, std::string& out) const;
  bool isError(uint32_t raw) const;

  int32_t code_;
  const korvex::detail::KxChTypeBase* type_;
  bool wide_;  // a 4-byte type
  bool is_string_;
  AppendFunction append_;
  ChartScaleExpr scale_;
  std::string unit_;
};

}  // namespace comapi
