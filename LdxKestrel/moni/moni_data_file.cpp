/*
 * Turns the XML tree of a "current_readings" document into a MoniDataFile tree. The tree runs from
 * the file to its base and groups, then to remote units, channels, and each channel's current and
 * record elements. Each parse function reads its required child elements through the Need helpers
 * and throws an element-specific code on a missing, empty or malformed value. The check functions
 * then test fields against each other on the finished tree, and MoniDataFile::check hands each
 * remote unit to RemoteUnitCheck. The number helpers accept only unsigned ASCII digits and fail
 * instead of overflowing.
 */
#include "LdxKestrel/moni/moni_data_file.h"

#include <limits>
#include <string>
#include <string_view>

#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/moni/remote_unit_check.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/chtype/kx_ch_type_base.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"
#include "ldx/plugin/db/serial_text.h"
#include "platform/base64.h"

using korvex::XmlElement;

namespace moni_text {

// Takes only the digits 0-9, with no sign or spaces, and gives up as soon as the value passes max.
// With max at most the uint32 maximum, value * 10 + 9 cannot overflow int64. For example, "42"
// gives 42 and "" gives none.
std::optional<int64_t> Digits(const std::u16string& text, int64_t max) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace moni_text

namespace {

using moni_text::Digits;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();

[[noreturn]] void Fail(int32_t code, int32_t subCode = 0) { throw ldx::Exception(code, subCode); }

// True when the decimal `text` is 1.26 or more, that is, when its hundredths
// truncated to an integer reach 126. Decided on the digits: a version of
// many digits or a large exponent has hundredths no integer holds, and a
// double rounds "1.2599999999999999999" up to 1.26.
// REQUIRES: korvex::IsDecimalNumberW(text).
bool VersionAtLeast126(std::u16string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    // A negative version is never at least 1.26.
    if (text[i] == u'-') return false;  // no more than 0
    ++i;
  }
  // The digits of the integer part and of the fraction are collected into one string, and
  // intDigits remembers where the point was.
  std::string digits;  // integer and fraction digits, without the point
  int64_t intDigits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++intDigits) {
    digits += static_cast<char>(text[i]);
  }
  if (i < text.size() && text[i] == u'.') {
    for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      digits += static_cast<char>(text[i]);
    }
  }
  // An exponent stops growing once past 10^17 (so below 10^18): already
  // then no count of digits a text can hold brings the first significant
  // digit back to the units place.
  constexpr int64_t kExponentLimit = 100'000'000'000'000'000;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      // Digits past the limit are still consumed but no longer added, so an exponent of any length
      // cannot overflow.
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - u'0');
    }
    if (negative) exponent = -exponent;
  }
  // Leading zeros are skipped; for "0.0126" the digits are "00126" and first is 2.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;  // 0
  // The value is 0.ddd... x 10^point with d the digits from `first` on.
  const int64_t point = intDigits - static_cast<int64_t>(first) + exponent;
  if (point != 1) return point > 1;
  std::string leading = digits.substr(first, 3);
  // The padding turns "1.3" into "130". A string comparison of two equal-length digit strings is a
  // numeric comparison, so "130" is at least "126".
  leading.resize(3, '0');
  return leading >= "126";
}

const XmlElement& Need(const XmlElement& parent, std::u16string_view name, int32_t missing) {
  const XmlElement* child = parent.getChild(name);
  if (child == nullptr) Fail(missing);
  return *child;
}

// A required element of digits: missing, empty, not digits (or beyond the
// field) each with its code.
int32_t NeedDigits(const XmlElement& parent, std::u16string_view name, int32_t missing,
                   int32_t empty, int32_t notDigits, int64_t factor = 1) {
  const XmlElement& child = Need(parent, name, missing);
  if (child.text.empty()) Fail(empty);
  // Capping at kInt32Max / factor keeps the product within int32. For example, a time_diff of
  // "540" with factor 60 gives 32400.
  const auto value = Digits(child.text, kInt32Max / factor);
  if (!value) Fail(notDigits);
  return static_cast<int32_t>(*value * factor);
}

uint32_t NeedSerial(const XmlElement& parent, int32_t missing, int32_t empty, int32_t notHex) {
  const XmlElement& child = Need(parent, u"serial", missing);
  if (child.text.empty()) Fail(empty);
  const auto serial = ldx::Database::SerialFromHex(child.text, true);
  if (!serial) Fail(notHex);
  return *serial;
}

int32_t NeedModel(const XmlElement& parent, std::u16string& model, int32_t missing, int32_t empty,
                  int32_t unknown) {
  const XmlElement& child = Need(parent, u"model", missing);
  if (child.text.empty()) Fail(empty);
  model = child.text;
  const auto code = ModelTable::findByName(child.text);
  // A name that maps to code 0 counts as unknown, like a name not in the table.
  if (!code || *code == 0) Fail(unknown);
  return *code;
}

// An element that must exist and whose empty text reads as 0.
int64_t OptionalDigits(const XmlElement& parent, std::u16string_view name, int32_t missing,
                       int32_t notDigits, int64_t max) {
  const XmlElement& child = Need(parent, name, missing);
  // An empty element reads as 0 without failing.
  if (child.text.empty()) return 0;
  const auto value = Digits(child.text, max);
  if (!value) Fail(notDigits);
  return *value;
}

// A time: digits up to 4294967295 (UTC seconds stored unsigned 32-bit).
uint32_t ParseTime(const std::u16string& text, int32_t notDigits, int32_t tooLarge) {
  if (text.empty()) Fail(notDigits);
  // Non-digits are caught here first, so that the nullopt from Digits below can only mean a value
  // above 4294967295.
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') Fail(notDigits);
  }
  const auto seconds = Digits(text, kUint32Max);
  if (!seconds) Fail(tooLarge);
  return static_cast<uint32_t>(*seconds);
}

const std::u16string* Attribute(const XmlElement& element, const std::u16string& name) {
  const auto found = element.attributes.find(name);
  return found == element.attributes.end() ? nullptr : &found->second;
}

// Splits on '\n' only, and a '\r' stays in the line. For example, "a\nb\n" gives {"a", "b", ""},
// and an empty text gives one empty line.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines(1);
  for (char16_t c : text) {
    if (c == u'\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// The first four lines are slope, intercept, significant digits and unit, and any lines after them
// are ignored.
Vorlix::ScaleExpr ParseScaleExpr(const std::u16string& text) {
  const std::vector<std::u16string> lines = Lines(text);
  if (lines.size() < 4) Fail(501511);
  Vorlix::ScaleExpr expr;
  auto decimal = [](const std::u16string& line, int32_t empty, int32_t bad,
                    Vorlix::ScaleDecimal& out) {
    if (line.empty()) Fail(empty);
    if (!korvex::IsDecimalNumberW(line)) Fail(bad);
    out.value = korvex::ToDouble(line);
    out.normalize();
  };
  decimal(lines[0], 501512, 501513, expr.slope);
  decimal(lines[1], 501514, 501515, expr.intercept);
  // The significant-digit line must be present and be unsigned digits, while the unit line may be
  // empty.
  if (lines[2].empty()) Fail(501516);
  const auto digits = Digits(lines[2], kInt32Max);
  if (!digits) Fail(501517);
  expr.sigDigits = static_cast<int32_t>(*digits);
  expr.unit = lines[3];
  return expr;
}

}  // namespace

bool IsTimedChannelType(int32_t type) {
  switch (type) {
    case 269: case 329: case 341: case 464: case 465: case 589: case 590: return true;
    default: return false;
  }
}

// Returns the channel type's raw value size plus 8 for a timed type, or 0 for an unknown type or a
// non-positive raw size. For example, raw size 2 on a timed type gives 10.
int32_t RecordValueSize(int32_t type) {
  const korvex::detail::KxChTypeBase* channelType = korvex::detail::KxChTypeByCode(type);
  const int32_t raw = channelType != nullptr ? channelType->rawSize() : 0;
  if (raw <= 0) return 0;
  return raw + (IsTimedChannelType(type) ? 8 : 0);
}

std::shared_ptr<MoniDataFile> MoniDataFile::parse(const XmlElement& root) {
  // The root's name, format and version are checked before anything else is built.
  if (root.name != u"file") Fail(501800);
  const std::u16string* format = Attribute(root, u"format");
  if (format == nullptr) Fail(501801);
  if (*format != u"current_readings") Fail(501802);
  const std::u16string* version = Attribute(root, u"version");
  if (version == nullptr) Fail(501805);
  if (!korvex::IsDecimalNumberW(*version)) Fail(501806);
  if (!VersionAtLeast126(*version)) Fail(501807);

  auto file = std::make_shared<MoniDataFile>();
  file->version = *version;
  if (const auto* name = Attribute(root, u"name")) file->name = *name;
  if (const auto* author = Attribute(root, u"author")) file->author = *author;
  // Any value of the sample attribute, an empty one included, marks a sample.
  file->sample = Attribute(root, u"sample") != nullptr;
  // Here the base is optional; MoniDataFile::check requires it for documents that are not samples.
  if (const XmlElement* base = root.getChild(u"base")) file->base = MoniDataBase::parse(*base);
  // A sample's groups are never read.
  if (file->sample) return file;
  for (const XmlElement* group : root.getChildren(u"group")) {
    file->groups.push_back(MoniDataGroup::parse(*group));
  }
  if (file->groups.empty()) Fail(501815);
  return file;
}

std::shared_ptr<MoniDataBase> MoniDataBase::parse(const XmlElement& e) {
  if (e.name != u"base") Fail(501100);
  auto base = std::make_shared<MoniDataBase>();
  base->serial = NeedSerial(e, 501101, 501102, 501103);
  base->modelCode = NeedModel(e, base->model, 501105, 501106, 501107);
  base->name = Need(e, u"name", 501110).text;
  // These three values are stored multiplied by 60.
  base->timeDiff = NeedDigits(e, u"time_diff", 501115, 501116, 501117, 60);
  base->stdBias = NeedDigits(e, u"std_bias", 501120, 501121, 501122, 60);
  base->dstBias = NeedDigits(e, u"dst_bias", 501125, 501126, 501127, 60);
  base->timeZone = Need(e, u"time_zone", 501130).text;
  return base;
}

std::shared_ptr<MoniDataGroup> MoniDataGroup::parse(const XmlElement& e) {
  if (e.name != u"group") Fail(501200);
  auto group = std::make_shared<MoniDataGroup>();
  // A missing num reuses 501200, the code of a wrongly named element.
  group->num = NeedDigits(e, u"num", 501200, 501201, 501202);
  if (group->num < 1) Fail(501203);
  group->name = Need(e, u"name", 501210).text;
  for (const XmlElement* remote : e.getChildren(u"remote")) {
    group->remotes.push_back(MoniDataRemoteUnit::parse(*remote));
  }
  return group;
}

std::shared_ptr<MoniDataRemoteUnit> MoniDataRemoteUnit::parse(const XmlElement& e) {
  if (e.name != u"remote") Fail(501300);
  auto unit = std::make_shared<MoniDataRemoteUnit>();
  unit->serial = NeedSerial(e, 501301, 501302, 501303);
  unit->modelCode = NeedModel(e, unit->model, 501305, 501306, 501307);
  unit->num = NeedDigits(e, u"num", 501310, 501311, 501312);
  unit->name = Need(e, u"name", 501315).text;
  if (const XmlElement* alias = e.getChild(u"alias_group")) unit->aliasGroup = alias->text;
  const XmlElement& rssi = Need(e, u"rssi", 501320);
  // An empty rssi leaves both rssi and repeater unset, and a repeater is read only when rssi has
  // text.
  if (!rssi.text.empty()) {
    const auto level = Digits(rssi.text, kInt32Max);
    if (!level) Fail(501321);
    unit->rssi = static_cast<int32_t>(*level);
    if (const auto* repeater = Attribute(rssi, u"repeater"); repeater && !repeater->empty()) {
      const auto value = Digits(*repeater, kInt32Max);
      if (!value) Fail(501322);
      unit->repeater = static_cast<int32_t>(*value);
    }
  }
  for (const XmlElement* ch : e.getChildren(u"ch")) {
    unit->channels.push_back(MoniDataCh::parse(*ch));
  }
  return unit;
}

std::shared_ptr<MoniDataCh> MoniDataCh::parse(const XmlElement& e) {
  if (e.name != u"ch") Fail(501500);
  auto ch = std::make_shared<MoniDataCh>();
  ch->num = NeedDigits(e, u"num", 501501, 501502, 501503);
  ch->name = Need(e, u"name", 501504).text;
  const XmlElement& scale = Need(e, u"scale_expr", 501510);
  if (!scale.text.empty()) ch->scaleExpr = ParseScaleExpr(scale.text);
  ch->current = MoniDataCurrent::parse(Need(e, u"current", 501520));
  ch->record = MoniDataRecord::parse(Need(e, u"record", 501521));
  return ch;
}

std::shared_ptr<MoniDataCurrent> MoniDataCurrent::parse(const XmlElement& e) {
  if (e.name != u"current") Fail(501600);
  auto current = std::make_shared<MoniDataCurrent>();
  const std::u16string* state = Attribute(e, u"state");
  if (state == nullptr) Fail(501601);
  const auto posted = Digits(*state, kInt32Max);
  if (!posted) Fail(501602);
  // Posted states are mapped to internal ones: posted 1 becomes 2, 2 becomes 3, and 3 becomes 1.
  // The range test comes before the index, and Digits never yields a negative value.
  static constexpr int32_t kInternal[] = {0, 2, 3, 1, 4, 5};
  if (*posted > 5) Fail(501603);
  current->state = kInternal[*posted];

  current->unixTime = ParseTime(Need(e, u"unix_time", 501605).text, 501606, 501607);
  current->timeStr = Need(e, u"time_str", 501610).text;
  if (current->timeStr.empty()) Fail(501611);
  const XmlElement& value = Need(e, u"value", 501615);
  current->value = value.text;
  // Without the attribute, valid keeps the value it has in a new MoniDataCurrent.
  if (const auto* valid = Attribute(value, u"valid")) {
    if (*valid == u"true") {
      current->valid = true;
    } else if (*valid == u"false") {
      current->valid = false;
    } else {
      Fail(501616);
    }
  }
  if (current->valid && current->value.empty()) Fail(501617);
  current->unit = Need(e, u"unit", 501620).text;
  const XmlElement& batt = Need(e, u"batt", 501625);
  if (!batt.text.empty()) {
    std::u16string digits = batt.text;
    bool negative = false;
    // The text is non-empty here, so reading digits[0] is in range. A lone sign leaves no digits
    // and fails with 501626, while "-1" gives -1.
    if (digits[0] == u'+' || digits[0] == u'-') {
      negative = digits[0] == u'-';
      digits.erase(0, 1);
    }
    const auto level = Digits(digits, kInt32Max);
    if (!level) Fail(501626);
    current->batt = static_cast<int32_t>(negative ? -*level : *level);
  }
  return current;
}

std::shared_ptr<MoniDataRecord> MoniDataRecord::parse(const XmlElement& e) {
  if (e.name != u"record") Fail(501700);
  auto record = std::make_shared<MoniDataRecord>();
  // An empty type, data_id or interval reads as 0, which is what a record without samples must
  // have.
  record->type = static_cast<int32_t>(OptionalDigits(e, u"type", 501701, 501702, kInt32Max));
  const XmlElement& time = Need(e, u"unix_time", 501705);
  if (!time.text.empty()) record->unixTime = ParseTime(time.text, 501706, 501707);
  record->dataId = static_cast<int32_t>(OptionalDigits(e, u"data_id", 501710, 501711, kInt32Max));
  record->interval =
      static_cast<int32_t>(OptionalDigits(e, u"interval", 501715, 501716, kInt32Max));
  record->count = NeedDigits(e, u"count", 501720, 501721, 501722);
  const XmlElement& data = Need(e, u"data", 501725);
  if (!data.text.empty()) {
    std::string ascii;
    ascii.reserve(data.text.size());
    // Characters above 0x7F fail before decoding, and they share code 501726 with a base64
    // decoding failure.
    for (char16_t c : data.text) {
      if (c > 0x7F) Fail(501726);
      ascii += static_cast<char>(c);
    }
    auto bytes = platform::DecodeBase64(ascii);
    if (!bytes) Fail(501726);
    record->data = std::move(*bytes);
  }
  return record;
}

// A count of 0 requires every other field to be zero or empty. Otherwise type and time are
// required, and the interval too unless the type is timed. The data length must then equal the
// value size times count; for example, raw size 2 with count 3 needs 6 bytes, or 30 for a timed
// type.
void MoniDataRecord::check() const {
  if (count < 0) Fail(501750);
  if (count == 0) {
    if (type != 0) Fail(501760);
    if (unixTime != 0) Fail(501761);
    if (dataId != 0) Fail(501762);
    if (interval != 0) Fail(501763);
    if (!data.empty()) Fail(501764);
    return;
  }
  if (type == 0) Fail(501751);
  if (unixTime == 0) Fail(501752);
  if (dataId < 0) Fail(501753);
  if (interval <= 0 && !IsTimedChannelType(type)) Fail(501754);
  const int32_t size = RecordValueSize(type);
  if (size <= 0) Fail(501755);
  // The product is formed in 64 bits so that size * count cannot overflow.
  if (static_cast<int64_t>(data.size()) != static_cast<int64_t>(size) * count) Fail(501756);
}

// The valid flag and the state must agree, batt must lie in -1..5, and the record must pass its
// own check. A valid current needs at least one sample.
void MoniDataCh::check() const {
  if (num <= 0) Fail(501550);
  if (current->timeStr.empty()) Fail(501641);
  if (current->valid) {
    if (current->state != kStateValid) Fail(501642);
    if (current->value.empty()) Fail(501643);
  } else if (current->state == kStateValid) {
    Fail(501644);
  }
  if (current->batt && (*current->batt < -1 || *current->batt > 5)) Fail(501645);
  record->check();
  if (record->count <= 0) {
    if (current->valid) Fail(501560);
    return;
  }
  // Only internal states 0, 3 and 4, that is posted 0, 2 and 4, may carry samples. For those
  // states the last sample time must equal the current time; for example, time 1000, interval 60
  // and count 3 give 1120.
  switch (current->state) {
    case 0: case 3: case 4: {
      const int64_t last = static_cast<int64_t>(record->count - 1) * record->interval +
                           record->unixTime;
      if (last != static_cast<int64_t>(current->unixTime)) Fail(501552);
      break;
    }
    default: Fail(501551);
  }
}

void MoniDataFile::check() const {
  if (version.empty()) Fail(501850);
  // A sample needs only its version.
  if (sample) return;
  if (!base) Fail(501851);
  if (groups.empty()) Fail(501852);
  if (base->serial == 0) Fail(501100);
  if (base->modelCode == 0) Fail(501101);
  if (base->model.empty()) Fail(501102);
  // A null group or unit fails here, and each unit then goes through its per-model rules.
  for (const auto& group : groups) {
    if (!group) Fail(501853);
    if (group->num < 1) Fail(501200);
    for (const auto& unit : group->remotes) {
      if (!unit) Fail(501201);
      RemoteUnitCheck::run(*unit);
    }
  }
}
