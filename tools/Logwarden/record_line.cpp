/*
 * Renders one monitor-log record as a single tab-separated line: a local timestamp, the level and
 * number in decimal, then three fixed UTF-16 text fields, each cut at its first zero unit, with
 * control units made blanks and the text converted to UTF-8.
 */
#include "tools/Logwarden/record_line.h"

#include <time.h>

#include <algorithm>
#include <span>

#include "platform/utf.h"

namespace logwarden {
namespace {

std::string Field(std::span<const char16_t> units) {
  // A field filled to its very end has no zero unit, so find returns end and the whole array is
  // kept.
  const auto end = std::find(units.begin(), units.end(), u'\0');
  std::u16string text(units.begin(), end);
  for (char16_t& unit : text) {
    if (unit < 0x20 || unit == 0x7F) unit = u' ';
  }
  return platform::Utf16ToUtf8(text);
}

}  // namespace

std::string FormatRecordLine(const MailslotLogRecord& record) {
  const time_t time = static_cast<time_t>(record.time);
  tm local{};
  // This placeholder stays when localtime_r cannot convert the time, so the line still has six
  // fields.
  char stamp[32] = "0000-00-00 00:00:00";
  if (localtime_r(&time, &local) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  std::string line = stamp;
  line += '\t' + std::to_string(record.level) + '\t' + std::to_string(record.number) + '\t';
  line += Field(record.text1) + '\t' + Field(record.text2) + '\t' + Field(record.message) + '\n';
  return line;
}

}  // namespace logwarden
