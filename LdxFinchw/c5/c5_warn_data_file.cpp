#include "LdxFinchw/c5/c5_warn_data_file.h"

#include <charconv>
#include <limits>
#include <optional>

#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace {

using korvex::XmlElement;

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The ASCII bytes of `text`; nullopt when a character is not ASCII (no
// number can hold one).
std::optional<std::string> Ascii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// Digits only, within T's range.
template <class T>
std::optional<T> Digits(const std::u16string& text) {
  if (!korvex::IsDigitsW(text.c_str())) return std::nullopt;
  const std::string ascii = *Ascii(text);
  T value{};
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

// Empty (0) or digits within T's range.
template <class T>
std::optional<T> EmptyOrDigits(const std::u16string& text) {
  if (text.empty()) return T{};
  return Digits<T>(text);
}

// Digits with an optional leading sign, within 32 bits.
std::optional<int32_t> SignedDigits(const std::u16string& text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text[0] == u'-';
  const std::u16string digits = (negative || text[0] == u'+') ? text.substr(1) : text;
  const auto magnitude = Digits<int64_t>(digits);
  if (!magnitude) return std::nullopt;
  const int64_t value = negative ? -*magnitude : *magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// The serial's hex digits; beyond 32 bits saturates at FFFFFFFF.
std::optional<uint32_t> HexSerial(const std::u16string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = std::min<uint64_t>(value * 16 + digit, 0xFFFFFFFFull);
  }
  return static_cast<uint32_t>(value);
}

const std::u16string* Attribute(const XmlElement& element, std::u16string_view name) {
  const auto it = element.attributes.find(std::u16string(name));
  return it == element.attributes.end() ? nullptr : &it->second;
}

const std::u16string& RequiredAttribute(const XmlElement& element, std::u16string_view name,
                                        int32_t missingCode) {
  const std::u16string* value = Attribute(element, name);
  if (value == nullptr) Fail(missingCode);
  return *value;
}

const XmlElement& RequiredChild(const XmlElement& element, std::u16string_view name,
                                int32_t missingCode) {
  const XmlElement* child = element.getChild(name);
  if (child == nullptr) Fail(missingCode);
  return *child;
}

// A parameter in minutes with codes missing, empty, not signed digits (the
// three codes follow each other); returns seconds.
int64_t MinutesAsSeconds(const XmlElement& prms, std::u16string_view name, int32_t missingCode) {
  const XmlElement& element = RequiredChild(prms, name, missingCode);
  if (element.text.empty()) Fail(missingCode + 1);
  const auto minutes = SignedDigits(element.text);
  if (!minutes) Fail(missingCode + 2);
  return static_cast<int64_t>(*minutes) * 60;
}

C5WarnDataFile::Prms ReadPrms(const XmlElement& file) {
  const XmlElement& prms = RequiredChild(file, u"prms", c5::kPrmsMissing);
  C5WarnDataFile::Prms out;
  const XmlElement& created = RequiredChild(prms, u"created_time", c5::kCreatedTimeMissing);
  if (created.text.empty()) Fail(c5::kCreatedTimeMissing + 1);
  const auto createdTime = Digits<int64_t>(created.text);
  if (!createdTime) Fail(c5::kCreatedTimeMissing + 2);
  out.created_time = *createdTime;
  out.time_diff = MinutesAsSeconds(prms, u"time_diff", c5::kTimeDiffMissing);
  out.std_bias = MinutesAsSeconds(prms, u"std_bias", c5::kStdBiasMissing);
  out.dst_bias = MinutesAsSeconds(prms, u"dst_bias", c5::kDstBiasMissing);
  out.std_selected = Attribute(*prms.getChild(u"std_bias"), u"select") != nullptr;
  out.dst_selected = Attribute(*prms.getChild(u"dst_bias"), u"select") != nullptr;
  return out;
}

C5WarnDataFile::Battery ReadBattery(const XmlElement& device) {
  const XmlElement& batt = RequiredChild(device, u"batt", c5::kBattMissing);
  C5WarnDataFile::Battery out;
  const std::u16string& state = RequiredAttribute(batt, u"state", c5::kBattStateMissing);
  const auto stateValue = Digits<uint32_t>(state);
  if (!stateValue) Fail(c5::kBattStateNotDigits);
  switch (*stateValue) {
    case 1:
      out.code = C5WarnDataFile::kBatteryNormal;
      break;
    case 2:
      out.code = C5WarnDataFile::kBatteryWarning;
      break;
    case 80:
      out.code = C5WarnDataFile::kBatteryNone;
      break;
    default:
      Fail(c5::kBattStateUnknown);
  }
  const auto time =
      EmptyOrDigits<int64_t>(RequiredChild(batt, u"unix_time", c5::kBattTimeMissing).text);
  if (!time) Fail(c5::kBattTimeNotDigits);
  out.time = *time;
  const auto value =
      EmptyOrDigits<int32_t>(RequiredChild(batt, u"value", c5::kBattValueMissing).text);
  if (!value) Fail(c5::kBattValueNotDigits);
  out.value = *value;
  return out;
}

// The text of a child that must hold nothing or a decimal number.
std::u16string DecimalText(const XmlElement& ch, std::u16string_view name, int32_t missingCode,
                           int32_t notDecimalCode) {
  const std::u16string& text = RequiredChild(ch, name, missingCode).text;
  if (!text.empty() && !korvex::IsDecimalNumberW(text)) Fail(notDecimalCode);
  return text;
}

C5WarnDataFile::Channel ReadChannel(const XmlElement& ch) {
  C5WarnDataFile::Channel out;
  const auto num = Digits<int32_t>(RequiredAttribute(ch, u"num", c5::kChNumMissing));
  if (!num) Fail(c5::kChNumNotDigits);
  out.num = *num;
  const auto state = Digits<uint32_t>(RequiredAttribute(ch, u"state", c5::kChStateMissing));
  if (!state) Fail(c5::kChStateNotDigits);
  switch (*state) {
    case 1:
      out.code = C5WarnDataFile::kChNormal;
      break;
    case 2:
      out.code = C5WarnDataFile::kChUpper;
      break;
    case 3:
      out.code = C5WarnDataFile::kChLower;
      break;
    case 4:
      out.code = C5WarnDataFile::kChSensor;
      break;
    case 80:
      out.code = C5WarnDataFile::kChNone;
      break;
    case 81:
      out.code = C5WarnDataFile::kChNormal81;
      break;
    default:
      Fail(c5::kChStateUnknown);
  }
  out.name = RequiredChild(ch, u"name", c5::kChNameMissing).text;
  const auto time =
      EmptyOrDigits<int64_t>(RequiredChild(ch, u"unix_time", c5::kChTimeMissing).text);
  if (!time) Fail(c5::kChTimeNotDigits);
  out.unix_time = *time;
  const auto id = EmptyOrDigits<int32_t>(RequiredChild(ch, u"id", c5::kChIdMissing).text);
  if (!id) Fail(c5::kChIdNotDigits);
  out.id = *id;
  out.value = DecimalText(ch, u"value", c5::kChValueMissing, c5::kChValueNotDecimal);
  out.unit = RequiredChild(ch, u"unit", c5::kChUnitMissing).text;
  out.upper_limit = DecimalText(ch, u"upper_limit", c5::kChUpperMissing, c5::kChUpperNotDecimal);
  out.lower_limit = DecimalText(ch, u"lower_limit", c5::kChLowerMissing, c5::kChLowerNotDecimal);
  return out;
}

C5WarnDataFile::Device ReadDevice(const XmlElement& file) {
  const auto devices = file.getChildren(u"device");
  if (devices.size() != 1) Fail(c5::kDeviceCount);
  const XmlElement& device = *devices.front();
  C5WarnDataFile::Device out;
  const auto serial = HexSerial(RequiredAttribute(device, u"serial", c5::kSerialMissing));
  if (!serial) Fail(c5::kSerialNotHex);
  out.serial = *serial;
  out.model = RequiredAttribute(device, u"model", c5::kModelMissing);
  if (out.model.empty()) Fail(c5::kModelEmpty);
  out.name = RequiredAttribute(device, u"name", c5::kNameMissing);
  out.group = RequiredAttribute(device, u"group", c5::kGroupMissing);
  out.battery = ReadBattery(device);
  for (const XmlElement* ch : device.getChildren(u"ch")) out.channels.push_back(ReadChannel(*ch));
  if (out.channels.size() != 2) Fail(c5::kChannelCount);
  return out;
}

}  // namespace

void ParseC5WarnBody(const uint8_t* data, int64_t length, korvex::XmlElement& root) {
  if (data == nullptr) Fail(c5::kBodyNull);
  if (length < 0) Fail(c5::kBodyNegativeLength);
  if (length > std::numeric_limits<int>::max()) throw ldx::Exception(c5::kBodyParse, 0);
  const int rc = korvex::XmlHelper::parse(data, static_cast<int>(length), root);
  if (rc != 0) throw ldx::Exception(c5::kBodyParse, rc);
}

C5WarnDataFile ReadC5WarnDataFile(const korvex::XmlElement& root) {
  C5WarnDataFile file;
  const std::u16string& format = RequiredAttribute(root, u"format", c5::kFormatMissing);
  if (format != u"warning") Fail(c5::kFormatNotWarning);
  file.version = RequiredAttribute(root, u"version", c5::kVersionMissing);
  file.prms = ReadPrms(root);
  file.device = ReadDevice(root);
  return file;
}

void CheckC5WarnDataFile(const C5WarnDataFile& file) {
  if (file.version != u"1.01") Fail(c5::kVersionNot101);
  if (file.prms.created_time <= 0) Fail(c5::kCreatedTimeNotPositive);
  if (file.prms.std_selected == file.prms.dst_selected) Fail(c5::kBiasSelect);
  const C5WarnDataFile::Device& device = file.device;
  if (device.serial == 0) Fail(c5::kSerialZero);
  if (device.model.empty()) Fail(c5::kModelEmptyCheck);
  if (device.name.empty()) Fail(c5::kNameEmptyCheck);
  const uint32_t model = korvex::ModelCodeFromSerial(device.serial);
  if (model < 29 || model > 31) Fail(c5::kModelNotFinchA);
  for (size_t i = 0; i < device.channels.size(); ++i) {
    if (device.channels[i].num != static_cast<int32_t>(i + 1)) Fail(c5::kChNumOutOfOrder);
    if (device.channels[i].name.empty()) Fail(c5::kChNameEmpty);
  }
}
