// The scale expression of a channel: slope, intercept, significant digits
// and unit, as a monitoring-data document posts them. ScaleDecimal keeps a
// number to a fixed count of significant digits (cut off, not rounded) with
// its scientific and fixed texts.
#pragma once

#include <cstdint>
#include <string>

namespace Vorlix {

struct ScaleDecimal {
  double value = 0;
  int32_t digits = 5;
  std::u16string scientific;
  std::u16string fixed;
  int32_t trimZeros = 1;

  // Cuts value to `digits` significant digits and rebuilds both texts.
  void normalize();
};

struct ScaleExpr {
  static ScaleDecimal One() {
    ScaleDecimal d;
    d.value = 1.0;
    return d;
  }

  int32_t reserved = 0;
  int32_t sigDigits = 9;
  ScaleDecimal slope = One();
  ScaleDecimal intercept;
  std::u16string unit;
};

}  // namespace Vorlix
