/*
 * Moves warning-mail settings between the settings model and the dialog's form of strings and
 * rows. LoadNotificationForm resets the form and loads the file through the model, completing
 * version-2 records in a hook. It then copies the server fields and up to kNotificationRows rules,
 * and keeps the model as `loaded`. ControlsToSettings builds a fresh model from the form, which
 * NotificationFormChanged compares with `loaded`.
 */
#include "HttpLodesMng/core/notification_form.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/utf.h"

namespace lodesmng {
namespace {

using Rule = ldx::NotificationSettings::Rule;

// An empty field fails, so a blank port is rejected.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// The value of the leading digits; 0 when there are none. A value past the
// port range saturates rather than wrapping into a valid port.
int32_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Capping at INT32_MAX on each digit keeps value*10 within int64. For example, "99999999999"
    // gives 2147483647, which the port check then rejects.
    value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

// A legacy record carries neither the enable switch nor the texts the
// dialog writes, so its rule opens as the dialog would save it.
void CompleteLegacyRule(picojson::value& document, const ManagerTexts& texts) {
  ldx::NotificationSettings::verify(document.is<picojson::object>(), 6549);
  auto& object = document.get<picojson::object>();
  auto rules = object.find("rule");
  ldx::NotificationSettings::verify(rules != object.end() && rules->second.is<picojson::array>(),
                                    6549);
  auto& array = rules->second.get<picojson::array>();
  // A record without rules is left as it is, and only the first rule is completed.
  if (array.empty()) return;
  ldx::NotificationSettings::verify(array.front().is<picojson::object>(), 6549);
  auto& first = array.front().get<picojson::object>();
  first["enable"] = picojson::value(true);
  first["subject"] = picojson::value(texts.Text(kStrWarningSubject));
  first["body"] = picojson::value(texts.Text(kStrWarningBody));
}

}  // namespace

Rule DefaultNotificationRule() { return Rule{}; }

int LoadNotificationForm(const std::string& path, const ManagerTexts& texts,
                         NotificationForm& form) {
  const bool mail_switch = form.mail_switch;
  form = NotificationForm{};
  form.mail_switch = mail_switch;
  form.rules.fill(DefaultNotificationRule());

  ldx::NotificationSettings model;
  model.legacyHook = [&texts](int32_t version, picojson::value& document) {
    if (version == 2) CompleteLegacyRule(document, texts);
  };
  const int result = model.loadFile(platform::Utf8ToUtf16(path).c_str());
  // The hook is replaced so that the model moved into form.loaded holds no reference to `texts`.
  model.legacyHook = [](int32_t, picojson::value&) {};
  if (result != 0) return result;

  const auto& s = model.settings;
  form.smtp_addr = s.smtpAddr;
  // A port of 0 or less shows as an empty field rather than "0".
  form.smtp_port = s.smtpPort > 0 ? std::to_string(s.smtpPort) : std::string();
  form.mail_from = s.mailFrom;
  form.mail_auth = s.mailAuth;
  form.pop3_addr = s.pop3Addr;
  form.user = s.user;
  form.pwd = s.pwd;
  // Rules past the last row stay in the loaded copy only.
  for (size_t i = 0; i < form.rules.size() && i < model.rules.size(); ++i) {
    form.rules[i] = model.rules[i];
    // A row shows only the first address of its rule. ControlsToSettings writes the row back as a
    // one-address list.
    if (!model.rules[i].mailTo.empty()) form.recipients[i] = model.rules[i].mailTo.front();
  }
  form.loaded = std::move(model);
  return 0;
}

int ValidateNotificationInput(const NotificationForm& form) {
  if (form.smtp_addr.empty()) return kStrSmtpServerMissing;
  if (!AllDigits(form.smtp_port)) return kStrSmtpPortInvalid;
  // AllDigits has already passed, so this is the whole field. "0" and "70000" then fail the range
  // check.
  const int32_t port = LeadingNumber(form.smtp_port);
  if (port < 1 || port > 65535) return kStrSmtpPortInvalid;
  if (form.mail_from.empty()) return kStrSenderMissing;
  // The POP3 server is checked before the user and password, so its message is the one given
  // first.
  if (form.mail_auth == 2 && form.pop3_addr.empty()) return kStrPop3ServerMissing;
  if (form.mail_auth == 1 || form.mail_auth == 2) {
    if (form.user.empty()) return kStrUserMissing;
    if (form.pwd.empty()) return kStrPasswordMissing;
  }
  return 0;
}

ldx::NotificationSettings ControlsToSettings(const NotificationForm& form,
                                             const ManagerTexts& texts) {
  ldx::NotificationSettings model;
  auto& s = model.settings;
  s.smtpAddr = form.smtp_addr;
  s.smtpPort = LeadingNumber(form.smtp_port);
  s.mailAuth = form.mail_auth;
  s.pop3Addr = form.pop3_addr;
  s.user = form.user;
  s.pwd = form.pwd;
  s.mailFrom = form.mail_from;
  // The scrambling stays the one the file was read with.
  model.scrambleKey1 = form.loaded.scrambleKey1;
  model.scrambleKey2 = form.loaded.scrambleKey2;

  for (size_t i = 0; i < form.recipients.size(); ++i) {
    // An empty row is saved as the default rule, so the model always gets kNotificationRows rules
    // whatever the file held.
    if (form.recipients[i].empty()) {
      model.rules.push_back(DefaultNotificationRule());
      continue;
    }
    Rule rule = form.rules[i];
    // Each filled row takes the dialog's switch and the current table's subject and body,
    // replacing those of the loaded rule.
    rule.enable = form.mail_switch;
    rule.mailTo = {form.recipients[i]};
    rule.subject = texts.Text(kStrWarningSubject);
    rule.body = texts.Text(kStrWarningBody);
    model.rules.push_back(std::move(rule));
  }
  return model;
}

bool NotificationFormChanged(const NotificationForm& form, const ManagerTexts& texts) {
  // The model compared is the one a save would write, so the answer follows what saving would
  // produce.
  return !(ControlsToSettings(form, texts) == form.loaded);
}

}  // namespace lodesmng
