/*
 * Derives the per-channel and battery results of a read FinchA warning body against the logger's
 * stored latest state. fix() first checks the serial and the channel counts, then sorts the
 * channels, and the per-channel Derive() sets the change flags, the type, the raw words and the
 * unit text in that order. The battery flag comes from the stored warning status.
 * HasActiveChannelWarning() reads the posted channels together with the attached stored logger.
 */
#include "LdxFinchw/c5/c5_warn_data_fix.h"

#include <algorithm>

#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"

namespace {

using Channel = C5WarnDataFile::Channel;

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Raw word given to a sensor-error channel whatever its value text says.
constexpr uint16_t kSensorErrorRaw = 0xEEEE;

// Example: unit "%" with value "45.5" gives 209, with "45" gives 208, and with "abc" gives 0.
int32_t ChannelTypeOf(const Channel& ch) {
  if (ch.unit == u"C") return 13;
  if (ch.unit == u"F") return 14;
  if (ch.unit == u"%" && korvex::IsDecimalNumberW(ch.value)) {
    return ch.value.find(u'.') != std::u16string::npos ? 209 : 208;
  }
  return 0;
}

// The raw word of a decimal text under the channel's type; 0 for an empty
// text.
uint16_t RawOf(const Channel& ch, const std::u16string& text, int32_t notDecimalCode) {
  if (text.empty()) return 0;
  // The caller's code tells a bad value from a bad upper or lower limit; the conversion uses
  // ch.type, so the type must be set before this runs.
  if (!korvex::IsDecimalNumberW(text)) Fail(notDecimalCode);
  return korvex::detail::KxChTypeByCode(ch.type)->fromDouble(korvex::ToDouble(text));
}

bool StateChanged(const Channel& ch, int32_t storedType) {
  switch (ch.code) {
    case C5WarnDataFile::kChNormal:
    case C5WarnDataFile::kChNormal81:
      // A normal channel counts as changed only when it carries a time and the stored type is an
      // open warning; a warning code counts as changed only when the stored type is not one.
      return ch.unix_time != 0 && IsWarningOccurrence(storedType);
    case C5WarnDataFile::kChUpper:
    case C5WarnDataFile::kChLower:
    case C5WarnDataFile::kChSensor:
      return !IsWarningOccurrence(storedType);
    default:
      return false;
  }
}

void Derive(Channel& ch, const ldx::Database::LatestLogger::Channel& stored,
            const C5TextLookup& lookup) {
  // Only the low 16 bits of the id are compared: id 65537 gives 1, which matches a stored 1, so
  // nothing changed.
  ch.id_changed = static_cast<uint32_t>(ch.id) % 65536 != stored.logger_warning_id;
  ch.state_changed = StateChanged(ch, stored.warn_type);
  ch.type = ChannelTypeOf(ch);
  switch (ch.code) {
    case C5WarnDataFile::kChNormal:
    case C5WarnDataFile::kChNormal81:
    case C5WarnDataFile::kChUpper:
    case C5WarnDataFile::kChLower:
      ch.raw_value = RawOf(ch, ch.value, c5::kValueNotDecimal);
      break;
    case C5WarnDataFile::kChNone:
      ch.raw_value = 0;
      break;
    case C5WarnDataFile::kChSensor:
      ch.raw_value = kSensorErrorRaw;
      break;
    default:
      Fail(c5::kNoRawRule);
  }
  ch.raw_upper = RawOf(ch, ch.upper_limit, c5::kUpperNotDecimal);
  ch.raw_lower = RawOf(ch, ch.lower_limit, c5::kLowerNotDecimal);
  if (ch.type == 13 || ch.type == 14 || ch.type == 269) {
    // The unit is replaced after the type is derived, because ChannelTypeOf() compares the plain
    // "C" and "F".
    if (ch.unit == u"C") {
      ch.unit = C5Text(lookup, "Ldx.temperatureUnit.C");
    } else if (ch.unit == u"F") {
      ch.unit = C5Text(lookup, "Ldx.temperatureUnit.F");
    }
  }
}

bool IsActive(int code) {
  return code == C5WarnDataFile::kChUpper || code == C5WarnDataFile::kChLower ||
         code == C5WarnDataFile::kChSensor;
}

}  // namespace

// Example: 3 and 21 open a warning; 2, 0 and 23 do not.
bool IsWarningOccurrence(int32_t type) { return type >= 1 && type <= 21 && type % 2 == 1; }

void C5WarnDataFix::fix(C5WarnDataFile& file, const ldx::Database::LatestLogger::Logger& logger,
                        const ldx::Database::LatestWarning::WarnInfo& latest) const {
  C5WarnDataFile::Device& device = file.device;
  if (logger.serial != device.serial) Fail(c5::kLoggerSerialDiffers);
  // The sort is stable, so channels with equal nums keep document order; such duplicates then fail
  // the numbering check below.
  std::stable_sort(device.channels.begin(), device.channels.end(),
                   [](const Channel& a, const Channel& b) { return a.num < b.num; });
  const size_t count = device.channels.size();
  if (count != logger.channels.size()) Fail(c5::kLoggerChannelCount);
  if (count != latest.warning_ids.size()) Fail(c5::kWarningIdCount);
  if (count != latest.warn_event_dates.size()) Fail(c5::kWarningDateCount);
  for (size_t i = 0; i < count; ++i) {
    Channel& ch = device.channels[i];
    // Example: nums 2, 1 sort to 1, 2 and pass; nums 1, 1 fail at the second channel.
    if (ch.num != static_cast<int32_t>(i + 1)) Fail(c5::kChannelsNotNumbered);
    Derive(ch, logger.channels[i], lookup);
  }

  C5WarnDataFile::Battery& battery = device.battery;
  const std::string& status = logger.warning_status;
  // The fourth character of the stored status holds the battery warning: a short status or a '0'
  // there means no warning.
  const bool storedWarning = status.size() > 3 && status[3] != '0';
  // Example: code 1 with a stored '1' is a change (the warning ended); code 10 with a stored '0'
  // is a change (it began); code 9 is never one.
  battery.changed = battery.code != C5WarnDataFile::kBatteryNone &&
                    (battery.code == C5WarnDataFile::kBatteryWarning) != storedWarning;
}

bool HasActiveChannelWarning(const C5WarnDataFile& file) {
  for (const auto& stored : file.device.logger->channels) {
    const auto posted = std::find_if(file.device.channels.begin(), file.device.channels.end(),
                                     [&](const Channel& ch) { return ch.num == stored.ch; });
    // A stored channel with no posted channel of its number keeps its stored verdict.
    const bool active = posted != file.device.channels.end()
                            ? IsActive(posted->code)
                            : IsWarningOccurrence(stored.warn_type);
    if (active) return true;
  }
  return false;
}
