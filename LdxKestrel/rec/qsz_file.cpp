/*
 * Turns the XML tree of a recorded-data document into a QszFile. LoadXml parses raw bytes into a
 * root element, and QszReader::parse checks the root's name, format and version, then reads the
 * optional base and group elements and each ch element in document order. Every format problem is
 * raised as a FileLibException through Fail and is caught only in parse, which returns its code. A
 * failed parse therefore leaves file_ as it was. read and readElement wrap that code in a
 * ReadResult and set loaded_ only on success, while QszCh and QszFile derive the last record time,
 * serial, model code and the sample-or-empty test from the channels.
 */
#include "LdxKestrel/rec/qsz_file.h"

#include <limits>

#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "platform/base64.h"

namespace korvex::file {
namespace {

using korvex::XmlElement;

// Never returns; each helper below leaves this way on a format error, so parse can catch every
// error in one place.
[[noreturn]] void Fail(int32_t code) { throw FileLibException(code); }

// Returns the named child, or fails with the missing code; only presence is checked, so the
// child's text may be empty.
const XmlElement& Need(const XmlElement& parent, std::u16string_view name, int32_t missing) {
  const XmlElement* child = parent.getChild(name);
  if (child == nullptr) Fail(missing);
  return *child;
}

// [+|-]digits within [min, max].
std::optional<int64_t> Number(const std::u16string& text, int64_t min, int64_t max) {
  // Skips one leading sign. An empty text starts at 0 and a lone sign leaves i at size, and both
  // return nullopt below. Example: "-12" gives i = 1 and value 12, then -12.
  size_t i = text.empty() || (text[0] != u'+' && text[0] != u'-') ? 0 : 1;
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + (text[i] - u'0');
    if (value > (int64_t{1} << 40)) return std::nullopt;  // far beyond every range
  }
  // text is non-empty here, because the loop needed at least one digit to get this far.
  if (text[0] == u'-') value = -value;
  // The range check runs after negation, so "-0" and "+0" both give 0.
  if (value < min || value > max) return std::nullopt;
  return value;
}

template <class T>
T Read(const XmlElement& e, int32_t bad) {
  // The bounds come from T, so uint32_t rejects "-1" and uint16_t rejects "70000"; the 2^40 cap is
  // above every bound of these widths.
  const auto value =
      Number(e.text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!value) Fail(bad);
  return static_cast<T>(*value);
}

// Decoding works on ASCII bytes, so any UTF-16 unit above 0x7F fails here instead of being cut to
// a char.
std::vector<uint8_t> Base64(const std::u16string& text, int32_t bad) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) Fail(bad);
    ascii += static_cast<char>(c);
  }
  auto bytes = platform::DecodeBase64(ascii);
  if (!bytes) Fail(bad);
  return std::move(*bytes);
}

uint32_t Serial(const XmlElement& parent, int32_t missing, int32_t bad) {
  // A missing serial element and serial text that SerialFromHex cannot parse fail with different
  // codes.
  const auto serial = ldx::Database::SerialFromHex(Need(parent, u"serial", missing).text, true);
  if (!serial) Fail(bad);
  return *serial;
}

// Returns null when the attribute is absent, so callers can tell a missing attribute from an empty
// one.
const std::u16string* Attribute(const XmlElement& e, const std::u16string& name) {
  const auto found = e.attributes.find(name);
  return found == e.attributes.end() ? nullptr : &found->second;
}

// The order of the reads below fixes which code a ch element with several faults reports; a wrong
// element name fails first.
qsz126::QszCh ReadChannel(const XmlElement& e) {
  if (e.name != u"ch") Fail(3430);
  qsz126::QszCh ch;
  ch.serial = Serial(e, 3431, 3432);
  ch.model = Need(e, u"model", 3433).text;
  const XmlElement& name = Need(e, u"name", 3434);
  ch.name = name.text;
  // tag is an attribute of the name element, not a child element; it stays empty when absent.
  if (const auto* tag = Attribute(name, u"tag")) ch.tag = *tag;
  ch.num = Read<int32_t>(Need(e, u"num", 3435), 3436);
  ch.time_diff = Read<int32_t>(Need(e, u"time_diff", 3437), 3438);
  ch.std_bias = Read<int32_t>(Need(e, u"std_bias", 3439), 3440);
  ch.dst_bias = Read<int32_t>(Need(e, u"dst_bias", 3441), 3442);
  ch.time_zone = Need(e, u"time_zone", 3443).text;
  // count is read before type, unix_time and data because those need text only when the channel
  // has records; with count 0, empty text keeps the default.
  ch.count = Read<uint32_t>(Need(e, u"count", 3452), 3453);
  const XmlElement& type = Need(e, u"type", 3444);
  // The elements must exist even when empty, because Need fails on absence whatever the count.
  if (ch.count > 0 || !type.text.empty()) ch.type = Read<int32_t>(type, 3445);
  const XmlElement& time = Need(e, u"unix_time", 3446);
  if (ch.count > 0 || !time.text.empty()) ch.unix_time = Read<uint32_t>(time, 3447);
  const XmlElement& dataId = Need(e, u"data_id", 3448);
  // data_id and interval stay 0 when their text is empty, whatever the count.
  if (!dataId.text.empty()) ch.data_id = Read<uint32_t>(dataId, 3449);
  const XmlElement& interval = Need(e, u"interval", 3450);
  if (!interval.text.empty()) ch.interval = Read<uint32_t>(interval, 3451);
  const XmlElement& data = Need(e, u"data", 3454);
  if (ch.count > 0 || !data.text.empty()) ch.data = Base64(data.text, 3455);
  const XmlElement& upper = Need(e, u"upper_limit", 3456);
  // Empty limit text leaves the optional unset; a given value must fit 0 to 65535.
  if (!upper.text.empty()) ch.upper_limit = Read<uint16_t>(upper, 3457);
  const XmlElement& lower = Need(e, u"lower_limit", 3458);
  if (!lower.text.empty()) ch.lower_limit = Read<uint16_t>(lower, 3459);
  ch.scale_expr = Need(e, u"scale_expr", 3460).text;
  const XmlElement& prop = Need(e, u"record_prop", 3461);
  if (!prop.text.empty()) ch.record_prop = Base64(prop.text, 3462);
  return ch;
}

}  // namespace

namespace qsz126 {

uint32_t QszCh::getLastDataTime() const {
  // A channel without records has no last time.
  if (count == 0) return 0;
  // Example: unix_time 1000, interval 60 and count 3 give 1000 + 60 × 2 = 1120.
  if (interval != 0) return unix_time + interval * (count - 1);
  auto lowTime = [this](size_t recordSize) -> uint32_t {
    // The data must hold a whole number of records, or 0 is returned instead of reading a partial
    // record. The last record's first four bytes are read little-endian.
    if (data.empty() || data.size() % recordSize != 0) return 0;
    const size_t at = data.size() - recordSize;
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  };
  if (type == 329 || type == 341) return lowTime(10);
  if (type == 589 || type == 590) return lowTime(12);
  return 0;
}

uint32_t QszFile::getSerial() const { return channels.empty() ? 0 : channels.front().serial; }

int32_t QszFile::getModelCode() const {
  if (channels.empty()) return 0;
  // Model text that the table does not know maps to 0.
  return ModelTable::findByName(channels.front().model).value_or(0);
}

bool QszFile::isSampleOrEmpty() const {
  // The sample attribute wins even when channels hold records.
  if (sample) return true;
  for (const QszCh& ch : channels) {
    if (ch.count != 0) return false;
  }
  return true;
}

}  // namespace qsz126

// A null pointer, a zero size and an unnamed root each get their own kind-1 code. A negative size
// is passed on to the XML parser.
ReadResult LoadXml(const void* data, int size, korvex::XmlElement& root) {
  if (data == nullptr) return {1, 1};
  if (size == 0) return {1, 2};
  if (const int rc = korvex::XmlHelper::parse(data, size, root); rc != 0) return {2, rc};
  if (root.name.empty()) return {1, 3};
  return {0, 0};
}

ReadResult QszReader::readElement(const korvex::XmlElement& root) {
  // Cleared first, so a failed parse reports not loaded even after an earlier success; file_ still
  // holds the earlier document.
  loaded_ = false;
  if (const int code = parse(root); code != 0) return {3, code};
  loaded_ = true;
  return {0, 0};
}

ReadResult QszReader::read(const void* data, int size) {
  // Cleared here too, because LoadXml can fail before readElement runs.
  loaded_ = false;
  korvex::XmlElement root;
  const ReadResult loaded = LoadXml(data, size, root);
  if (loaded.kind != 0) return loaded;
  return readElement(root);
}

int QszReader::parse(const korvex::XmlElement& root) {
  try {
    // The root checks run in a fixed order: name, then format present and equal, then version
    // present and equal, giving codes 100 to 104.
    if (root.name != u"file") Fail(100);
    const std::u16string* format = Attribute(root, u"format");
    if (format == nullptr) Fail(101);
    if (*format != u"recorded_data") Fail(102);
    const std::u16string* version = Attribute(root, u"version");
    if (version == nullptr) Fail(103);
    if (*version != u"1.26") Fail(104);

    // The document is built in a fresh object and published only after every channel is read, so
    // an exception leaves file_ untouched.
    auto file = std::make_shared<qsz126::QszFile>();
    file->version = *version;
    // sample follows the attribute's presence; its value is never read.
    file->sample = Attribute(root, u"sample") != nullptr;
    if (const auto* name = Attribute(root, u"name")) file->name = *name;
    if (const auto* author = Attribute(root, u"author")) file->author = *author;
    // base and group are optional, but when present their child elements are required.
    if (const XmlElement* base = root.getChild(u"base")) {
      file->base = std::make_shared<qsz126::QszBase>();
      file->base->serial = Serial(*base, 3411, 3412);
      file->base->model = Need(*base, u"model", 3413).text;
      file->base->name = Need(*base, u"name", 3414).text;
    }
    if (const XmlElement* group = root.getChild(u"group")) {
      file->group = std::make_shared<qsz126::QszGroup>();
      file->group->name = Need(*group, u"name", 3421).text;
    }
    // Channels keep document order, and later code numbers them 1, 2, and so on by position.
    for (const XmlElement* ch : root.getChildren(u"ch")) file->channels.push_back(ReadChannel(*ch));
    file_ = std::move(file);
    return 0;
  } catch (const FileLibException& e) {
    return e.code;
  }
}

}  // namespace korvex::file
