/*
 * Turns raw channel words into JSON text in one of five value formats, and holds the digit
 * rounding and scale-expression parsing those formats use. The constructor picks one member
 * function for the format and stores it in append_, so later calls go straight to it. rawText
 * writes the word as an unsigned decimal. The type paths ask the channel type for its decimal
 * text, and the scaled paths apply slope and intercept, then cut to the expression's digits. Every
 * path but rawText writes null for the type's error marker, and a scale expression's unit replaces
 * the type's.
 */
#include "LdxComApi/apiChart/chart_rawdata_formatter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "ldx/core/exception.h"
#include "ldx/core/json_helpers.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/base/text_split.h"
#include "ldx/plugin/chtype/kx_ch_type_base.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"

namespace comapi {
namespace {

// Upper bound for significant digits: round clamps to it, and parse caps uploaded digit counts at
// it.
constexpr int32_t kMaxDigits = 17;

// printf into a string sized to fit.
template <class... Args>
std::string Print(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  // One byte more for the terminator snprintf writes; the resize then drops it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// Example: 12345.6 with 3 digits prints "+1.235e+04", cuts to "+1.23e+04", so value becomes 12300;
// decimals is 3-1-4 = -2, so text is "12300".
void SignificantDigits::round() {
  const int n = std::clamp(digits, 0, kMaxDigits);
  const std::string exponent_form = Print("%+.*e", n, value);
  const size_t e = exponent_form.find('e');
  std::string mantissa = exponent_form.substr(0, e);
  const std::string exponent = e == std::string::npos ? "0" : exponent_form.substr(e + 1);
  const int exp = std::atoi(exponent.c_str());
  // One digit more was printed and rounded; cutting it keeps N digits.
  if (!mantissa.empty()) mantissa.pop_back();
  // With 1 digit, "+3.1e+00" cuts to "+3.", so the bare point goes too.
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  value = std::strtod((mantissa + "e" + exponent).c_str(), nullptr);
  const int decimals = n - 1 - exp;
  // All N digits sit left of the point, so no decimals are printed.
  if (decimals <= 0) {
    text = Print("%.0f", value);
    return;
  }
  text = Print("%.*f", decimals, value);
  // Example: "2.50" becomes "2.5" and "3.00" becomes "3".
  if (trim) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
}

// The text is that of the last, untrimmed pass over the value the trimmed pass already cut.
// Example: 2.5 with 3 digits gives "2.50".
std::string SignificantDigits::format(int32_t digits, double v) {
  SignificantDigits holder(0.0, 5, true);
  holder.digits = digits;
  holder.round();
  holder.value = v;
  holder.round();
  holder.trim = false;
  holder.round();
  return holder.text;
}

// The statics are built once, so each formatter copies them instead of printing again.
ChartScaleExpr::ChartScaleExpr() {
  // Every formatter starts from these: rounded once.
  static const SignificantDigits kSlope = [] {
    SignificantDigits one(1.0);
    one.round();
    return one;
  }();
  static const SignificantDigits kIntercept = [] {
    SignificantDigits zero(0.0);
    zero.round();
    return zero;
  }();
  slope = kSlope;
  intercept = kIntercept;
}

// Example: "2\n-1.5\n3\nmV" gives slope 2, intercept -1.5, 3 digits and unit "mV"; pieces past the
// fourth are ignored.
ChartScaleExpr ChartScaleExpr::parse(const std::string& text) {
  ChartScaleExpr expr;
  const std::vector<std::string> pieces = korvex::Split(text.c_str(), '\n');
  if (pieces.size() < 4) throw ldx::Exception(202810, 0);
  if (!korvex::IsDecimalNumber(pieces[0])) throw ldx::Exception(202811, 0);
  if (!korvex::IsDecimalNumber(pieces[1])) throw ldx::Exception(202812, 0);
  if (!korvex::IsDigits(pieces[2].c_str())) throw ldx::Exception(202813, 0);
  expr.slope = SignificantDigits(std::strtod(pieces[0].c_str(), nullptr), 5, true);
  expr.slope.round();
  expr.intercept = SignificantDigits(std::strtod(pieces[1].c_str(), nullptr), 5, true);
  expr.intercept.round();
  // Devices upload the digits: more than a double carries are read as 17.
  int64_t digits = kMaxDigits;
  const auto [end, ec] =
      std::from_chars(pieces[2].data(), pieces[2].data() + pieces[2].size(), digits);
  (void)end;  // all digits, checked above
  // An out-of-range count such as "99999999999999999999" fails from_chars and gives 17, and "25"
  // is capped to 17.
  expr.significantDigits =
      ec == std::errc() ? static_cast<int32_t>(std::min<int64_t>(digits, kMaxDigits)) : kMaxDigits;
  expr.unit = pieces[3];
  return expr;
}

std::string ChartUnitTextByType(int32_t code) {
  switch (code) {
    case 13:
    case 269:
      return "C";
    case 208:
    case 209:
      return "%";
    case 73:
      return "lx";
    case 85:
      return "mW/cm2";
    case 129:
      return "mA";
    case 145:
    case 146:
      return "mV";
    case 66:
      return "ppm";
    case 154:
      return "dB";
    case 329:
      return "lxh";
    case 341:
      return "W/cm2h";
    case 77:
    case 78:
    case 333:
    case 334:
    case 589:
    case 590:
      return "pulse";
    default:
      return "";
  }
}

// wide_ reads type_, so type_ must stay declared before wide_ in the class.
ChartRawdataFormatter::ChartRawdataFormatter(int32_t code, int32_t format,
                                             const std::string& scale_text)
    : code_(code),
      type_(korvex::detail::KxChTypeByCode(code)),
      wide_(type_->rawSize() == 4),
      is_string_(format == ldxdb::kValueString || format == ldxdb::kMeasurementValueString),
      unit_(ChartUnitTextByType(code)) {
  // Formats 4 and 5 ignore scale_text; only 2 and 3 parse it.
  switch (format) {
    case ldxdb::kRawData:
      append_ = &ChartRawdataFormatter::rawText;
      break;
    case ldxdb::kValue:
    case ldxdb::kValueString:
      if (scale_text.empty()) {
        append_ = format == ldxdb::kValue ? &ChartRawdataFormatter::typeValue
                                          : &ChartRawdataFormatter::quotedTypeValue;
      } else {
        scale_ = ChartScaleExpr::parse(scale_text);
        unit_ = scale_.unit;
        append_ = format == ldxdb::kValue ? &ChartRawdataFormatter::scaledValue
                                          : &ChartRawdataFormatter::quotedScaledValue;
      }
      break;
    case ldxdb::kMeasurementValue:
      append_ = &ChartRawdataFormatter::typeValue;
      break;
    case ldxdb::kMeasurementValueString:
      append_ = &ChartRawdataFormatter::quotedTypeValue;
      break;
    default:
      throw ldx::Exception(202801, 0);
  }
}

bool ChartRawdataFormatter::isError(uint32_t raw) const {
  // A 2-byte type is checked on the word's low 16 bits.
  return wide_ ? type_->isError(raw) : type_->isError(static_cast<uint16_t>(raw));
}

void ChartRawdataFormatter::rawText(uint32_t raw, std::string& out) const {
  // digits10 of uint32_t is 9, so 10 chars fit "4294967295"; to_chars adds no terminator, and ptr
  // marks the end.
  char digits[std::numeric_limits<uint32_t>::digits10 + 1];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), raw).ptr);
}

void ChartRawdataFormatter::typeValue(uint32_t raw, std::string& out) const {
  if (isError(raw)) {
    out += "null";
    return;
  }
  // The types replace a text; a reading fits in the small-string buffer.
  std::string text;
  if (wide_) {
    type_->toDecimalText(raw, text);
  } else {
    type_->toDecimalText(static_cast<uint16_t>(raw), text);
  }
  out += text;
}

void ChartRawdataFormatter::quotedTypeValue(uint32_t raw, std::string& out) const {
  if (isError(raw)) {
    out += "null";
    return;
  }
  out += '"';
  typeValue(raw, out);
  out += '"';
}

void ChartRawdataFormatter::scaledValue(uint32_t raw, std::string& out) const {
  if (isError(raw)) {
    out += "null";
    return;
  }
  const double reading = wide_ ? type_->toDouble(raw) : type_->toDouble(static_cast<uint16_t>(raw));
  // Example: slope 2, intercept -1.5 and reading 10 give 18.5, which is "18.5" at 3 digits. Slope
  // and intercept were already cut to 5 digits by parse.
  out += SignificantDigits::format(scale_.significantDigits,
                                   scale_.slope.value * reading + scale_.intercept.value);
}

void ChartRawdataFormatter::quotedScaledValue(uint32_t raw, std::string& out) const {
  // The error marker stays the bare null, unquoted, as in typeValue's callers.
  if (isError(raw)) {
    out += "null";
    return;
  }
  out += '"';
  scaledValue(raw, out);
  out += '"';
}

}  // namespace comapi
