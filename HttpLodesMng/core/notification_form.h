// The state behind the warning-mail settings dialog, and what the dialog
// does with it: filling it from the settings file, checking the operator's
// input, and turning it back into the settings model it saves. Kept apart
// from the widgets so that it runs and is tested without a display.
//
// Texts are UTF-8. Pure values and functions; one form per thread.
#pragma once

#include <array>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"
#include "ldx/core/notification_settings.h"

namespace lodesmng {

// The dialog shows and saves this many recipient rows.
inline constexpr int kNotificationRows = 8;

// Message ids the form's checks and load give.
enum NotificationStringId : int {
  kStrSettingsReadFailed = 2121,
  kStrSmtpServerMissing = 2130,
  kStrSmtpPortInvalid = 2131,
  kStrSenderMissing = 2132,
  kStrUserMissing = 2133,
  kStrPasswordMissing = 2134,
  kStrPop3ServerMissing = 2135,
  kStrWarningSubject = 2200,
  kStrWarningBody = 2201,
};

struct NotificationForm {
  bool mail_switch = false;
  std::string smtp_addr;
  std::string smtp_port;  // as typed
  std::string mail_from;
  int mail_auth = 0;  // 0 none, 1 SMTP authentication, 2 POP before SMTP
  std::string pop3_addr;
  std::string user;
  std::string pwd;
  std::array<std::string, kNotificationRows> recipients;
  // The rules the rows edit: the loaded ones, completed with default rules.
  std::array<ldx::NotificationSettings::Rule, kNotificationRows> rules;
  // The settings as loaded, to tell whether the operator changed anything.
  ldx::NotificationSettings loaded;
};

// A rule for an empty row: disabled, no address, no texts, every kind of
// warning covered.
ldx::NotificationSettings::Rule DefaultNotificationRule();

// A form for the settings file at `path` (UTF-8). A record of the older
// binary form opens with its rule enabled and the standard subject and body.
// Returns 0, or the model's code; on failure the texts stay empty and the
// rows hold default rules. The mail switch is left as it is (it is kept
// outside the file).
int LoadNotificationForm(const std::string& path, const ManagerTexts& texts,
                         NotificationForm& form);

// 0 when the input may be saved, else the id of the message that names the
// first fault. Only called while the mail switch is on.
int ValidateNotificationInput(const NotificationForm& form);

// The settings the form saves: the server part, and one rule per row, a
// default rule for an empty row.
ldx::NotificationSettings ControlsToSettings(const NotificationForm& form,
                                             const ManagerTexts& texts);

// Whether saving the form would change what was loaded.
bool NotificationFormChanged(const NotificationForm& form, const ManagerTexts& texts);

}  // namespace lodesmng
