/*
 * Turns the bytes of a posted warning document into a WarnDataFile, then checks the result.
 * WarnXmlLoader parses the bytes into an XmlElement tree. ParseWarnData walks that tree from the
 * top: the root attributes, then the header with its optional base unit, then each device with its
 * channels, battery and comm. WarnDataValidator then checks the finished records against the model
 * rules it is given. Every failure throws ldx::Exception: reading failures carry one outer code
 * and a sub-code naming the element and the fault, and check failures carry another. Numeric text
 * must be plain digits and is converted with saturation, so an oversized number is clamped and
 * then rejected by a range test instead of wrapping into an accepted value.
 */
#include "LdxKestrel/warn/warn_xml_loader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "LdxKestrel/warn/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace korvex::warn {

// Only 0, 1, 2 and 10 through 17 are accepted, so the cast below never yields a value outside that
// set; ReadState and the warnType attribute both rely on this.
std::optional<WarnState> makeWarnState(int64_t value) {
  if (value == 0 || value == 1 || value == 2 || (value >= 10 && value <= 17)) {
    return static_cast<WarnState>(value);
  }
  return std::nullopt;
}

namespace {

using korvex::XmlElement;

// Raises ldx::Exception(code, subCode) for one document.
struct Reader {
  // The outer exception code shared by every failure of one document; helpers pass only the
  // sub-code.
  int32_t code;
  // Because fail never returns, callers write `if (bad) fail(x);` and may use the checked pointer
  // or value on the next line without an else.
  [[noreturn]] void fail(int32_t subCode) const { throw ldx::Exception(code, subCode); }

  const XmlElement& child(const XmlElement& parent, std::u16string_view name,
                          int32_t missing) const {
    const XmlElement* found = parent.getChild(name);
    if (found == nullptr) fail(missing);
    return *found;
  }
};

bool IsDigits(const std::u16string& text) { return korvex::IsDigitsW(text.c_str()); }

bool IsSignedDigits(const std::u16string& text) {
  // A single leading sign is dropped before the digit test, so "+30" and "-30" are tested as "30".
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) return IsDigits(text.substr(1));
  return IsDigits(text);
}

// The value of a digit text, saturating at `limit`.
uint64_t DigitsValue(std::u16string_view text, uint64_t limit) {
  // Callers check the text with IsDigits first, so each character here is a digit; an empty text
  // yields 0.
  uint64_t value = 0;
  for (char16_t c : text) {
    const uint64_t d = static_cast<uint64_t>(c - u'0');
    // This tests whether value * 10 + d would pass the limit, before multiplying. Example with
    // limit 1000 and text "1001": after "100", d is 1 and (1000 - 1) / 10 is 99; 100 > 99, so the
    // result is 1000.
    if (value > (limit - d) / 10) return limit;
    value = value * 10 + d;
  }
  return value;
}

int64_t SignedMinutesAsSeconds(const std::u16string& text) {
  // The text has already passed IsSignedDigits, so it holds a sign or digits only.
  const bool negative = text[0] == u'-';
  const std::u16string_view digits =
      (text[0] == u'+' || text[0] == u'-') ? std::u16string_view(text).substr(1) : text;
  // Limited so that the seconds fit in 64 bits.
  const auto minutes =
      static_cast<int64_t>(DigitsValue(digits, std::numeric_limits<int64_t>::max() / 60));
  // For example, "-540" gives 540 minutes and returns -32400 seconds. Capping the minutes at max /
  // 60 keeps this product inside int64_t.
  return (negative ? -minutes : minutes) * 60;
}

bool IsHex(const std::u16string& text) {
  // An empty text is rejected here, before all_of, which would accept it.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

// Hexadecimal digits as a serial; values beyond 32 bits saturate.
uint32_t HexValue(const std::u16string& text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    // OR-ing with 0x20 lowercases 'A'..'F'. For example, "1F" gives 1, then 1 * 16 + 15 = 31.
    const uint64_t d = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
    value = value * 16 + d;
    // The test runs after every digit, so value never exceeds 0xFFFFFFFF * 16 + 15 and the 64-bit
    // sum cannot wrap.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

std::optional<std::u16string> Attribute(const XmlElement& element, std::u16string_view name) {
  const auto found = element.attributes.find(std::u16string(name));
  // Only a missing attribute gives nullopt; an attribute with an empty value is returned as an
  // empty string.
  if (found == element.attributes.end()) return std::nullopt;
  return found->second;
}

// A state element's value: missing, empty, not digits, not a state value are
// the four codes from `first`.
WarnState ReadState(const Reader& r, const XmlElement& parent, int32_t first) {
  const XmlElement& e = r.child(parent, u"state", first);
  if (e.text.empty()) r.fail(first + 1);
  if (!IsDigits(e.text)) r.fail(first + 2);
  // The limit of 1000 clamps an over-long digit string to a value outside the accepted set, so it
  // fails with first + 3.
  const auto state = makeWarnState(static_cast<int64_t>(DigitsValue(e.text, 1000)));
  if (!state) r.fail(first + 3);
  return *state;
}

// The battery and comm elements share one layout of codes from `base`:
//   +0..+3 state, +4 / +5 state 0 with event time / value, +6 other state,
//   +7..+9 event time missing / empty for state 10 / not digits,
//   +10..+12 value missing / empty / not digits.
struct StateItem {
  WarnState state = kStateNone;
  int64_t eventUnixtime = 0;
  int64_t value = 0;
};

// Battery passes true for the last argument, so an empty level is accepted unless the state is
// kStateOccurring. Comm passes false, so an empty type always fails.
StateItem ReadStateItem(const Reader& r, const XmlElement& e, int32_t base,
                        std::u16string_view valueName, bool emptyValueOnlyForActive) {
  StateItem item;
  item.state = ReadState(r, e, base);
  const XmlElement* time = e.getChild(u"event_unixtime");
  const XmlElement* value = e.getChild(valueName);
  // kStateNone takes neither child: the item returns with its zero defaults.
  if (item.state == kStateNone) {
    if (time != nullptr) r.fail(base + 4);
    if (value != nullptr) r.fail(base + 5);
    return item;
  }
  if (item.state != kStateEnded && item.state != kStateOccurring) r.fail(base + 6);
  if (time == nullptr) r.fail(base + 7);
  // An empty event time is accepted only when the state is kStateEnded, and eventUnixtime stays 0.
  if (time->text.empty()) {
    if (item.state == kStateOccurring) r.fail(base + 8);
  } else if (!IsDigits(time->text)) {
    r.fail(base + 9);
  } else {
    item.eventUnixtime =
        static_cast<int64_t>(DigitsValue(time->text, std::numeric_limits<int64_t>::max()));
  }
  if (value == nullptr) r.fail(base + 10);
  if (value->text.empty()) {
    if (!emptyValueOnlyForActive || item.state == kStateOccurring) r.fail(base + 11);
  } else if (!IsDigits(value->text)) {
    r.fail(base + 12);
  } else {
    // The value is clamped to int32_t's maximum, so ReadRemoteUnit's narrowing cast keeps it.
    item.value = static_cast<int64_t>(DigitsValue(value->text, 0x7FFFFFFF));
  }
  return item;
}

// A `raw` attribute: decimal digits into 32 bits (saturating).
uint32_t ReadRaw(const Reader& r, const XmlElement& e, int32_t missing, int32_t notDigits) {
  const auto raw = Attribute(e, u"raw");
  if (!raw) r.fail(missing);
  if (!IsDigits(*raw)) r.fail(notDigits);
  // For example, raw "4294967296" saturates to 0xFFFFFFFF.
  return static_cast<uint32_t>(DigitsValue(*raw, 0xFFFFFFFFu));
}

WarnDataCh ReadCh(const Reader& r, const XmlElement& e) {
  WarnDataCh ch;
  ch.state = ReadState(r, e, 504420);
  // The state element is looked up a second time for its warnType attribute. Its value must be in
  // the same set that makeWarnState accepts.
  const auto warnType = Attribute(r.child(e, u"state", 504420), u"warnType");
  if (!warnType) r.fail(504424);
  if (!IsDigits(*warnType)) r.fail(504425);
  const auto kind = makeWarnState(static_cast<int64_t>(DigitsValue(*warnType, 1000)));
  if (!kind) r.fail(504426);
  ch.warnType = *kind;

  const XmlElement& time = r.child(e, u"event_unixtime", 504427);
  // An event_unixtime element must be present, but an empty one leaves eventUnixtime as the record
  // was built.
  if (!time.text.empty()) {
    if (!IsDigits(time.text)) r.fail(504429);
    ch.eventUnixtime =
        static_cast<int64_t>(DigitsValue(time.text, std::numeric_limits<int64_t>::max()));
  }

  const XmlElement& num = r.child(e, u"num", 504430);
  if (num.text.empty()) r.fail(504431);
  if (!IsDigits(num.text)) r.fail(504432);
  ch.num = static_cast<int32_t>(DigitsValue(num.text, 0x7FFFFFFF));
  // A num of "0" fails here. checkRemoteUnit later uses num - 1 as the channel index, so this
  // keeps that index at 0 or above.
  if (ch.num < 1) r.fail(504433);

  ch.name = r.child(e, u"name", 504434).text;

  const XmlElement& id = r.child(e, u"id", 504435);
  if (id.text.empty()) {
    // An empty id is accepted for warnType 13 in any state. When the state is kStateEnded or
    // kStateCameAndWent, warnType 1 and 2 are accepted as well.
    const bool ended = ch.state == kStateEnded || ch.state == kStateCameAndWent;
    const bool mayBeEmpty =
        ended ? (ch.warnType == 1 || ch.warnType == 2 || ch.warnType == 13) : ch.warnType == 13;
    if (!mayBeEmpty) r.fail(504436);
  } else {
    if (!IsDigits(id.text)) r.fail(504437);
    const uint64_t value = DigitsValue(id.text, 65536);
    // With a limit of 65536, any value from 65536 up, including a saturated long string, fails. So
    // 65535 is the largest id that reaches the uint16_t.
    if (value >= 65536) r.fail(504438);
    ch.id = static_cast<uint16_t>(value);
  }

  const XmlElement& type = r.child(e, u"type", 504452);
  if (type.text.empty()) r.fail(504453);
  if (!IsDigits(type.text)) r.fail(504454);
  ch.type = static_cast<int32_t>(DigitsValue(type.text, 0x7FFFFFFF));
  if (ch.type < 1) r.fail(504455);

  const XmlElement& value = r.child(e, u"value", 504439);
  ch.value = value.text;
  // A raw attribute is read only for a non-empty value whose type is not 77 or 78.
  if (!ch.value.empty() && ch.type != 77 && ch.type != 78) {
    ch.valueRaw = ReadRaw(r, value, 504440, 504441);
  }
  ch.unit = r.child(e, u"unit", 504442).text;

  const XmlElement& upper = r.child(e, u"upper_limit", 504443);
  ch.upperLimit = upper.text;
  // Each limit needs its raw attribute only when its text is non-empty.
  if (!ch.upperLimit.empty()) ch.upperLimitRaw = ReadRaw(r, upper, 504444, 504445);
  const XmlElement& lower = r.child(e, u"lower_limit", 504446);
  ch.lowerLimit = lower.text;
  if (!ch.lowerLimit.empty()) ch.lowerLimitRaw = ReadRaw(r, lower, 504447, 504448);

  const XmlElement& judgement = r.child(e, u"judgement_time", 504449);
  if (judgement.text.empty()) {
    // An empty judgement_time fails only for kKindUpperLimit and kKindLowerLimit. A "0" passes
    // here but is rejected by checkCh for those same states.
    if (ch.state == kKindUpperLimit || ch.state == kKindLowerLimit) r.fail(504450);
  } else {
    if (!IsDigits(judgement.text)) r.fail(504451);
    ch.judgementTime = static_cast<int32_t>(DigitsValue(judgement.text, 0x7FFFFFFF));
  }
  return ch;
}

// A `serial` child: missing, empty, not hexadecimal are the codes from
// `missing`.
uint32_t ReadSerial(const Reader& r, const XmlElement& parent, int32_t missing) {
  const XmlElement& serial = r.child(parent, u"serial", missing);
  // The sub-codes run missing, missing + 1 and missing + 2 for absent, empty and non-hexadecimal.
  if (serial.text.empty()) r.fail(missing + 1);
  if (!IsHex(serial.text)) r.fail(missing + 2);
  return HexValue(serial.text);
}

std::shared_ptr<WarnDataBaseUnit> ReadBaseUnit(const Reader& r, const XmlElement& e) {
  auto unit = std::make_shared<WarnDataBaseUnit>();
  unit->serial = ReadSerial(r, e, kBaseSerialMissing);
  unit->model = r.child(e, u"model", 504343).text;
  unit->name = r.child(e, u"name", 504344).text;
  const XmlElement& warning = r.child(e, u"warning", 504345);
  if (warning.text.empty()) r.fail(504346);
  if (!IsDigits(warning.text)) r.fail(504347);
  const uint64_t flag = DigitsValue(warning.text, 2);
  // The limit of 2 lets "0" and "1" through as false and true. Any other number fails with 504348.
  if (flag > 1) r.fail(504348);
  unit->warning = flag == 1;
  return unit;
}

std::shared_ptr<WarnDataHeader> ReadHeader(const Reader& r, const XmlElement& e) {
  auto header = std::make_shared<WarnDataHeader>();
  const XmlElement& created = r.child(e, u"created_unixtime", 504320);
  if (!IsDigits(created.text)) r.fail(504321);
  header->createdUnixtime =
      static_cast<int64_t>(DigitsValue(created.text, std::numeric_limits<int64_t>::max()));

  // Each bias uses sub-codes missing and missing + 1. It returns whether a "select" attribute is
  // present, whatever its value; the result for time_diff is not used.
  const auto bias = [&](std::u16string_view name, int32_t missing, int64_t& seconds) {
    const XmlElement& b = r.child(e, name, missing);
    if (!IsSignedDigits(b.text)) r.fail(missing + 1);
    seconds = SignedMinutesAsSeconds(b.text);
    return Attribute(b, u"select").has_value();
  };
  bias(u"time_diff", 504322, header->timeDiff);
  header->stdSelect = bias(u"std_bias", 504324, header->stdBias);
  header->dstSelect = bias(u"dst_bias", 504326, header->dstBias);

  // base_unit is optional at reading; the check for a missing base unit comes later, in
  // WarnDataValidator::check.
  if (const XmlElement* base = e.getChild(u"base_unit")) header->baseUnit = ReadBaseUnit(r, *base);
  return header;
}

WarnDataRemoteUnit ReadRemoteUnit(const Reader& r, const XmlElement& e) {
  WarnDataRemoteUnit unit;
  unit.serial = ReadSerial(r, e, kDeviceSerialMissing);
  unit.model = r.child(e, u"model", 504403).text;
  unit.name = r.child(e, u"name", 504404).text;
  unit.group = r.child(e, u"group", 504405).text;
  if (const XmlElement* alias = e.getChild(u"alias_group")) unit.aliasGroup = alias->text;
  // Channels keep their document order, and any one failing channel stops the whole document.
  for (const XmlElement* ch : e.getChildren(u"ch")) unit.chs.push_back(ReadCh(r, *ch));
  if (const XmlElement* battery = e.getChild(u"battery")) {
    // A present battery element that is in kStateNone passes reading. checkRemoteUnit rejects that
    // state later.
    const StateItem item = ReadStateItem(r, *battery, kBattery, u"level", true);
    unit.battery = std::make_shared<WarnDataBattery>();
    unit.battery->state = item.state;
    unit.battery->eventUnixtime = item.eventUnixtime;
    unit.battery->level = static_cast<int32_t>(item.value);
  }
  if (const XmlElement* comm = e.getChild(u"comm")) {
    const StateItem item = ReadStateItem(r, *comm, kComm, u"type", false);
    unit.comm = std::make_shared<WarnDataComm>();
    unit.comm->state = item.state;
    unit.comm->eventUnixtime = item.eventUnixtime;
    unit.comm->type = static_cast<int32_t>(item.value);
  }
  return unit;
}

}  // namespace

// Checks run in a fixed order: format, version, type, header, then devices. A document with
// several faults reports the first one met.
WarnDataFile ParseWarnData(int32_t code, const XmlElement& root) {
  const Reader r{code};
  WarnDataFile file;
  const auto format = Attribute(root, u"format");
  if (!format) r.fail(kFormatMissing);
  if (*format != u"warning") r.fail(kFormatNotWarning);

  const auto version = Attribute(root, u"version");
  if (!version) r.fail(kVersionMissing);
  if (!korvex::IsDecimalNumberW(*version)) r.fail(kVersionNotNumber);
  // Only the first two decimals count. "1.1", "1.10" and "1.109" all give 110, while "1.11" gives
  // 111 and fails.
  const double hundredths = std::trunc(korvex::ToDouble(*version) * 100);
  if (hundredths != 110) r.fail(kVersionNot110);
  file.version = *version;

  const auto type = Attribute(root, u"type");
  if (!type) r.fail(kTypeMissing);
  if (!IsDigits(*type)) r.fail(kTypeNotDigits);
  // With a limit of 3, types 0 to 2 pass, and anything larger clamps to 3 or more and fails.
  const uint64_t typeValue = DigitsValue(*type, 3);
  if (typeValue > 2) r.fail(kTypeAbove2);
  file.type = static_cast<int>(typeValue);
  file.author = Attribute(root, u"author").value_or(u"");

  file.header = ReadHeader(r, r.child(root, u"header", kHeaderMissing));
  for (const XmlElement* device : root.getChildren(u"device")) {
    file.remoteUnits.push_back(ReadRemoteUnit(r, *device));
  }
  return file;
}

void WarnDataValidator::check(int32_t code, const WarnDataFile& file) const {
  // A sending-test document returns here with no checks at all, not even for a header.
  if (file.type == kDocumentSendingTest) return;
  const auto fail = [code](int32_t subCode) { throw ldx::Exception(code, subCode); };
  if (file.header == nullptr) fail(kCheckNoHeader);
  if (file.header->createdUnixtime < 0) fail(kCheckNegativeCreated);
  if (file.header->stdSelect && file.header->dstSelect) fail(kCheckBothBiases);
  const auto& base = file.header->baseUnit;
  if (base == nullptr) fail(kCheckNoBaseUnit);
  // The base unit's serial must map to model code 44.
  if (korvex::ModelCodeFromSerial(base->serial) != 44) fail(kCheckBaseUnitModel);
  if (base->model.empty()) fail(kCheckBaseUnitModelEmpty);
  // Only a changes document needs at least one device. A full document needs comm on every device.
  if (file.type == kDocumentChanges && file.remoteUnits.empty()) fail(kCheckNoRemoteUnit);
  for (const WarnDataRemoteUnit& unit : file.remoteUnits) {
    if (file.type == kDocumentFull && unit.comm == nullptr) fail(kCheckNoComm);
    checkRemoteUnit(code, unit);
  }
}

void WarnDataValidator::checkRemoteUnit(int32_t code, const WarnDataRemoteUnit& unit) const {
  const auto fail = [code](int32_t subCode) { throw ldx::Exception(code, subCode); };
  static constexpr uint32_t kRemoteUnitModels[] = {64,  65,  66,  92,  93,  94,  96,  97,
                                                   98,  99,  258, 259, 265, 266, 267, 268,
                                                   269, 270, 271, 272, 273, 274, 275};
  // The serial's model code must be one of those in the table above.
  const uint32_t model = korvex::ModelCodeFromSerial(unit.serial);
  if (std::find(std::begin(kRemoteUnitModels), std::end(kRemoteUnitModels), model) ==
      std::end(kRemoteUnitModels)) {
    fail(kCheckRemoteUnitModel);
  }
  if (unit.model.empty()) fail(kCheckRemoteUnitModelEmpty);
  if (unit.chs.empty() && unit.battery == nullptr && unit.comm == nullptr) {
    fail(kCheckRemoteUnitEmpty);
  }

  // When no modelCodeByName rule is set, 0 is passed as the model code.
  const int32_t kinds = m_rules.modelCodeByName ? m_rules.modelCodeByName(unit.model) : 0;
  for (const WarnDataCh& ch : unit.chs) {
    checkCh(code, ch);
    const std::vector<int32_t> allowed = m_rules.expectedChTypes
                                             ? m_rules.expectedChTypes(ch.num - 1, kinds)
                                             : std::vector<int32_t>{};
    // When the expectedChTypes rule is missing or returns no types, every channel fails here.
    if (allowed.empty()) fail(kCheckNoChTypes);
    if (std::find(allowed.begin(), allowed.end(), ch.type) == allowed.end()) fail(kCheckChType);
  }
  if (const auto& b = unit.battery) {
    // Reading lets kStateNone through for battery and comm, so this is where it is rejected.
    if (b->state != kStateEnded && b->state != kStateOccurring) fail(kCheckBatteryState);
    if (b->eventUnixtime < 0) fail(kCheckBatteryTime);
    if (b->level > 5) fail(kCheckBatteryLevel);
  }
  if (const auto& c = unit.comm) {
    if (c->state != kStateEnded && c->state != kStateOccurring) fail(kCheckCommState);
    if (c->eventUnixtime < 0) fail(kCheckCommTime);
    if (c->type != 0 && c->type != 1) fail(kCheckCommType);
  }
}

void WarnDataValidator::checkCh(int32_t code, const WarnDataCh& ch) {
  const auto fail = [code](int32_t subCode) { throw ldx::Exception(code, subCode); };
  // A channel in kStateNone fails; after that, only the limit and pulse or range states carry
  // extra rules.
  if (ch.state == kStateNone) fail(kCheckChStateNone);
  if (ch.eventUnixtime < 0) fail(kCheckChTime);
  switch (ch.state) {
    case kKindUpperLimit:
      if (ch.upperLimit.empty()) fail(kCheckUpperLimitEmpty);
      // Both limit states need a non-zero judgement time and a value besides their limit text.
      if (ch.judgementTime == 0) fail(kCheckUpperJudgement);
      if (ch.value.empty()) fail(kCheckUpperValue);
      break;
    case kKindLowerLimit:
      if (ch.lowerLimit.empty()) fail(kCheckLowerLimitEmpty);
      if (ch.judgementTime == 0) fail(kCheckLowerJudgement);
      if (ch.value.empty()) fail(kCheckLowerValue);
      break;
    case kKindPulseRising:
    case kKindPulseFalling:
    case kKindRangeOver:
    case kKindRangeUnder:
      if (ch.value.empty()) fail(kCheckKindValue);
      break;
    default:
      break;
  }
}

WarnDataFile WarnXmlLoader(const uint8_t* body, int32_t length, const WarnModelRules& rules) {
  // Argument errors use their own codes with sub-code 0, before any parsing starts.
  if (body == nullptr) throw ldx::Exception(kNoBody, 0);
  if (length < 0) throw ldx::Exception(kNegativeLength, 0);
  korvex::XmlElement root;
  const int result = korvex::XmlHelper::parse(body, length, root);
  // The XML reader's non-zero result becomes the sub-code.
  if (result != 0) throw ldx::Exception(kXmlUnreadable, result);
  if (root.name != u"file") throw ldx::Exception(kRead, kRootNotFile);
  WarnDataFile file = ParseWarnData(kRead, root);
  // Reading faults carry kRead and check faults carry kCheck, so a caller can tell them apart by
  // code alone. The rules are copied into a new validator on each call.
  WarnDataValidator(rules).check(kCheck, file);
  return file;
}

}  // namespace korvex::warn
