// JSON forms shared by the latest-information and warning-history replies:
// a channel's scale expression, a raw word passed through the value
// formatter, and a 64-bit time. Pure functions; thread-safe.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>

#include "LdxComApi/apiChart/chart_rawdata_formatter.h"

namespace comapi {

// The scale text the value formatter takes: "" without a slope, else
// "<slope>\n<intercept>\n<digits>\n<unit>".
std::string ScaleText(const std::string& slope, const std::string& intercept, int32_t digits,
                      const std::string& unit);

// null without a slope, else {"digits":D,"intercept":"..","slope":"..","unit":".."}.
picojson::value ScaleExprJson(const std::string& slope, const std::string& intercept,
                              int32_t digits, const std::string& unit);

// The formatter's text of `raw` as JSON: "null" gives null, a quoted text a
// string (outer quotes dropped), anything else the number its longest
// numeric prefix reads as (0 when none).
picojson::value FormattedValueJson(const ChartRawdataFormatter& formatter, uint32_t raw);

// A number while a double holds it exactly (|v| <= 2^52), else the decimal
// digits as a string.
picojson::value Time64Json(int64_t value);

}  // namespace comapi
