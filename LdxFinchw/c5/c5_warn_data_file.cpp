/*
 * Turns the XML body of a warning post into a C5WarnDataFile and checks it. ParseC5WarnBody parses
 * raw bytes into an element tree. ReadC5WarnDataFile reads the root's attributes, the prms block
 * and exactly one device with its battery and channels, failing with a code that names the missing
 * or malformed item. CheckC5WarnDataFile then applies rules across fields: version "1.01", a
 * positive creation time, exactly one of std_bias and dst_bias selected, a model code of 29-31
 * taken from the serial, and non-empty channels numbered from 1 in order. Reading and checking are
 * separate calls, and C5Run makes them in that order.
 */
#include "LdxFinchw/c5/c5_warn_data_file.h"

#include <limits>
#include <optional>

#include "LdxFinchw/c5/c5_xml_read.h"
#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace {

using korvex::XmlElement;
using namespace c5::detail;

// A parameter in minutes, returned in seconds.
int64_t MinutesAsSeconds(const XmlElement& prms, std::u16string_view name, int32_t missingCode) {
  // The minutes are limited to the int32 range and then widened before multiplying, so the product
  // cannot overflow. Example: 540 becomes 32400.
  return static_cast<int64_t>(SignedChild(prms, name, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), missingCode)) *
         60;
}

C5WarnDataFile::Prms ReadPrms(const XmlElement& file) {
  const XmlElement& prms = RequiredChild(file, u"prms", c5::kPrmsMissing);
  C5WarnDataFile::Prms out;
  out.created_time = TimeChild(prms, u"created_time", c5::kCreatedTimeMissing);
  out.time_diff = MinutesAsSeconds(prms, u"time_diff", c5::kTimeDiffMissing);
  out.std_bias = MinutesAsSeconds(prms, u"std_bias", c5::kStdBiasMissing);
  out.dst_bias = MinutesAsSeconds(prms, u"dst_bias", c5::kDstBiasMissing);
  // Only the presence of the select attribute counts; its value is never read.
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
  // Accepts states 1, 2 and 80; any other number fails with kBattStateUnknown.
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
  // A null result from the conversion fails with the step's NotDigits code.
  if (!time) Fail(c5::kBattTimeNotDigits);
  out.time = *time;
  const auto value =
      EmptyOrDigits<int32_t>(RequiredChild(batt, u"value", c5::kBattValueMissing).text);
  if (!value) Fail(c5::kBattValueNotDigits);
  out.value = *value;
  return out;
}

C5WarnDataFile::Channel ReadChannel(const XmlElement& ch) {
  C5WarnDataFile::Channel out;
  const auto num = Digits<int32_t>(RequiredAttribute(ch, u"num", c5::kChNumMissing));
  if (!num) Fail(c5::kChNumNotDigits);
  out.num = *num;
  const auto state = Digits<uint32_t>(RequiredAttribute(ch, u"state", c5::kChStateMissing));
  if (!state) Fail(c5::kChStateNotDigits);
  // Accepts states 1, 2, 3, 4, 80 and 81, and 81 keeps a code of its own distinct from 1. Any
  // other number fails.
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
  // DecimalChild takes two codes: one for a missing element and one for text that is not decimal.
  out.value = DecimalChild(ch, u"value", c5::kChValueMissing, c5::kChValueNotDecimal);
  out.unit = RequiredChild(ch, u"unit", c5::kChUnitMissing).text;
  out.upper_limit = DecimalChild(ch, u"upper_limit", c5::kChUpperMissing, c5::kChUpperNotDecimal);
  out.lower_limit = DecimalChild(ch, u"lower_limit", c5::kChLowerMissing, c5::kChLowerNotDecimal);
  return out;
}

C5WarnDataFile::Device ReadDevice(const XmlElement& file) {
  const auto devices = file.getChildren(u"device");
  // Zero devices and two or more devices fail alike.
  if (devices.size() != 1) Fail(c5::kDeviceCount);
  const XmlElement& device = *devices.front();
  C5WarnDataFile::Device out;
  const auto serial = ldx::Database::SerialFromHex(
      RequiredAttribute(device, u"serial", c5::kSerialMissing), true);
  if (!serial) Fail(c5::kSerialNotHex);
  out.serial = *serial;
  out.model = RequiredAttribute(device, u"model", c5::kModelMissing);
  if (out.model.empty()) Fail(c5::kModelEmpty);
  out.name = RequiredAttribute(device, u"name", c5::kNameMissing);
  out.group = RequiredAttribute(device, u"group", c5::kGroupMissing);
  out.battery = ReadBattery(device);
  // Channels are read in document order, and each is fully checked before the count is. A
  // malformed third channel therefore fails with its own code, not kChannelCount.
  for (const XmlElement* ch : device.getChildren(u"ch")) out.channels.push_back(ReadChannel(*ch));
  if (out.channels.size() != 2) Fail(c5::kChannelCount);
  return out;
}

}  // namespace

void ParseC5WarnBody(const uint8_t* data, int64_t length, korvex::XmlElement& root) {
  // A null pointer and a negative length each have their own code. A body too long for the
  // parser's int length fails as a parse error with sub-code 0.
  if (data == nullptr) Fail(c5::kBodyNull);
  if (length < 0) Fail(c5::kBodyNegativeLength);
  if (length > std::numeric_limits<int>::max()) throw ldx::Exception(c5::kBodyParse, 0);
  const int rc = korvex::XmlHelper::parse(data, static_cast<int>(length), root);
  // The parser's nonzero return value becomes the sub-code of kBodyParse.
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
  // The version is checked here, not while reading, so ReadC5WarnDataFile alone accepts any
  // version text.
  if (file.version != u"1.01") Fail(c5::kVersionNot101);
  if (file.prms.created_time <= 0) Fail(c5::kCreatedTimeNotPositive);
  // Equal flags mean that both biases or neither is selected, and both cases fail.
  if (file.prms.std_selected == file.prms.dst_selected) Fail(c5::kBiasSelect);
  const C5WarnDataFile::Device& device = file.device;
  if (device.serial == 0) Fail(c5::kSerialZero);
  if (device.model.empty()) Fail(c5::kModelEmptyCheck);
  if (device.name.empty()) Fail(c5::kNameEmptyCheck);
  const uint32_t model = korvex::ModelCodeFromSerial(device.serial);
  // The model code comes from the serial, not from the model attribute text.
  if (model < 29 || model > 31) Fail(c5::kModelNotFinchA);
  for (size_t i = 0; i < device.channels.size(); ++i) {
    // Example: the channel at index 0 must carry num 1, and the one at index 1 must carry num 2.
    if (device.channels[i].num != static_cast<int32_t>(i + 1)) Fail(c5::kChNumOutOfOrder);
    if (device.channels[i].name.empty()) Fail(c5::kChNameEmpty);
  }
}
