/*
 * Parses the logger's XML upload into a C3Data record and writes that record as a little-endian
 * binary dump. Parse walks the tree top-down: file, then base, then group, remote and its two ch
 * elements. Each helper first fixes the child count and then reads children by index, throwing
 * ldx::Exception with the failing check's code. Per-channel values are gathered in C3ChData and
 * cross-checked between the two channels before they are copied into the record. Dump replaces the
 * output vector's contents with the fields in a fixed order.
 */
#include "LdxFinchw/c3_data.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <optional>
#include <string_view>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "platform/base64.h"

namespace LdxFinchw {
namespace {

using korvex::XmlElement;

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Child indexes children directly, so every parser calls this first to keep its indices in range.
void CheckCount(const XmlElement& e, size_t n, int32_t code) {
  if (e.children.size() != n) Fail(code);
}

// Child `i`, which must be named `name`.
const XmlElement& Child(const XmlElement& e, size_t i, std::u16string_view name, int32_t code) {
  const XmlElement& child = *e.children[i];
  if (child.name != name) Fail(code);
  return child;
}

// ASCII digits only (no sign, no blank), within T's range; else `code`.
template <class T>
T Digits(const std::u16string& text, int32_t code) {
  std::string ascii;
  for (char16_t c : text) {
    // A sign, blank or non-digit fails here, so "-5" and " 5" are refused while "007" gives 7.
    if (c < u'0' || c > u'9') Fail(code);
    ascii += static_cast<char>(c);
  }
  if (ascii.empty()) Fail(code);
  T value{};
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.data() + ascii.size()) Fail(code);
  return value;
}

// An optional sign, then digits, in minutes; seconds (x 60) within 32 bits.
int32_t SignedMinutesAsSeconds(const std::u16string& text, int32_t code) {
  std::u16string_view digits = text;
  bool negative = false;
  // "-90" gives minutes 90 and then -5400 seconds; "90" and "+90" both give 5400.
  if (!digits.empty() && (digits[0] == u'+' || digits[0] == u'-')) {
    negative = digits[0] == u'-';
    digits.remove_prefix(1);
  }
  const int64_t minutes = Digits<int64_t>(std::u16string(digits), code);
  // Checked before the multiplication, which would overflow for 19 digits.
  if (minutes > std::numeric_limits<int32_t>::max()) Fail(code);
  const int64_t seconds = (negative ? -minutes : minutes) * 60;
  // The sign is applied first: minutes 35791395 give 2147483700 seconds, above INT32_MAX, so this
  // fails, while 35791394 gives 2147483640 and passes.
  if (seconds < INT32_MIN || seconds > INT32_MAX) Fail(code);
  return static_cast<int32_t>(seconds);
}

// Scratch values of one ch element. ParseRemote fills one per channel, compares the fields both
// must share, and copies the rest into C3Data.
struct C3ChData {
  int32_t num = 0;
  std::u16string name;
  int64_t currentUnixTime = 0;
  std::u16string timeStr;
  bool valid = true;
  std::u16string unit;
  int32_t batt = 0;
  int32_t type = 0;
  int64_t recordUnixTime = 0;
  uint16_t dataId = 0;
  int32_t interval = 0;
  int32_t count = 0;
  std::vector<uint8_t> data;
};

void ParseCurrent(const XmlElement& e, C3ChData& ch) {
  CheckCount(e, 5, 100380);
  ch.currentUnixTime = Digits<int64_t>(Child(e, 0, u"unix_time", 100381).text, 100382);
  ch.timeStr = Child(e, 1, u"time_str", 100383).text;
  if (ch.timeStr.empty()) Fail(100384);
  const XmlElement& value = Child(e, 2, u"value", 100385);
  const auto valid = value.attributes.find(u"valid");
  // A missing valid attribute counts as true; any value but "true" or "false" fails with 100386.
  if (valid == value.attributes.end() || valid->second == u"true") {
    ch.valid = true;
  } else if (valid->second == u"false") {
    ch.valid = false;
  } else {
    Fail(100386);
  }
  ch.unit = Child(e, 3, u"unit", 100387).text;
  ch.batt = Digits<int32_t>(Child(e, 4, u"batt", 100388).text, 100389);
  // Digits already refuses a sign, so batt is held to 0..5 by this upper check alone.
  if (ch.batt > 5) Fail(100390);
}

void ParseRecord(const XmlElement& e, C3ChData& ch) {
  CheckCount(e, 6, 100400);
  ch.type = Digits<int32_t>(Child(e, 0, u"type", 100401).text, 100402);
  ch.recordUnixTime = Digits<int64_t>(Child(e, 1, u"unix_time", 100403).text, 100404);
  // Read as 32 bits, then only the low 16 are kept, so 65537 becomes 1.
  ch.dataId = static_cast<uint16_t>(Digits<uint32_t>(Child(e, 2, u"data_id", 100405).text, 100406) &
                                    0xFFFF);
  ch.interval = Digits<int32_t>(Child(e, 3, u"interval", 100407).text, 100408);
  if (ch.interval <= 0) Fail(100409);
  ch.count = Digits<int32_t>(Child(e, 4, u"count", 100410).text, 100411);
  // A larger block could not be dumped (16-bit byte count).
  if (ch.count > C3Data::kMaxCount) Fail(100416);
  const std::u16string& text = Child(e, 5, u"data", 100413).text;
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    // The Base64 text must be 7-bit; a wider char16_t fails with the same code as undecodable
    // text.
    if (c > 0x7F) Fail(100414);
    ascii += static_cast<char>(c);
  }
  std::optional<std::vector<uint8_t>> bytes = platform::DecodeBase64(ascii);
  if (!bytes) Fail(100414);
  // Two bytes per sample: count 3 needs exactly 6 decoded bytes, and count 0 needs an empty block.
  if (bytes->size() != 2 * static_cast<size_t>(ch.count)) Fail(100415);
  ch.data = std::move(*bytes);
}

void ParseCh(const XmlElement& e, C3ChData& ch) {
  CheckCount(e, 5, 100360);
  ch.num = Digits<int32_t>(Child(e, 0, u"num", 100361).text, 100362);
  // Only the range is checked here; ParseRemote checks that the first ch is 1 and the second is 2.
  if (ch.num != 1 && ch.num != 2) Fail(100363);
  Child(e, 1, u"scale_expr", 100364);
  ch.name = Child(e, 2, u"name", 100365).text;
  ParseCurrent(Child(e, 3, u"current", 100366), ch);
  ParseRecord(Child(e, 4, u"record", 100367), ch);
}

void ParseBase(const XmlElement& e, C3Data& d) {
  CheckCount(e, 7, 100240);
  // serial, model and name are only checked for place and name; the record takes these values from
  // remote.
  Child(e, 0, u"serial", 100241);
  Child(e, 1, u"model", 100242);
  Child(e, 2, u"name", 100243);
  d.timeDiff = SignedMinutesAsSeconds(Child(e, 3, u"time_diff", 100244).text, 100245);
  d.stdBias = SignedMinutesAsSeconds(Child(e, 4, u"std_bias", 100246).text, 100247);
  d.dstBias = SignedMinutesAsSeconds(Child(e, 5, u"dst_bias", 100248).text, 100249);
  d.timeZone = Child(e, 6, u"time_zone", 100250).text;
}

void ParseRemote(const XmlElement& e, C3Data& d) {
  CheckCount(e, 7, 100300);
  d.serial = *ldx::Database::SerialFromHex(Child(e, 0, u"serial", 100301).text, false);
  const uint32_t model = korvex::ModelCodeFromSerial(d.serial);
  if (!((model >= 9 && model <= 14) || (model >= 26 && model <= 31))) Fail(100302);
  d.model = Child(e, 1, u"model", 100303).text;
  if (d.model.empty()) Fail(100304);
  Child(e, 2, u"num", 100305);
  d.name = Child(e, 3, u"name", 100306).text;
  Child(e, 4, u"rssi", 100307);
  C3ChData ch1, ch2;
  ParseCh(Child(e, 5, u"ch", 100308), ch1);
  ParseCh(Child(e, 6, u"ch", 100309), ch2);
  // Both channels report one logger reading, so time, battery and block shape must match; names,
  // units, types and samples may differ.
  if (ch1.num != 1) Fail(100320);
  if (ch2.num != 2) Fail(100321);
  if (ch1.currentUnixTime != ch2.currentUnixTime) Fail(100322);
  if (ch1.timeStr != ch2.timeStr) Fail(100323);
  if (ch1.batt != ch2.batt) Fail(100324);
  if (ch1.recordUnixTime != ch2.recordUnixTime) Fail(100325);
  if (ch1.dataId != ch2.dataId) Fail(100326);
  if (ch1.interval != ch2.interval) Fail(100327);
  if (ch1.count != ch2.count) Fail(100328);

  d.recordUnixTime = ch1.recordUnixTime;
  d.currentUnixTime = ch1.currentUnixTime;
  d.dataId = ch1.dataId;
  d.count = ch1.count;
  d.batt = ch1.batt;
  d.interval = ch1.interval;
  d.ch1Name = ch1.name;
  d.ch1Unit = ch1.unit;
  d.ch1Type = ch1.type;
  d.ch1Data = std::move(ch1.data);
  d.ch2Name = ch2.name;
  d.ch2Unit = ch2.unit;
  d.ch2Type = ch2.type;
  d.ch2Data = std::move(ch2.data);
  // The current reading is the block's last sample.
  if (d.count >= 2) {
    // For example, record time 1000, interval 60 and count 3 must give current time 1000 + 2 * 60
    // = 1120; the int64_t keeps count times interval from overflowing.
    if (d.recordUnixTime + int64_t{d.count - 1} * d.interval != d.currentUnixTime) Fail(100340);
  } else if (d.recordUnixTime != d.currentUnixTime) {
    Fail(100341);
  }
}

void ParseGroup(const XmlElement& e, C3Data& d) {
  CheckCount(e, 3, 100260);
  // The text must be exactly "0"; "00" or " 0" fail.
  if (Child(e, 0, u"num", 100261).text != u"0") Fail(100262);
  d.groupName = Child(e, 1, u"name", 100263).text;
  ParseRemote(Child(e, 2, u"remote", 100264), d);
}

// Little-endian appends.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  // Put(out, 0x0102, 2) appends 02 01; bytes of value beyond `bytes` are dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  // The byte count comes first, then each UTF-16 unit as 2 bytes, so u"ab" gives 04 00 61 00 62
  // 00. The loop runs to the cut 16-bit count, so the count and the units written agree.
  const uint16_t n = static_cast<uint16_t>(text.size() * 2);
  Put(out, n, 2);
  for (size_t i = 0; i < n / 2u; ++i) Put(out, text[i], 2);
}

void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  // kMaxCount bounds sample blocks at 32767 * 2 = 65534 bytes, which fits this 16-bit count.
  Put(out, bytes.size(), 2);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

void C3Data::Parse(const RunPrm& prm) { Parse(prm.payloadBegin, prm.payloadEnd); }

void C3Data::Parse(const char* begin, const char* end) {
  korvex::XmlElement root;
  const int parsed = korvex::XmlHelper::parse(begin, static_cast<int>(end - begin), root);
  // An XML parse error carries the parser's own nonzero result as the second value, unlike every
  // check below, which passes 0.
  if (parsed != 0) throw ldx::Exception(100200, parsed);
  if (root.name != u"file") Fail(100201);
  CheckCount(root, 2, 100220);
  ParseBase(Child(root, 0, u"base", 100221), *this);
  ParseGroup(Child(root, 1, u"group", 100222), *this);
}

void C3Data::Dump(std::vector<uint8_t>& out) const {
  out.clear();
  out.reserve(128);
  constexpr std::string_view kTag = "LdxFinchw.C3Data";
  out.insert(out.end(), kTag.begin(), kTag.end());
  // The 16-byte tag is padded with 14 zero bytes to a 30-byte header, followed by the 2-byte value
  // 1.
  out.resize(30, 0);
  Put(out, 1, 2);
  Put(out, serial, 4);
  PutText(out, model);
  PutText(out, name);
  Put(out, static_cast<uint32_t>(timeDiff), 4);
  // The biases are cut to 16 bits in two's complement, so -3600 is written F0 F1; timeDiff keeps
  // 32 bits.
  Put(out, static_cast<uint16_t>(stdBias), 2);
  Put(out, static_cast<uint16_t>(dstBias), 2);
  PutText(out, timeZone);
  Put(out, static_cast<uint64_t>(recordUnixTime), 8);
  Put(out, static_cast<uint64_t>(currentUnixTime), 8);
  Put(out, dataId, 2);
  Put(out, static_cast<uint16_t>(count), 2);
  PutText(out, groupName);
  Put(out, static_cast<uint8_t>(batt), 1);
  Put(out, static_cast<uint16_t>(interval), 2);
  PutText(out, ch1Name);
  PutText(out, ch1Unit);
  Put(out, static_cast<uint8_t>(ch1Type), 1);
  PutBytes(out, ch1Data);
  PutText(out, ch2Name);
  PutText(out, ch2Unit);
  Put(out, static_cast<uint8_t>(ch2Type), 1);
  PutBytes(out, ch2Data);
  out.shrink_to_fit();
}

}  // namespace LdxFinchw
