/*
 * Composes the warning mail texts and queues them as t_sendmail rows. subject() and body() take
 * their device texts through C5WithoutControls, and body() joins the channel and battery blocks
 * and then strips every CR. queue() builds the row once and inserts a copy per qualifying rule,
 * changing only the addresses. C5MailTimeOffset() supplies the shift that dateText() adds to each
 * time.
 */
#include "LdxFinchw/c5/c5_warn_mail.h"

#include <time.h>

#include <algorithm>

#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/date_time_formatter.h"
#include "ldx/plugin/db/t_sendmail.h"

namespace {

std::u16string SerialText(uint32_t serial) {
  // Example: serial 0x1A2B gives "00001A2B".
  return korvex::ToWide(korvex::Format("%08X", serial), korvex::kCodePageUtf8);
}

std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) {
    // Addresses are joined with a bare comma: "a@x,b@y".
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

std::string Utf8WithoutCr(std::u16string text) {
  std::erase(text, u'\r');
  return korvex::ToUtf8(text);
}

}  // namespace

std::u16string C5WarnMail::dateText(int64_t time) const {
  if (time == 0) return C5Text(lookup, "LdxFinchw.warnMail.dateIllegal");
  // Example: time 1000 with an offset of 3600 is formatted as the UTC time 4600.
  return korvex::DateTimeFormatter(0, dateFormat, false).formatTime(time + timeOffset, 0);
}

std::string C5WarnMail::subject(const C5WarnDataFile::Device& device) const {
  return korvex::ToUtf8(C5WithoutControls(C5Text(lookup, "LdxFinchw.warnMail.subject") + u" " +
                                          device.name + u" (" + device.model + u": " +
                                          SerialText(device.serial) + u")"));
}

std::u16string C5WarnMail::channelText(const C5WarnDataFile::Channel& ch) const {
  const std::u16string unit = C5WithoutControls(ch.unit);
  std::u16string line;
  switch (ch.code) {
    case C5WarnDataFile::kChNormal:
    case C5WarnDataFile::kChNormal81:
      line =
          C5Text(lookup, ch.id_changed ? "LdxFinchw.C5.mail.Deactive" : "LdxFinchw.C5.mail.Normal");
      break;
    case C5WarnDataFile::kChUpper:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Upper", C5WithoutControls(ch.value), unit,
                    C5WithoutControls(ch.upper_limit), unit, dateText(ch.unix_time));
      break;
    case C5WarnDataFile::kChLower:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Lower", C5WithoutControls(ch.value), unit,
                    C5WithoutControls(ch.lower_limit), unit, dateText(ch.unix_time));
      break;
    case C5WarnDataFile::kChSensor:
      line = C5Text(lookup, "LdxFinchw.C5.mail.Sensor", unit, dateText(ch.unix_time));
      break;
    default:
      // Codes without a rule, including 9, give no block at all, not even a caption.
      return {};
  }
  return C5Text(lookup, "LdxFinchw.warnMail.ch.caption", ch.num, C5WithoutControls(ch.name)) +
         u"\n" + line + u"\n";
}

std::u16string C5WarnMail::batteryText(const C5WarnDataFile::Battery& battery) const {
  std::u16string text = C5Text(lookup, "LdxFinchw.C5.mail.Battery") + u"\n";
  if (battery.code == C5WarnDataFile::kBatteryWarning) {
    text += C5Text(lookup, "LdxFinchw.C5.mail.BatteryOn", dateText(battery.time)) + u"\n";
  }
  return text;
}

std::string C5WarnMail::body(const C5WarnDataFile& file) const {
  const C5WarnDataFile::Device& device = file.device;
  std::u16string details;
  for (const C5WarnDataFile::Channel& ch : device.channels) {
    if (ch.code == C5WarnDataFile::kChNone) continue;
    // Each block already ends in a line end; the extra one leaves a blank line between blocks.
    details += channelText(ch) + u"\n";
  }
  if (device.battery.code != C5WarnDataFile::kBatteryNone) {
    details += batteryText(device.battery) + u"\n";
  }
  if (!details.empty()) details.pop_back();

  std::u16string text =
      C5Text(lookup, "LdxFinchw.C5.mail.Comment", dateText(file.prms.created_time)) + u"\n\n";
  text += C5Text(lookup, "LdxFinchw.C5.mail.LoggerInfo", C5WithoutControls(device.group),
                 C5WithoutControls(device.name), C5WithoutControls(device.model),
                 SerialText(device.serial)) +
          u"\n\n";
  if (!details.empty()) text += details + u"\n";
  text += C5Text(lookup, "LdxFinchw.warnMail.bodyFooter") + u"\n";
  return Utf8WithoutCr(std::move(text));
}

int C5WarnMail::queue(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                      const ldx::NotificationSettings& settings, const C5WarnDataFile& file) const {
  const C5WarnDataFile::Device& device = file.device;
  const bool channelChanged =
      std::any_of(device.channels.begin(), device.channels.end(),
                  [](const C5WarnDataFile::Channel& ch) { return ch.state_changed; });
  const bool batteryChanged = device.battery.changed;
  // Nothing is queued and no text is composed when the post changed neither a channel state nor
  // the battery state.
  if (!channelChanged && !batteryChanged) return 0;

  ldx::Database::t_sendmail::Row row;
  bool composed = false;
  int queued = 0;
  for (const ldx::NotificationSettings::Rule& rule : settings.rules) {
    if (!rule.enable) continue;
    if (rule.mailTo.empty() && rule.mailCc.empty() && rule.mailBcc.empty()) continue;
    // A rule is used only when it covers a kind of change that happened in this post.
    if (!(rule.ch && channelChanged) && !(rule.battery && batteryChanged)) continue;
    // Subject and body are composed at most once, and only when at least one rule qualifies; every
    // row shares them.
    if (!composed) {
      row.type = 1;
      row.mail_from = settings.settings.mailFrom;
      row.mail_from_name = settings.settings.mailFromName;
      row.subject = subject(device);
      row.body = body(file);
      row.status = 0;
      row.send_count = 0;
      row.send_date = 0;
      composed = true;
    }
    row.mail_to = Join(rule.mailTo);
    row.mail_cc = Join(rule.mailCc);
    row.mail_bcc = Join(rule.mailBcc);
    ldx::Database::InsertSendmail::Exec(db, cancel, row);
    ++queued;
  }
  return queued;
}

int64_t C5MailTimeOffset(const C5WarnDataFile::Prms& prms, bool useServerZone) {
  if (useServerZone) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    // Either failure is thrown, so a mail is never dated with an unknown offset.
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &local) == nullptr) {
      throw ldx::Exception(c5::kNoLocalTime, 0);
    }
    // tm_gmtoff is the local offset east of UTC in seconds, daylight saving included.
    return local.tm_gmtoff;
  }
  // Example: time_diff 3600 with dst selected and a dst_bias of 3600 gives 7200.
  return prms.time_diff + (prms.std_selected ? prms.std_bias : 0) +
         (prms.dst_selected ? prms.dst_bias : 0);
}
