/*
 * Implements ScaleDecimal::normalize, which cuts a double down to its significant digits and then
 * rebuilds the scientific and fixed texts from that cut value.
 */
#include "LdxKestrel/moni/scale_expr.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Vorlix {
namespace {

// Widens byte by byte, which keeps only ASCII text as it is, such as the output of snprintf.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

void ScaleDecimal::normalize() {
  // "+d.ddddde+x": one digit more than kept, then the last is dropped, so
  // the kept digits are cut off rather than rounded.
  char text[512];
  // With digits 5 and value 1.234567, "%+.5e" gives "+1.23457e+00"; dropping the last digit leaves
  // "+1.2345", so the value becomes 1.2345 and not 1.2346.
  std::snprintf(text, sizeof text, "%+.*e", static_cast<int>(digits), value);
  std::string all(text);
  const size_t e = all.find('e');
  std::string mantissa = all.substr(0, e);
  const std::string exponentText = all.substr(e + 1);
  const int exponent = std::atoi(exponentText.c_str());
  mantissa.pop_back();
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  const std::string sci = mantissa + "e" + exponentText;
  scientific = Widen(sci);
  value = std::strtod(sci.c_str(), nullptr);

  // n is the count of decimals that keeps `digits` significant digits: 5 digits with exponent 0
  // give 4, and an exponent of 4 or more gives n <= 0 and a whole-number text.
  const int n = static_cast<int>(digits) - 1 - exponent;
  std::string fixedText;
  if (n <= 0) {
    std::snprintf(text, sizeof text, "%.0f", value);
    fixedText = text;
  } else {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", n, value);
    fixedText = buffer;
    if (trimZeros != 0) {
      while (!fixedText.empty() && fixedText.back() == '0') fixedText.pop_back();
    }
    if (!fixedText.empty() && fixedText.back() == '.') fixedText.pop_back();
  }
  fixed = Widen(fixedText);
}

}  // namespace Vorlix
