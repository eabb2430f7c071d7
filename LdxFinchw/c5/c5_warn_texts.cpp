// The texts of C5WarnProcessor: the mail header of a device, the text of
// each channel and battery event, and the monitor-log record of each event.
#include <time.h>

#include "LdxFinchw/c5/c5_warn_processor.h"
#include "ldx/core/format.h"

namespace {

using ldx::WarnData::Device;

// A text of the post as the mail carries it: without controls, as the
// subject carries the device's texts; "" when the post had none.
std::u16string TextOr(const std::optional<std::u16string>& text) {
  return text ? C5WithoutControls(*text) : std::u16string();
}

}  // namespace

// Converts UTC seconds to local time and returns an empty text when the conversion fails. The
// japanese setting selects a year-first layout; otherwise the month abbreviation comes first.
std::u16string C5WarnProcessor::dateText(int64_t time) const {
  const time_t t = static_cast<time_t>(time);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return {};
  // strftime's own (C locale) month names: the English abbreviations.
  char buffer[128];
  // n excludes the terminator, and strftime returns 0 when the text does not fit, which yields an
  // empty result.
  const size_t n =
      ::strftime(buffer, sizeof buffer,
                 settings_.japanese ? "%Y-%m-%d %H:%M:%S" : "%b-%d-%Y %H:%M:%S", &local);
  return korvex::ToWide(std::string(buffer, n), korvex::kCodePageUtf8);
}

// Name and model are stripped of controls; the serial is inserted as it stands.
std::u16string C5WarnProcessor::mailHeader(const Device& device, int64_t now) const {
  return C5Text(settings_.lookup, "LdxFinchw.C5.sendmail.WarnMailFormat", dateText(now),
                C5WithoutControls(device.name), C5WithoutControls(device.model), device.serial);
}

// k is the zero-based index and must be below channels.size(); n is the one-based number shown in
// the text and the logs. As a side effect, any log text is recorded and the event flags are set.
std::u16string C5WarnProcessor::channelText(const Device& device, size_t k, int c) {
  const ldx::WarnData::Ch& ch = device.channels[k];
  const int32_t n = static_cast<int32_t>(k + 1);
  const C5TextLookup& lookup = settings_.lookup;
  // A channel without unix_time gets an empty date in its line.
  const std::u16string date = ch.unix_time ? dateText(*ch.unix_time) : std::u16string();
  std::u16string line;
  std::u16string log;
  switch (c) {
    case kNormal:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Normal");
      // Only the last channel writes the normal record, and only when no earlier call logged and
      // the device has no battery data. With two normal channels, k=0 logs nothing and k=1 logs
      // once; if channel 1 began an upper warning, logWritten_ is already set and no normal record
      // follows.
      if (k + 1 == device.channels.size() && !logWritten_ && !device.batt) {
        log = C5Text(lookup, "LdxFinchw.C5.log.Normal");
      }
      break;
    case kRecovered:
    // A recovery and an end without an id share the deactivated line and record.
    case kEndedWithoutId:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Deactive");
      log = C5Text(lookup, "LdxFinchw.C5.log.Deactivated", n, device.serial);
      break;
    // Begins and continues share the line; their log text is chosen after the switch.
    case kUpperBegins:
    case kUpperContinues:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Upper", TextOr(ch.value), TextOr(ch.unit),
                    TextOr(ch.upper_limit), TextOr(ch.unit), date);
      break;
    case kLowerBegins:
    case kLowerContinues:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Lower", TextOr(ch.value), TextOr(ch.unit),
                    TextOr(ch.lower_limit), TextOr(ch.unit), date);
      break;
    case kSensorBegins:
    case kSensorContinues:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Sensor", TextOr(ch.unit), date);
      break;
    default:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Unkown");
      log = C5Text(lookup, "LdxFinchw.C5.log.Unknown", n, device.serial);
  }
  // Overrides the empty log left by the begin and continue cases above.
  if (c == kUpperBegins || c == kLowerBegins || c == kSensorBegins) {
    log = C5Text(lookup, "LdxFinchw.C5.log.Occurrence", n, device.serial);
  } else if (c == kUpperContinues || c == kLowerContinues || c == kSensorContinues) {
    log = C5Text(lookup, "LdxFinchw.C5.log.Progress", n, device.serial);
  }
  // A normal channel that is not last writes nothing and leaves both flags as they were.
  if (!log.empty()) {
    record(log, 0);
    logWritten_ = true;
    channelEvent_ = true;
  }
  return korvex::FormatW(u"[ch%d:%s]\r\n", n, TextOr(ch.name)) + line + u"\r\n\r\n";
}

// The begin and continue cases dereference device.batt, so the device must carry battery data
// whenever e is one of them.
std::u16string C5WarnProcessor::batteryText(const Device& device, int e) {
  const C5TextLookup& lookup = settings_.lookup;
  std::u16string line;
  std::u16string log;
  switch (e) {
    case kNormal:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Normal");
      break;
    case kBatteryBegins:
    case kBatteryContinues:
      // A missing time is formatted as second 0.
      line = C5Text(lookup, "LdxFinchw.C5.mail.BatteryOn", dateText(device.batt->time.value_or(0)));
      log = C5Text(
          lookup,
          e == kBatteryBegins ? "LdxFinchw.C5.log.Bat.Occurrence" : "LdxFinchw.C5.log.Bat.Progress",
          device.serial);
      break;
    case kRecovered:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Deactive");
      log = C5Text(lookup, "LdxFinchw.C5.log.Bat.Deactivated", device.serial);
      break;
    default:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Unkown");
      log = C5Text(lookup, "LdxFinchw.C5.log.Unknown2", device.serial);
  }
  // Unlike channelText, this leaves logWritten_ unset, so a battery record does not suppress the
  // channel normal record.
  if (!log.empty()) {
    record(log, 0);
    batteryEvent_ = true;
  }
  return C5Text(lookup, "LdxFinchw.C5.mail.Battery") + u"\r\n" + line + u"\r\n\r\n";
}
