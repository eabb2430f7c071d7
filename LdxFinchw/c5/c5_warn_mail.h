// C5WarnMail: the warning mails of the FinchA loggers. The plug-in does not
// send them: inside the warning transaction it queues one t_sendmail row per
// notification rule the post concerns, and the manager's sender sends the
// rows after the commit. Texts are UTF-8 with line ends of a single LF; every
// wording is the host's, through the text lookup.
//
// A value; one per request, on the request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"
#include "ldx/core/database.h"
#include "ldx/core/notification_settings.h"

class C5WarnMail {
 public:
  // Added to every time before it is formatted as UTC: the logger's or the
  // server's offset from UTC, in seconds.
  int64_t timeOffset = 0;
  // strftime-style; the host's "LdxKestrel.warn.dateFormatterFull" replaces it.
  std::u16string dateFormat = u"%Y-%m-%d %H:%M:%S";
  C5TextLookup lookup = C5NoText;

  // The date text of a UTC time: the "dateIllegal" text for 0, else the time
  // plus the offset in the date format (English month names when it holds
  // "%b").
  std::u16string dateText(int64_t time) const;

  // "<subject text> <name> (<model>: <serial %08X>)" without any control
  // character, so device texts cannot add mail header lines.
  std::string subject(const C5WarnDataFile::Device& device) const;

  // The body: comment with the post's time, logger line, the channel and
  // battery details, footer; no CR anywhere.
  // REQUIRES: `file` was derived (C5WarnDataFix).
  std::string body(const C5WarnDataFile& file) const;

  // Inserts one row (type 1, status 0) per enabled rule that has an address
  // and covers a change of this post: channel warnings when a channel's state
  // changed, battery warnings when the battery's did. Returns the number of
  // rows. Throws the statement's exceptions (codes of t_sendmail).
  // REQUIRES: inside the caller's write transaction.
  int queue(sqlite3* db, const ldx::Database::CancelFlag* cancel,
            const ldx::NotificationSettings& settings, const C5WarnDataFile& file) const;

 private:
  std::u16string channelText(const C5WarnDataFile::Channel& ch) const;
  std::u16string batteryText(const C5WarnDataFile::Battery& battery) const;
};

// The offset the mail dates are shifted by: with `useServerZone`, the
// server's current offset from UTC (daylight saving included; throws
// ldx::Exception kNoLocalTime when it cannot be had); else the logger's
// time_diff plus its selected bias.
int64_t C5MailTimeOffset(const C5WarnDataFile::Prms& prms, bool useServerZone);
