/*
 * Converts the notification model to and from its JSON form. toJson builds the version-2 document
 * with a nested settings object and one object per rule. fromJson checks the document strictly and
 * in a fixed order, and at the first member that the korvex Json getters do not report as found it
 * throws through verify, whose text is the failure code. The Read helpers pair each member with
 * its own code, so the code tells which member failed.
 */
#include "ldx/core/notification_settings.h"

#include <stdexcept>

#include "ldx/core/error_codes.h"
#include "ldx/core/format.h"
#include "ldx/core/json_helpers.h"

namespace ldx {
namespace {

namespace code = NotificationCode;

// picojson holds every number as a double, so the int32 fields are widened on the way out.
picojson::value Number(int32_t n) { return picojson::value(static_cast<double>(n)); }

picojson::value Strings(const std::vector<std::string>& list) {
  picojson::array a;
  a.reserve(list.size());
  for (const std::string& s : list) a.emplace_back(s);
  return picojson::value(std::move(a));
}

// Each reader succeeds only when the getter returns kJsonFound; any other result throws `failure`.
void ReadString(const picojson::object& o, const char* key, std::string& out, int32_t failure) {
  NotificationSettings::verify(korvex::JsonGetString(o, key, out) == korvex::kJsonFound, failure);
}

void ReadInt(const picojson::object& o, const char* key, int32_t& out, int32_t failure) {
  NotificationSettings::verify(korvex::JsonGetInt(o, key, out) == korvex::kJsonFound, failure);
}

void ReadBool(const picojson::object& o, const char* key, bool& out, int32_t failure) {
  NotificationSettings::verify(korvex::JsonGetBool(o, key, out) == korvex::kJsonFound, failure);
}

// Fills `list` from the array under `key`: the array itself fails with
// `array_failure`, an element that is no string with `element_failure`
// after the elements before it were appended.
void ReadStrings(const picojson::object& o, const char* key, std::vector<std::string>& list,
                 int32_t array_failure, int32_t element_failure) {
  const picojson::array* array = nullptr;
  NotificationSettings::verify(korvex::JsonGetArray(o, key, array) == korvex::kJsonFound,
                               array_failure);
  // The old list is cleared only after the array was found, so a missing array leaves it as it
  // was.
  list.clear();
  for (const picojson::value& v : *array) {
    NotificationSettings::verify(v.is<std::string>(), element_failure);
    list.push_back(v.get<std::string>());
  }
}

}  // namespace

bool NotificationSettings::operator==(const NotificationSettings& other) const {
  // legacyHook is left out because a std::function cannot be compared.
  return settings == other.settings && rules == other.rules && scrambleKey1 == other.scrambleKey1 &&
         scrambleKey2 == other.scrambleKey2;
}

void NotificationSettings::verify(bool ok, int32_t code) {
  // The code travels as decimal text: failure code 6590 throws "6590".
  if (!ok) throw std::runtime_error(korvex::Format("%d", code));
}

picojson::value NotificationSettings::toJson() const {
  picojson::object s;
  s["smtpAddr"] = picojson::value(settings.smtpAddr);
  s["smtpPort"] = Number(settings.smtpPort);
  s["mailAuth"] = Number(settings.mailAuth);
  s["pop3Addr"] = picojson::value(settings.pop3Addr);
  s["user"] = picojson::value(settings.user);
  s["pwd"] = picojson::value(settings.pwd);
  s["mailFrom"] = picojson::value(settings.mailFrom);
  s["mailFromName"] = picojson::value(settings.mailFromName);

  picojson::array rule_list;
  rule_list.reserve(rules.size());
  for (const Rule& r : rules) {
    picojson::object recpient;
    recpient["battery"] = picojson::value(r.battery);
    recpient["comm"] = picojson::value(r.comm);
    recpient["ch"] = picojson::value(r.ch);
    recpient["extPs"] = picojson::value(r.extPs);
    recpient["input"] = picojson::value(r.input);
    picojson::object o;
    o["enable"] = picojson::value(r.enable);
    o["mailTo"] = Strings(r.mailTo);
    o["mailCc"] = Strings(r.mailCc);
    o["mailBcc"] = Strings(r.mailBcc);
    o["subject"] = picojson::value(r.subject);
    o["body"] = picojson::value(r.body);
    o["recpient"] = picojson::value(std::move(recpient));
    rule_list.emplace_back(std::move(o));
  }

  picojson::object doc;
  // The version is always written as 2, the only version fromJson accepts.
  doc["version"] = Number(2);
  doc["settings"] = picojson::value(std::move(s));
  doc["rule"] = picojson::value(std::move(rule_list));
  return picojson::value(std::move(doc));
}

void NotificationSettings::fromJson(const picojson::value& value) {
  verify(value.is<picojson::object>(), code::kJsonNotObject);
  const picojson::object& doc = value.get<picojson::object>();
  int32_t version = 0;
  ReadInt(doc, "version", version, code::kJsonNoVersion);
  // A version of 1 or 3 throws kJsonVersionNot2 before any part of the model is touched.
  verify(version == 2, code::kJsonVersionNot2);

  const picojson::object* s = nullptr;
  // The settings object must exist before any of its members is read. The members then fill
  // `settings` one by one, so a throw leaves the earlier ones already replaced.
  verify(korvex::JsonGetObject(doc, "settings", s) == korvex::kJsonFound, code::kJsonNoSettings);
  ReadString(*s, "smtpAddr", settings.smtpAddr, code::kJsonSmtpAddr);
  ReadInt(*s, "smtpPort", settings.smtpPort, code::kJsonSmtpPort);
  ReadInt(*s, "mailAuth", settings.mailAuth, code::kJsonMailAuth);
  ReadString(*s, "pop3Addr", settings.pop3Addr, code::kJsonPop3Addr);
  ReadString(*s, "user", settings.user, code::kJsonUser);
  ReadString(*s, "pwd", settings.pwd, code::kJsonPwd);
  ReadString(*s, "mailFrom", settings.mailFrom, code::kJsonMailFrom);
  ReadString(*s, "mailFromName", settings.mailFromName, code::kJsonMailFromName);

  const picojson::array* list = nullptr;
  verify(korvex::JsonGetArray(doc, "rule", list) == korvex::kJsonFound, code::kJsonNoRules);
  // resize keeps the existing rules at the front and default-builds any new ones. When a later
  // member throws, the rules after it keep their old or default values.
  rules.resize(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const picojson::value& element = (*list)[i];
    // Rules are checked in array order, so the first bad rule's code is thrown and the rules
    // before it are already filled.
    verify(element.is<picojson::object>(), code::kJsonRuleNotObject);
    const picojson::object& o = element.get<picojson::object>();
    Rule& r = rules[i];
    ReadBool(o, "enable", r.enable, code::kJsonEnable);
    ReadStrings(o, "mailTo", r.mailTo, code::kJsonMailTo, code::kJsonMailToElement);
    ReadStrings(o, "mailCc", r.mailCc, code::kJsonMailCc, code::kJsonMailCcElement);
    ReadStrings(o, "mailBcc", r.mailBcc, code::kJsonMailBcc, code::kJsonMailBccElement);
    ReadString(o, "subject", r.subject, code::kJsonSubject);
    ReadString(o, "body", r.body, code::kJsonBody);
    ReadBool(o, "recpient.battery", r.battery, code::kJsonBattery);
    ReadBool(o, "recpient.comm", r.comm, code::kJsonComm);
    ReadBool(o, "recpient.ch", r.ch, code::kJsonCh);
    ReadBool(o, "recpient.extPs", r.extPs, code::kJsonExtPs);
    ReadBool(o, "recpient.input", r.input, code::kJsonInput);
  }
}

}  // namespace ldx
