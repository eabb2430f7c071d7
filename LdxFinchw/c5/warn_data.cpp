/*
 * Turns a warning-format XML body into a File, and separately pre-checks the raw text. Read parses
 * the bytes into an element tree, checks the root, format and version, reads prms, then reads each
 * device with its battery, ext_ps/input/comm records and channels. Any missing or malformed item
 * aborts the whole read through Fail with its own code. Several helpers take a base code and add
 * fixed offsets for later faults. PreCheck does not parse: it only searches substrings and counts
 * tag openings and closings.
 */
#include "LdxFinchw/c5/warn_data.h"

#include <limits>
#include <string_view>

#include "LdxFinchw/c5/c5_xml_read.h"
#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/xml/error_codes.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace ldx::WarnData {
namespace {

using korvex::XmlElement;
using namespace c5::detail;

// These bounds are passed to SignedChild, so the int16_t casts in Read never see an out-of-range
// value. For example, 40000 for time_diff is rejected with its own code.
constexpr int32_t kInt16Min = std::numeric_limits<int16_t>::min();
constexpr int32_t kInt16Max = std::numeric_limits<int16_t>::max();

// A state attribute 0 to 2 with the codes missing, + 1 not digits, + 2 above
// 2.
uint8_t ReadState(const XmlElement& element, int32_t missingCode) {
  const auto state = Digits<uint32_t>(RequiredAttribute(element, u"state", missingCode));
  if (!state) Fail(missingCode + 1);
  if (*state > 2) Fail(missingCode + 2);
  return static_cast<uint8_t>(*state);
}

// An optional time child: empty text is no time.
std::optional<int64_t> ReadTime(const XmlElement& parent, int32_t missingCode,
                                int32_t notDigitsCode) {
  const std::u16string& text = RequiredChild(parent, u"unix_time", missingCode).text;
  if (text.empty()) return std::nullopt;
  const auto time = Digits<int64_t>(text);
  if (!time) Fail(notDigitsCode);
  return *time;
}

std::optional<StateRecord> ReadStateRecord(const XmlElement& device, std::u16string_view name,
                                           int32_t missingCode) {
  const XmlElement* element = device.getChild(name);
  if (element == nullptr) return std::nullopt;
  StateRecord out;
  out.state = ReadState(*element, missingCode);
  // A state-0 record reads no time. Otherwise the time codes are base+3 (missing) and base+4 (not
  // digits). For ext_ps, a state-1 element without unix_time fails at base+3.
  if (out.state != 0) out.time = ReadTime(*element, missingCode + 3, missingCode + 4);
  return out;
}

std::optional<Battery> ReadBattery(const XmlElement& device) {
  const XmlElement* batt = device.getChild(u"batt");
  if (batt == nullptr) return std::nullopt;
  Battery out;
  out.state = ReadState(*batt, c5::kABattStateMissing);
  // A state-0 battery returns with time and value unset, and its children are never looked at.
  if (out.state == 0) return out;
  out.time = ReadTime(*batt, c5::kABattStateMissing + 3, c5::kABattStateMissing + 4);
  const std::u16string& value = RequiredChild(*batt, u"value", c5::kABattStateMissing + 5).text;
  // An empty value text leaves out.value unset. Codes are +5 when missing, +6 when not digits and
  // +7 above 5.
  if (!value.empty()) {
    const auto level = Digits<uint32_t>(value);
    if (!level) Fail(c5::kABattStateMissing + 6);
    if (*level > 5) Fail(c5::kABattStateMissing + 7);
    out.value = static_cast<uint8_t>(*level);
  }
  return out;
}

Ch ReadChannel(const XmlElement& element) {
  Ch ch;
  const auto num = Digits<int32_t>(RequiredAttribute(element, u"num", c5::kAChNumMissing));
  if (!num) Fail(c5::kAChNumNotDigits);
  // The number must be digits and at least 1, so "0" fails even though it is digits.
  if (*num <= 0) Fail(c5::kAChNumNotPositive);
  ch.num = *num;
  const auto state = Digits<uint32_t>(RequiredAttribute(element, u"state", c5::kAChStateMissing));
  if (!state) Fail(c5::kAChStateNotDigits);
  // The channel state allows 0 to 6, unlike ReadState's limit of 2.
  if (*state > 6) Fail(c5::kAChStateAbove6);
  ch.state = static_cast<uint8_t>(*state);
  // A state-0 channel is num and state only, so an empty <ch .../> element is read.
  if (ch.state == 0) return ch;

  ch.name = RequiredChild(element, u"name", c5::kAChNameMissing).text;
  ch.unix_time = ReadTime(element, c5::kAChTimeMissing, c5::kAChTimeNotDigits);
  const std::u16string& id = RequiredChild(element, u"id", c5::kAChIdMissing).text;
  // An empty id stays unset. Anything above 255 is refused because the id is stored in a uint8_t.
  if (!id.empty()) {
    const auto number = Digits<uint32_t>(id);
    if (!number) Fail(c5::kAChIdNotDigits);
    if (*number > 255) Fail(c5::kAChIdAbove255);
    ch.id = static_cast<uint8_t>(*number);
  }
  ch.value = DecimalChild(element, u"value", c5::kAChValueMissing, c5::kAChValueNotDecimal);
  ch.unit = RequiredChild(element, u"unit", c5::kAChUnitMissing).text;
  ch.upper_limit =
      DecimalChild(element, u"upper_limit", c5::kAChUpperMissing, c5::kAChUpperNotDecimal);
  // The upper limit is required only for state 2 with a non-empty value. It is checked before
  // lower_limit is read, so a bad lower_limit on such a channel is reported after the upper check.
  if (ch.state == 2 && !ch.value->empty() && ch.upper_limit->empty()) {
    Fail(c5::kAChUpperEmptyInWarning);
  }
  ch.lower_limit =
      DecimalChild(element, u"lower_limit", c5::kAChLowerMissing, c5::kAChLowerNotDecimal);
  // State 3 needs a lower limit in the same way; an empty value skips the check.
  if (ch.state == 3 && !ch.value->empty() && ch.lower_limit->empty()) {
    Fail(c5::kAChLowerEmptyInWarning);
  }
  return ch;
}

Device ReadDevice(const XmlElement& element) {
  Device device;
  // The loggers write the serial as bare hex digits; reading stops at the
  // first other character, as it always did.
  device.serial =
      *ldx::Database::SerialFromHex(
          RequiredAttribute(element, u"serial", c5::kADeviceSerialMissing), false);
  device.model = RequiredAttribute(element, u"model", c5::kADeviceModelMissing);
  device.name = RequiredAttribute(element, u"name", c5::kADeviceNameMissing);
  device.batt = ReadBattery(element);
  device.ext_ps = ReadStateRecord(element, u"ext_ps", c5::kAExtPsStateMissing);
  device.input = ReadStateRecord(element, u"input", c5::kAInputStateMissing);
  device.comm = ReadStateRecord(element, u"comm", c5::kACommStateMissing);
  // Channels are read in document order, and the first bad channel stops the whole file.
  for (const XmlElement* ch : element.getChildren(u"ch")) {
    device.channels.push_back(ReadChannel(*ch));
  }
  return device;
}

// Counts `needle` in `text` from position 1 on.
size_t CountFrom1(std::string_view text, std::string_view needle) {
  size_t count = 0;
  // Searching again from at + 1 also counts overlapping matches. Skipping position 0 leaves out a
  // match at the very start of the text.
  for (size_t at = text.find(needle, 1); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

File Read(const uint8_t* begin, const uint8_t* end) {
  // A null or reversed range becomes -1. It is reported, like a size above int, as a parse error
  // with kNoData, because the parser takes an int length.
  const int64_t size = (begin == nullptr || end < begin) ? -1 : end - begin;
  korvex::XmlElement root;
  if (size < 0 || size > std::numeric_limits<int>::max()) {
    throw ldx::Exception(c5::kAParse, korvex::xml_error::kNoData);
  }
  const int rc = korvex::XmlHelper::parse(begin, static_cast<int>(size), root);
  // The parser's non-zero result goes along as the second value of the exception.
  if (rc != 0) throw ldx::Exception(c5::kAParse, rc);
  if (root.name != u"file") Fail(c5::kARootNotFile);

  File file;
  file.format = RequiredAttribute(root, u"format", c5::kAFormatMissing);
  if (file.format != u"warning") Fail(c5::kAFormatNotWarning);
  file.version = RequiredAttribute(root, u"version", c5::kAVersionMissing);
  // Optional attributes are stored only when present and otherwise stay empty.
  if (const auto* sample = Attribute(root, u"sample")) file.sample = *sample;
  if (const auto* name = Attribute(root, u"name")) file.name = *name;
  if (const auto* author = Attribute(root, u"author")) file.author = *author;

  const XmlElement& prms = RequiredChild(root, u"prms", c5::kAPrmsMissing);
  file.prms.created_time = TimeChild(prms, u"created_time", c5::kACreatedTimeMissing);
  file.prms.time_diff = static_cast<int16_t>(
      SignedChild(prms, u"time_diff", kInt16Min, kInt16Max, c5::kATimeDiffMissing));
  file.prms.std_bias = static_cast<int16_t>(
      SignedChild(prms, u"std_bias", kInt16Min, kInt16Max, c5::kAStdBiasMissing));
  file.prms.dst_bias = static_cast<int16_t>(
      SignedChild(prms, u"dst_bias", kInt16Min, kInt16Max, c5::kADstBiasMissing));

  // A file with no device elements reads as an empty device list without error.
  for (const XmlElement* device : root.getChildren(u"device")) {
    file.devices.push_back(ReadDevice(*device));
  }
  return file;
}

void PreCheck(const uint8_t* begin, const uint8_t* end) {
  // A null or reversed range gives an empty view, which then fails the first check.
  const std::string_view text(reinterpret_cast<const char*>(begin),
                              begin == nullptr || end < begin ? 0 : end - begin);
  // These are plain substring searches, so "/file" found anywhere in the text, even inside element
  // text, satisfies the check.
  if (text.find("/file") == std::string_view::npos) Fail(c5::kPreNoFileEnd);
  if (text.find("/prms") == std::string_view::npos) Fail(c5::kPreNoPrmsEnd);
  const size_t opened = CountFrom1(text, "<ch");
  // Any tag starting with "<ch" is counted. The count must equal the "/ch" count, so a
  // self-closing "<ch .../>" fails here.
  if (opened == 0) Fail(c5::kPreNoChannel);
  if (CountFrom1(text, "/ch") != opened) Fail(c5::kPreChannelsUnclosed);
  if (text.find("/device") == std::string_view::npos) Fail(c5::kPreNoDeviceEnd);
}

}  // namespace ldx::WarnData
