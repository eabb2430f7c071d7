/*
 * Builds the JSON pieces shared by replies. ScaleText produces the scale string a
 * ChartRawdataFormatter takes, and ScaleExprJson produces the matching object. FormattedValueJson
 * turns the formatter's text into null, a string or a number. Time64Json keeps large times exact
 * by sending them as strings.
 */
#include "LdxComApi/apiLatest/channel_json.h"

#include <charconv>
#include <cmath>

namespace comapi {

std::string ScaleText(const std::string& slope, const std::string& intercept, int32_t digits,
                      const std::string& unit) {
  // An empty slope means the channel has no scale; ScaleExprJson answers null for the same case.
  if (slope.empty()) return {};
  return slope + "\n" + intercept + "\n" + std::to_string(digits) + "\n" + unit;
}

picojson::value ScaleExprJson(const std::string& slope, const std::string& intercept,
                              int32_t digits, const std::string& unit) {
  if (slope.empty()) return picojson::value();
  picojson::object expr;
  expr["slope"] = picojson::value(slope);
  expr["intercept"] = picojson::value(intercept);
  expr["digits"] = picojson::value(static_cast<double>(digits));
  expr["unit"] = picojson::value(unit);
  return picojson::value(std::move(expr));
}

picojson::value FormattedValueJson(const ChartRawdataFormatter& formatter, uint32_t raw) {
  std::string text;
  formatter.format(raw, text);
  if (text == "null") return picojson::value();
  // Every leading and trailing quote is stripped: "\"12.5 C\"" gives 12.5 C, and a text of only
  // quotes gives an empty string.
  if (!text.empty() && text.front() == '"') {
    const size_t begin = text.find_first_not_of('"');
    if (begin == std::string::npos) return picojson::value(std::string());
    const size_t end = text.find_last_not_of('"');
    return picojson::value(text.substr(begin, end - begin + 1));
  }
  // from_chars reads the longest numeric prefix and, unlike strtod, never
  // depends on the process locale.
  const char* begin = text.data();
  // from_chars does not accept a leading '+', so it is skipped first.
  if (!text.empty() && text.front() == '+') ++begin;
  double number = 0.0;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
  // "12.5abc" reads as 12.5; "abc", infinity or NaN give 0.
  if (error != std::errc() || !std::isfinite(number)) number = 0.0;
  return picojson::value(number);
}

picojson::value Time64Json(int64_t value) {
  // Integers up to 2^52 in magnitude convert to double exactly; larger ones are sent as decimal
  // text.
  constexpr int64_t kExact = int64_t{1} << 52;
  if (value >= -kExact && value <= kExact) return picojson::value(static_cast<double>(value));
  return picojson::value(std::to_string(value));
}

}  // namespace comapi
