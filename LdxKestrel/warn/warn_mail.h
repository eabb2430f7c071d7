// The subject and body of the warning mails queued for a warning post. Every
// fixed text comes from the host's catalogue by key; dates show the base
// unit's local time. Texts are UTF-8 with line feeds.
//
// One object per post, used on the request thread only.
#pragma once

#include <cstdint>
#include <string>

#include "LdxKestrel/warn/warn_data.h"
#include "LdxKestrel/warn/warn_data_fix.h"
#include "ldx/core/notification_settings.h"
#include "ldx/plugin/base/date_time_formatter.h"

namespace korvex::warn {

// The text with CR, LF and every other control character removed: what may
// stand in a mail header.
std::string MailHeaderText(const std::string& text);

class WarnMail {
 public:
  // The base unit's offset from UTC: the time difference, plus the standard
  // and daylight biases that the header selects.
  static int64_t TimeOffset(const WarnDataHeader& header);

  // Fetches the two date formats from the catalogue.
  WarnMail(int64_t timeOffset, TextLookup lookup);

  // T(subject) " " name " (" model ": " serial ")", fit for a mail header.
  std::string subject(const WarnDataBaseUnit& baseUnit) const;
  // Every remote unit of the document, with the sections the rule covers.
  std::string body(const ldx::NotificationSettings::Rule& rule, const WarnDataFile& file) const;

  std::string formatDate(int64_t utc, bool full) const;
  std::string durationText(int32_t seconds) const;
  std::string chSection(const WarnDataCh& ch) const;

 private:
  enum class Kind { kLimit, kLabelOnly, kPulse };
  std::string text(const char* key) const { return m_lookup ? m_lookup(key) : std::string(); }
  std::u16string textW(const char* key) const;
  std::string caption(const WarnDataCh& ch) const;
  std::string eventTimeLine(int64_t utc) const;
  std::string judgeTimeLine(int32_t seconds) const;
  std::string remoteUnitHeader(const WarnDataRemoteUnit& unit) const;
  std::string remoteUnitSection(const ldx::NotificationSettings::Rule& rule,
                                const WarnDataRemoteUnit& unit) const;
  std::string stateSection(const char* prefix, WarnState state, int64_t eventTime) const;
  std::string kindSection(const WarnDataCh& ch, WarnState kind) const;
  std::string occurredAndEndedSection(const WarnDataCh& ch) const;

  int64_t m_timeOffset;
  TextLookup m_lookup;
  korvex::DateTimeFormatter m_full;
  korvex::DateTimeFormatter m_short;
};

}  // namespace korvex::warn
