// Warning documents as base units post them (the postWarnings bodies of the
// test library of base-unit bodies), built from plain records with
// every element present by default; a test changes what it is about.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ldx/core/notification_settings.h"

namespace warn_testing {

// Builds a serial whose top hex digit is 5, with the model bits from bit 17 up and `low` in the
// bits below; the fields stay apart only while low is under 1 << 17 and model_bits under 2048.
// Example: SerialOf(44, 0x01) is 0x50000000 | 0x580000 | 1 = 0x50580001.
constexpr uint32_t SerialOf(uint32_t model_bits, uint32_t low) {
  return 0x50000000u | (model_bits << 17) | low;
}
constexpr uint32_t kBaseSerial = SerialOf(44, 0x01);
constexpr uint32_t kUnitSerial = SerialOf(66, 0x10);  // PipitA, two channels

// Writes the serial as exactly eight upper-case hex digits with leading zeros, which always fits
// the nine-byte buffer with its terminator; kBaseSerial gives "50580001".
inline std::string Hex(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

// An element with text, or nothing when `text` is absent.
inline std::string Element(const std::string& name, const std::optional<std::string>& text,
                           const std::string& attributes = "") {
  // A present but empty text still yields an empty element such as <name></name>; only an absent
  // optional drops the element, and the plain string fields of the records below are always
  // present.
  if (!text) return "";
  return "<" + name + attributes + ">" + *text + "</" + name + ">";
}

// One <ch> element of a device; its defaults report value 30.5 against an upper limit of 30.0 with
// no lower limit, and the optional fields can be set to nullopt to leave their elements out.
struct Ch {
  std::string state = "11";
  std::string warnType = "11";
  std::optional<std::string> eventUnixtime = "1700000100";
  std::string num = "1";
  std::string name = "Temp";
  std::optional<std::string> id = "5";
  std::string type = "13";
  std::string value = "30.5";
  std::optional<std::string> valueRaw = "1305";
  std::string unit = "C";
  std::string upperLimit = "30.0";
  std::string lowerLimit = "";
  std::string judgementTime = "600";

  // Element order is fixed. warnType goes in as an attribute of state, value carries raw only
  // while valueRaw is present, and each limit gets a fixed raw attribute (1300 upper, 1000 lower)
  // whenever its text is non-empty, whatever that text says. An empty lowerLimit therefore still
  // writes <lower_limit></lower_limit>.
  std::string xml() const {
    return "<ch>" + Element("state", state, " warnType=\"" + warnType + "\"") +
           Element("event_unixtime", eventUnixtime) + Element("num", num) + Element("name", name) +
           Element("id", id) + Element("type", type) +
           Element("value", value, valueRaw ? " raw=\"" + *valueRaw + "\"" : "") +
           Element("unit", unit) +
           Element("upper_limit", upperLimit, upperLimit.empty() ? "" : " raw=\"1300\"") +
           Element("lower_limit", lowerLimit, lowerLimit.empty() ? "" : " raw=\"1000\"") +
           Element("judgement_time", judgementTime) + "</ch>";
  }
};

// Shared by the battery and comm blocks: value is written as <level> under battery and as <type>
// under comm.
struct StateItem {
  std::string state = "10";
  std::optional<std::string> eventUnixtime = "1700000200";
  std::optional<std::string> value = "1";  // level or type
};

// One <device>; by default it has one default channel, no battery block, a comm block with state 1
// and type 0, and no alias_group element.
struct Device {
  uint32_t serial = kUnitSerial;
  std::string model = "Kestrel R-66";
  std::string name = "Unit A";
  std::string group = "G1";
  std::optional<std::string> aliasGroup;
  std::vector<Ch> chs = {Ch{}};
  std::optional<StateItem> battery;
  std::optional<StateItem> comm = StateItem{"1", "1700000300", "0"};

  std::string xml() const {
    std::string out = "<device>" + Element("serial", Hex(serial)) + Element("model", model) +
                      Element("name", name) + Element("group", group) +
                      Element("alias_group", aliasGroup);
    // Channels follow the device's own elements in vector order, then battery, then comm.
    for (const Ch& ch : chs) out += ch.xml();
    if (battery) {
      out += "<battery>" + Element("state", battery->state) +
             Element("event_unixtime", battery->eventUnixtime) + Element("level", battery->value) +
             "</battery>";
    }
    if (comm) {
      out += "<comm>" + Element("state", comm->state) +
             Element("event_unixtime", comm->eventUnixtime) + Element("type", comm->value) +
             "</comm>";
    }
    return out + "</device>";
  }
};

// A whole warning document: header fields, an optional base_unit, then every device after the
// header has closed.
struct WarnDoc {
  std::string version = "1.10";
  std::string type = "1";
  std::string created = "1700000400";
  std::string timeDiff = "540";
  std::string stdBias = "0";
  std::string dstBias = "60";
  // When set, std_bias gets the attribute select="" and dst_bias gets select="1"; both flags true
  // put a select attribute on both biases.
  bool stdSelect = true;
  bool dstSelect = false;
  uint32_t baseSerial = kBaseSerial;
  std::string baseModel = "Kestrel B-44";
  std::string baseName = "Base";
  std::string baseWarning = "0";
  bool withBaseUnit = true;
  std::vector<Device> devices = {Device{}};

  std::string xml() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><file format=\"warning\" version=\"" + version +
        "\" type=\"" + type + "\" author=\"test\"><header>" + Element("created_unixtime", created) +
        Element("time_diff", timeDiff) +
        Element("std_bias", stdBias, stdSelect ? " select=\"\"" : "") +
        Element("dst_bias", dstBias, dstSelect ? " select=\"1\"" : "");
    // Clearing withBaseUnit leaves the header without any base_unit element.
    if (withBaseUnit) {
      out += "<base_unit>" + Element("serial", Hex(baseSerial)) + Element("model", baseModel) +
             Element("name", baseName) + Element("warning", baseWarning) + "</base_unit>";
    }
    out += "</header>";
    for (const Device& d : devices) out += d.xml();
    return out + "</file>";
  }
};

// Notification rules of the tests: channel warnings to a@x and b@x, battery
// warnings to c@x (cc), sent from server@x.
inline ldx::NotificationSettings TwoRules() {
  ldx::NotificationSettings settings;
  settings.settings.mailFrom = "server@x";
  settings.settings.mailFromName = "Server";
  ldx::NotificationSettings::Rule channels;
  channels.enable = true;
  // Each rule turns off the categories it is not about; the channel rule leaves ch at the Rule
  // default, which this code does not set.
  channels.battery = channels.comm = channels.extPs = channels.input = false;
  channels.mailTo = {"a@x", "b@x"};
  ldx::NotificationSettings::Rule batteries;
  batteries.enable = true;
  batteries.ch = batteries.comm = batteries.extPs = batteries.input = false;
  batteries.mailCc = {"c@x"};
  // Rule order is kept: the channel rule first, then the battery rule.
  settings.rules = {channels, batteries};
  return settings;
}

// A text catalogue of known texts for the warning mails, in the host's
// key=text form.
inline constexpr const char* kTestCatalogue =
    "LdxKestrel.warn.success=Warning received\n"
    "LdxKestrel.warn.sendingTest.success= (sending test)\n"
    "LdxKestrel.err.504305=Unknown warning version\n"
    "LdxKestrel.warnMail.subject=[Warning]\n"
    "LdxKestrel.warnMail.bodyHeader=Report of %s\n"
    "LdxKestrel.warnMail.bodyFooter=-- end\n"
    "LdxKestrel.warnMail.remoteUnit.header=%s / %s (%s %s)\n"
    "LdxKestrel.warnMail.battery.caption=Battery\n"
    "LdxKestrel.warnMail.battery.occurrence=Battery low\n"
    "LdxKestrel.warnMail.battery.deactivated=Battery recovered\n"
    "LdxKestrel.warnMail.comm.caption=Radio\n"
    "LdxKestrel.warnMail.comm.occurrence=Radio lost\n"
    "LdxKestrel.warnMail.comm.deactivated=Radio back\n"
    "LdxKestrel.warnMail.ch.caption=CH%d\n"
    "LdxKestrel.warnMail.ch.deactivated=Recovered\n"
    "LdxKestrel.warnMail.ch.occurrence.andDeactivated=Came and went\n"
    "LdxKestrel.warnMail.valueLabel.upperLimit=Upper:\n"
    "LdxKestrel.warnMail.valueLabel.lowerLimit=Lower:\n"
    "LdxKestrel.warnMail.valueLabel.occurrenceAndDeactivated=Was:\n"
    "LdxKestrel.warnMail.ch.occurrence.upperLimit=%s above %s\n"
    "LdxKestrel.warnMail.ch.occurrence.lowerLimit=%s below %s\n"
    "LdxKestrel.warnMail.valueLabel.sensor=Sensor error\n"
    "LdxKestrel.warnMail.valueLabel.judgeTime=Judged after\n"
    "LdxKestrel.warnMail.valueLabel.eventTimeLabel=At\n"
    "LdxKestrel.unit.minutes=min\n"
    "LdxKestrel.unit.seconds=s\n"
    "LdxKestrel.warn.dateIllegal=--\n"
    "LdxKestrel.warn.dateFormatterFull=%Y-%m-%d %H:%M:%S\n"
    "LdxKestrel.warn.dateFormatterShort=%Y-%m-%d %H:%M\n"
    "Ldx.temperatureUnit.C=degC\n";

}  // namespace warn_testing
