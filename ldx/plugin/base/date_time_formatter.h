// Formats a UTC time with a strftime-style format, for file names and the
// dates in warning mails.
//
// The kind chooses the language of month and day names: English for the
// kinds 4, 5 and 6, Japanese for 1, 2 and 3, and for any other kind English
// when the format holds "%b", else Japanese. Names are built in, so the
// result never depends on the process locale or on which locales are
// installed. An immutable value: thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

class DateTimeFormatter {
 public:
  // `format` uses the C library's time conversions ("%Y-%m-%d %H:%M:%S").
  DateTimeFormatter(int32_t kind, std::u16string format, bool withMilliseconds);

  // `seconds` since 1970 read as UTC: the whole seconds formatted, followed,
  // when the milliseconds flag is set, by "." and three digits of the
  // fraction (0.001 gives ".001"). Empty for a negative, non-finite or
  // unrepresentable time, and for a result longer than 63 characters.
  std::u16string format(double seconds) const;

  // As format(), from whole seconds and the milliseconds to append.
  std::u16string formatTime(int64_t seconds, int32_t milliseconds) const;

  int32_t kind() const { return kind_; }
  const std::u16string& formatText() const { return format_; }
  bool withMilliseconds() const { return withMilliseconds_; }

 private:
  int32_t kind_;
  std::u16string format_;
  bool withMilliseconds_;
};

}  // namespace korvex
