/*
 * Out-of-line shared helpers: the throw behind every refused operation, the guarded double-to-int
 * conversion used by the encoders and by RoundForDisplay, digit shaping for the mantissa-exponent
 * texts, and display rounding.
 */
#include "ldx/plugin/chtype/kx_ch_type_internal.h"

#include <limits>

#include "ldx/plugin/base/errors.h"

namespace korvex {
namespace detail {
namespace chtype {

void RaiseSeriousError(int line, const char* message) {
  throw SeriousError(kSourceName, line, message);
}

int32_t DoubleToInt(double value) {
  // Every double in (-2^31 - 1, 2^31) truncates to a 32-bit integer; the
  // bounds are exact doubles.
  constexpr double kLimit = 2147483648.0;
  // Written as a negated test so that NaN, for which both comparisons are false, takes the
  // INT32_MIN path.
  if (!(value > -kLimit - 1.0 && value < kLimit)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::string ApplyShape(std::string_view digits, const DigitShape& shape) {
  std::string text = shape.lead;
  // A point goes in only with digits on both sides: "123" with point_after 1 gives "1.23", while
  // "12" with point_after 2 stays "12".
  if (shape.point_after > 0 && static_cast<size_t>(shape.point_after) < digits.size()) {
    text.append(digits.substr(0, static_cast<size_t>(shape.point_after)));
    text += '.';
    text.append(digits.substr(static_cast<size_t>(shape.point_after)));
  } else {
    text.append(digits);
  }
  // The cut truncates without rounding: "12.345" with keep 5 becomes "12.34".
  if (shape.keep > 0 && text.size() > static_cast<size_t>(shape.keep)) {
    text.resize(static_cast<size_t>(shape.keep));
  }
  return text;
}

double RoundForDisplay(double value, int top, int bottom) {
  constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  for (int k = top; k >= bottom; --k) {
    // NaN and values of 10^k or less move on to the next k, so exactly 10^k falls to the lower k.
    if (!(value > kPow10[k])) continue;
    if (k >= 3) {
      const double step = kPow10[k - 3];
      return DoubleToInt(value / step + 0.1) * step;
    }
    // Below 10^3 the step is a fraction, so the value is multiplied by the step's inverse instead.
    // For k = 1, 45.678 * 100 + 0.1 truncates to 4567, giving 45.67.
    const double inverse = kPow10[3 - k];
    return DoubleToInt(value * inverse + 0.1) / inverse;
  }
  return value;
}

}  // namespace chtype
}  // namespace detail
}  // namespace korvex
