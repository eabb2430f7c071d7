#include "ldx/plugin/base/date_time_formatter.h"

#include <locale.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "ldx/plugin/base/code_page.h"

namespace korvex {
namespace {

// The formatted text had to fit a buffer of 64 UTF-16 characters.
constexpr size_t kMaxTextLength = 63;

// The "C" locale's names are the English ones; using it explicitly keeps
// the process locale out of the result.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool UsesEnglishNames(int32_t kind, const std::u16string& format) {
  switch (kind) {
    case 1:
    case 2:
    case 3:
      return false;
    case 4:
    case 5:
    case 6:
      return true;
    default:
      return format.find(u"%b") != std::u16string::npos;
  }
}

// Replaces the name conversions of `format` by their Japanese texts for
// `tm`; everything else is left for strftime.
std::string WithJapaneseNames(const std::string& format, const struct tm& tm) {
  static const char* const kDayShort[] = {"日", "月", "火", "水", "木", "金", "土"};
  static const char* const kDayLong[] = {"日曜日", "月曜日", "火曜日", "水曜日",
                                         "木曜日", "金曜日", "土曜日"};
  const int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
  const int month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon + 1 : 1;
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char conv = format[++i];
    switch (conv) {
      case 'a':
        out += kDayShort[wday];
        break;
      case 'A':
        out += kDayLong[wday];
        break;
      case 'b':
      case 'h':
        out += std::to_string(month);
        break;
      case 'B':
        out += std::to_string(month) + "月";
        break;
      case 'p':
        out += tm.tm_hour < 12 ? "午前" : "午後";
        break;
      default:
        out += '%';
        out += conv;
        break;
    }
  }
  return out;
}

}  // namespace

DateTimeFormatter::DateTimeFormatter(int32_t kind, std::u16string format, bool withMilliseconds)
    : kind_(kind), format_(std::move(format)), withMilliseconds_(withMilliseconds) {}

std::u16string DateTimeFormatter::format(double seconds) const {
  // 2^63: the first value that no longer fits the whole seconds.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) return {};
  const double whole = std::trunc(seconds);
  int32_t milliseconds = 0;
  if (withMilliseconds_) {
    milliseconds = static_cast<int32_t>((seconds - whole) * 1000.0 + 0.01);
  }
  return formatTime(static_cast<int64_t>(whole), milliseconds);
}

std::u16string DateTimeFormatter::formatTime(int64_t seconds, int32_t milliseconds) const {
  if (seconds < 0) return {};
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return {};

  std::string pattern = ToUtf8(format_);
  if (!UsesEnglishNames(kind_, format_)) pattern = WithJapaneseNames(pattern, tm);
  // Room for any text of kMaxTextLength UTF-16 characters in UTF-8.
  char buf[kMaxTextLength * 3 + 1];
  const size_t n = strftime_l(buf, sizeof buf, pattern.c_str(), &tm, CLocale());
  std::u16string text = ToWide(std::string(buf, n), kCodePageUtf8);
  if (text.size() > kMaxTextLength) return {};
  if (withMilliseconds_) {
    char ms[16];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(milliseconds));
    text += ToWide(ms, kCodePageUtf8);
  }
  return text;
}

}  // namespace korvex
