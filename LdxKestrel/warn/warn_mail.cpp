/*
 * Builds the subject and body of a warning mail from catalogue texts fetched by key through
 * m_lookup, with every date moved into the base unit's local time by m_timeOffset. body walks the
 * document's remote units in vector order and writes a header line and a section for each.
 * remoteUnitSection builds the section from channel, battery and comm parts, taking only the kinds
 * the rule enables. chSection picks a channel's form from its state, and kindSection adds the
 * label, judge time and event time lines. Without a lookup every catalogue text is empty, so only
 * values and separators remain.
 */
#include "LdxKestrel/warn/warn_mail.h"

#include "ldx/core/format.h"
#include "platform/utf.h"

namespace korvex::warn {

namespace {

constexpr char kLf[] = "\n";

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// Eight upper-case hex digits, zero-padded: serial 0x1A2B gives "00001A2B".
std::string SerialText(uint32_t serial) { return korvex::Format("%08X", serial); }

}  // namespace

// Keeps bytes from 0x20 up except 0x7F. Bytes 0x80 and above pass, so multi-byte UTF-8 characters
// survive while CR, LF, tab and other controls are dropped.
std::string MailHeaderText(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

// Each bias is added only when its select flag is set; with both flags clear the offset is
// timeDiff alone.
int64_t WarnMail::TimeOffset(const WarnDataHeader& header) {
  int64_t offset = header.timeDiff;
  if (header.stdSelect) offset += header.stdBias;
  if (header.dstSelect) offset += header.dstBias;
  return offset;
}

// m_lookup is declared before the two formatters and so is initialised first, which lets text()
// run inside their initialisers.
WarnMail::WarnMail(int64_t timeOffset, TextLookup lookup)
    : m_timeOffset(timeOffset),
      m_lookup(std::move(lookup)),
      m_full(0, platform::Utf8ToUtf16(text("LdxKestrel.warn.dateFormatterFull")), false),
      m_short(0, platform::Utf8ToUtf16(text("LdxKestrel.warn.dateFormatterShort")), false) {}

std::u16string WarnMail::textW(const char* key) const { return platform::Utf8ToUtf16(text(key)); }

std::string WarnMail::subject(const WarnDataBaseUnit& baseUnit) const {
  return MailHeaderText(text("LdxKestrel.warnMail.subject") + " " + Utf8(baseUnit.name) + " (" +
                        Utf8(baseUnit.model) + ": " + SerialText(baseUnit.serial) + ")");
}

std::string WarnMail::body(const ldx::NotificationSettings::Rule& rule,
                           const WarnDataFile& file) const {
  // A missing header dates the body 0, which formatDate turns into the dateIllegal text.
  const int64_t created = file.header != nullptr ? file.header->createdUnixtime : 0;
  std::string out = Utf8(korvex::FormatW(textW("LdxKestrel.warnMail.bodyHeader"),
                                         platform::Utf8ToUtf16(formatDate(created, true))));
  out += kLf;
  out += kLf;
  // Every remote unit gets its header line and two line breaks, even when the rule leaves its
  // section empty.
  for (const WarnDataRemoteUnit& unit : file.remoteUnits) {
    out += remoteUnitHeader(unit);
    out += kLf;
    out += remoteUnitSection(rule, unit);
    out += kLf;
  }
  out += text("LdxKestrel.warnMail.bodyFooter");
  out += kLf;
  return out;
}

// A time of 0 means no date. Otherwise the offset is added before formatting, so the formatter
// shows local time.
std::string WarnMail::formatDate(int64_t utc, bool full) const {
  if (utc == 0) return text("LdxKestrel.warn.dateIllegal");
  const korvex::DateTimeFormatter& formatter = full ? m_full : m_short;
  return Utf8(formatter.format(static_cast<double>(utc + m_timeOffset)));
}

// Splits into whole minutes and leftover seconds: 125 gives "2 <minutes> 5 <seconds>", 120 gives
// only the minutes part, and 0 gives an empty string.
std::string WarnMail::durationText(int32_t seconds) const {
  std::string out;
  const int32_t minutes = seconds / 60;
  if (minutes >= 1) {
    out = korvex::Format("%u", static_cast<unsigned>(minutes)) + " " +
          text("LdxKestrel.unit.minutes");
    seconds -= 60 * minutes;
  }
  if (seconds != 0) {
    if (!out.empty()) out += " ";
    out += korvex::Format("%u", static_cast<unsigned>(seconds)) + " " +
           text("LdxKestrel.unit.seconds");
  }
  return out;
}

std::string WarnMail::caption(const WarnDataCh& ch) const {
  return Utf8(korvex::FormatW(textW("LdxKestrel.warnMail.ch.caption"), ch.num)) + kLf;
}

std::string WarnMail::eventTimeLine(int64_t utc) const {
  return text("LdxKestrel.warnMail.valueLabel.eventTimeLabel") + " " + formatDate(utc, false);
}

std::string WarnMail::judgeTimeLine(int32_t seconds) const {
  return text("LdxKestrel.warnMail.valueLabel.judgeTime") + " " + durationText(seconds);
}

std::string WarnMail::remoteUnitHeader(const WarnDataRemoteUnit& unit) const {
  const std::u16string& group = unit.aliasGroup.empty() ? unit.group : unit.aliasGroup;
  return Utf8(korvex::FormatW(textW("LdxKestrel.warnMail.remoteUnit.header"), group, unit.name,
                              unit.model, platform::Utf8ToUtf16(SerialText(unit.serial)))) +
         kLf;
}

std::string WarnMail::remoteUnitSection(const ldx::NotificationSettings::Rule& rule,
                                        const WarnDataRemoteUnit& unit) const {
  std::string out;
  // Channel parts appear only when the rule covers channels, and then only for channels marked
  // notify.
  if (rule.ch) {
    for (const WarnDataCh& ch : unit.chs) {
      if (ch.notify) out += chSection(ch) + kLf;
    }
  }
  if (rule.battery && unit.battery != nullptr && unit.battery->changed) {
    out += stateSection("battery", unit.battery->state, unit.battery->eventUnixtime) + kLf;
  }
  if (rule.comm && unit.comm != nullptr && unit.comm->changed) {
    out += stateSection("comm", unit.comm->state, unit.comm->eventUnixtime) + kLf;
  }
  // Drops the separator after the last part, because body appends its own line break after the
  // section.
  if (!out.empty()) out.pop_back();  // the line break has one character
  return out;
}

// Keys are built from the prefix, for example "LdxKestrel.warnMail.battery.caption". An active
// state adds the occurrence and event time lines, an ended or came-and-went state adds the
// deactivated line, and any other state leaves the caption alone.
std::string WarnMail::stateSection(const char* prefix, WarnState state, int64_t eventTime) const {
  const std::string base = std::string("LdxKestrel.warnMail.") + prefix;
  std::string out = text((base + ".caption").c_str()) + kLf;
  if (IsActive(state)) {
    out += text((base + ".occurrence").c_str()) + kLf;
    out += eventTimeLine(eventTime) + kLf;
  } else if (state == kStateEnded || state == kStateCameAndWent) {
    out += text((base + ".deactivated").c_str()) + kLf;
  }
  return out;
}

// An ended channel gets caption and deactivated line. Came-and-went uses the short
// occurred-and-ended form when there is no value or warnType is kStateOccurring, and otherwise the
// kind section of warnType. States from kKindUpperLimit to kKindRangeUnder are their own kind, and
// anything else gives nothing.
std::string WarnMail::chSection(const WarnDataCh& ch) const {
  if (ch.state == kStateEnded) {
    return caption(ch) + text("LdxKestrel.warnMail.ch.deactivated") + kLf;
  }
  if (ch.state == kStateCameAndWent) {
    if (ch.value.empty() || ch.warnType == kStateOccurring) return occurredAndEndedSection(ch);
    return kindSection(ch, ch.warnType);
  }
  if (ch.state >= kKindUpperLimit && ch.state <= kKindRangeUnder) return kindSection(ch, ch.state);
  return {};
}

std::string WarnMail::occurredAndEndedSection(const WarnDataCh& ch) const {
  return caption(ch) + text("LdxKestrel.warnMail.ch.occurrence.andDeactivated") + kLf +
         eventTimeLine(ch.eventUnixtime) + kLf;
}

std::string WarnMail::kindSection(const WarnDataCh& ch, WarnState kind) const {
  std::string label;
  switch (kind) {
    case kKindUpperLimit:
    case kKindLowerLimit: {
      const bool upper = kind == kKindUpperLimit;
      // The label prefix follows ch.state: came-and-went, active, or else empty, in which case the
      // label starts with a blank.
      if (ch.state == kStateCameAndWent) {
        label = text("LdxKestrel.warnMail.valueLabel.occurrenceAndDeactivated");
      } else if (IsActive(ch.state)) {
        label = text(upper ? "LdxKestrel.warnMail.valueLabel.upperLimit"
                           : "LdxKestrel.warnMail.valueLabel.lowerLimit");
      }
      const std::u16string& limit = upper ? ch.upperLimit : ch.lowerLimit;
      const char* sentence = upper ? "LdxKestrel.warnMail.ch.occurrence.upperLimit"
                                   : "LdxKestrel.warnMail.ch.occurrence.lowerLimit";
      label += ' ';
      // Value and limit each carry the unit: value "30.5", limit "30", unit "°C" give the
      // arguments "30.5 °C" and "30 °C".
      label += Utf8(korvex::FormatW(textW(sentence), ch.value + u" " + ch.unit,
                                    limit + u" " + ch.unit));
      break;
    }
    case kKindSensor:
      label = text("LdxKestrel.warnMail.valueLabel.sensor");
      break;
    case kKindRangeOver:
      label = text("LdxKestrel.warnMail.valueLabel.rangeOver");
      break;
    case kKindRangeUnder:
      label = text("LdxKestrel.warnMail.valueLabel.rangeUnder");
      break;
    case kKindPulseRising:
      label = text("LdxKestrel.warnMail.valueLabel.pulseU") + " " +
              text("LdxKestrel.warnMail.ch.occurrence.pulseU");
      break;
    case kKindPulseFalling:
      label = text("LdxKestrel.warnMail.valueLabel.pulseD") + " " +
              text("LdxKestrel.warnMail.ch.occurrence.pulseD");
      break;
    default:
      // An unknown kind gives no section, though remoteUnitSection still adds a line break after
      // it.
      return {};
  }
  std::string out = caption(ch);
  // A warning that came and went states so below its caption, before the kind label.
  if (ch.state == kStateCameAndWent) {
    out += text("LdxKestrel.warnMail.ch.occurrence.andDeactivated") + kLf;
  }
  out += label + kLf;
  out += judgeTimeLine(ch.judgementTime) + kLf;
  out += eventTimeLine(ch.eventUnixtime) + kLf;
  return out;
}

}  // namespace korvex::warn
