/*
 * Builds the monitor-log texts of a derived warning body from each channel's state_changed flag
 * and code, then from the battery's changed flag and code. A text that comes back empty is
 * dropped. The "normal" text is added only when no event text survived, no channel is still in a
 * warning and the battery is not in one.
 */
#include "LdxFinchw/c5/c5_warn_log.h"

#include "LdxFinchw/c5/c5_warn_data_fix.h"

namespace {

bool IsChannelWarning(int code) {
  return code == C5WarnDataFile::kChUpper || code == C5WarnDataFile::kChLower ||
         code == C5WarnDataFile::kChSensor;
}

bool IsChannelNormal(int code) {
  return code == C5WarnDataFile::kChNormal || code == C5WarnDataFile::kChNormal81;
}

}  // namespace

std::vector<std::string> C5WarnLog::collect(const C5WarnDataFile& file) const {
  const C5WarnDataFile::Device& device = file.device;
  const uint32_t serial = device.serial;
  std::vector<std::u16string> texts;
  for (const C5WarnDataFile::Channel& ch : device.channels) {
    // An unchanged normal channel and a channel with code 9 give no text.
    if (ch.state_changed && IsChannelWarning(ch.code)) {
      texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Occurrence", ch.num, serial));
    } else if (ch.state_changed && IsChannelNormal(ch.code)) {
      texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Deactivated", ch.num, serial));
    } else if (!ch.state_changed && IsChannelWarning(ch.code)) {
      texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Progress", ch.num, serial));
    }
  }
  const C5WarnDataFile::Battery& battery = device.battery;
  if (battery.changed && battery.code == C5WarnDataFile::kBatteryWarning) {
    texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Bat.Occurrence", serial));
  } else if (battery.changed && battery.code == C5WarnDataFile::kBatteryNormal) {
    texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Bat.Deactivated", serial));
  } else if (!battery.changed && battery.code == C5WarnDataFile::kBatteryWarning) {
    texts.push_back(C5Text(lookup, "LdxFinchw.C5.log.Bat.Progress", serial));
  }

  std::vector<std::string> out;
  for (const std::u16string& text : texts) {
    if (!text.empty()) out.push_back(korvex::ToUtf8(text));
  }
  // HasActiveChannelWarning() also consults stored channels that this post did not include, so a
  // warning still open on one of them suppresses the normal text.
  if (out.empty() && !HasActiveChannelWarning(file) &&
      battery.code != C5WarnDataFile::kBatteryWarning) {
    std::string normal = lookup("LdxFinchw.C5.log.Normal");
    if (!normal.empty()) out.push_back(std::move(normal));
  }
  return out;
}
