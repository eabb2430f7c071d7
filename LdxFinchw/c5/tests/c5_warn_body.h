// A valid FinchA warning body for the tests, and the text substitutions
// that turn it into each fault.
#pragma once

#include <time.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace c5test {

// Serial of a model-29 logger (key byte 0x3A, destination 5).
inline constexpr unsigned kSerial = 0x503A0001;

// Channel 1 in an upper-limit warning (id 7, 30.5 C over 30.0), channel 2
// normal without id, battery normal.
inline const std::string kBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<file format=\"warning\" version=\"1.01\" name=\"n\" author=\"a\">"
    "<prms><created_time>1700000000</created_time><time_diff>540</time_diff>"
    "<std_bias select=\"\">0</std_bias><dst_bias>60</dst_bias></prms>"
    "<device serial=\"503A0001\" model=\"WA-29\" name=\"Store\" group=\"G1\">"
    "<batt state=\"1\"><unix_time>1700000100</unix_time><value>5</value></batt>"
    "<ch num=\"1\" state=\"2\"><name>Temp</name><unix_time>1700000200</unix_time><id>7</id>"
    "<value>30.5</value><unit>C</unit><upper_limit>30.0</upper_limit>"
    "<lower_limit></lower_limit></ch>"
    "<ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
    "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit>10</lower_limit>"
    "</ch></device></file>\r\n";

// A FinchW warning of a model-12 logger (serial 50180001, Fahrenheit,
// without battery or group): channel 1 above its upper limit (id 5, 86 F
// over 80), channel 2 normal without id.
inline const std::string kFinchWBody =
    "<?xml version=\"1.0\"?><file format=\"warning\" version=\"1.00\">"
    "<prms><created_time>1700000000</created_time><time_diff>540</time_diff>"
    "<std_bias>0</std_bias><dst_bias>0</dst_bias></prms>"
    "<device serial=\"50180001\" model=\"L-12\" name=\"Cellar\">"
    "<ch num=\"1\" state=\"2\"><name>Temp</name><unix_time>1700000200</unix_time><id>5</id>"
    "<value>86</value><unit>F</unit><upper_limit>80</upper_limit><lower_limit></lower_limit>"
    "</ch><ch num=\"2\" state=\"1\"><name>Hum</name><unix_time></unix_time><id></id>"
    "<value>45</value><unit>%</unit><upper_limit></upper_limit><lower_limit></lower_limit>"
    "</ch></device></file>\r\n";

// The host's texts for the tests, short enough to compare whole.
inline const std::map<std::string, std::string> kTexts = {
    {"Ldx.temperatureUnit.C", "°C"},
    {"Ldx.temperatureUnit.F", "°F"},
    {"LdxKestrel.warn.dateFormatterFull", "%Y-%m-%d %H:%M"},
    {"LdxFinchw.warnMail.dateIllegal", "--"},
    {"LdxFinchw.warnMail.subject", "Warning"},
    {"LdxFinchw.warnMail.ch.caption", "[ch%d:%s]"},
    {"LdxFinchw.warnMail.bodyFooter", "Footer\r\nEnd"},
    {"LdxFinchw.C5.mail.Comment", "Posted %s"},
    {"LdxFinchw.C5.mail.LoggerInfo", "Logger %s/%s/%s/%s"},
    {"LdxFinchw.C5.mail.Normal", "normal"},
    {"LdxFinchw.C5.mail.Deactive", "ended"},
    {"LdxFinchw.C5.mail.Upper", "%s%s above %s%s since %s"},
    {"LdxFinchw.C5.mail.Lower", "%s%s below %s%s since %s"},
    {"LdxFinchw.C5.mail.Sensor", "sensor (%s) since %s"},
    {"LdxFinchw.C5.sendmail.WarnMailFormat", "Header %s %s %s %08X\r\n"},
    {"LdxFinchw.C5.sendmail.subject", "Now %s (%s)"},
    {"LdxFinchw.C5.mail.Battery", "Battery"},
    {"LdxFinchw.C5.mail.BatteryOn", "low since %s"},
    {"LdxFinchw.C5.log.Normal", "Normal"},
    {"LdxFinchw.C5.log.Occurrence", "Occurrence ch%d %08X"},
    {"LdxFinchw.C5.log.Progress", "Progress ch%d %08X"},
    {"LdxFinchw.C5.log.Deactivated", "Deactivated ch%d %08X"},
    {"LdxFinchw.C5.log.Bat.Occurrence", "Battery occurrence %08X"},
    {"LdxFinchw.C5.log.Bat.Progress", "Battery progress %08X"},
    {"LdxFinchw.C5.log.Bat.Deactivated", "Battery deactivated %08X"},
};

inline std::string Lookup(const char* key) {
  const auto it = kTexts.find(key);
  return it == kTexts.end() ? std::string() : it->second;
}

// `text` with every `from` replaced by `to`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Sets the time zone (TZ) for its lifetime, restoring the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace c5test
