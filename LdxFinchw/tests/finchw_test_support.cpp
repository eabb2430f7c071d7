/*
 * Builds the inputs and fixtures the plug-in tests share: multipart requests shaped like a
 * logger's POST, little-endian settings blocks, recorded-data XML documents and a minimal settings
 * row in a real database. Content, PartWith, Part and FinchAPart nest inside Request: a command
 * head goes into a part, parts are concatenated, and Request wraps them with a boundary matching
 * kBoundary and a Content-Length of the parts' byte count. FinchwOptionTest rebuilds the host's
 * settings in Reset and loads a fresh option object in Load. FinchwRequestTest loads it in SetUp,
 * then each Run builds a new plug-in object over that option and reads at most one monitor-log
 * record from the datagram reader.
 */
#include "LdxFinchw/tests/finchw_test_support.h"

#include <vector>

#include "LdxFinchw/plugin_object.h"
#include "ldx/core/format.h"
#include "ldx/core/notification_settings.h"
#include "platform/base64.h"
#include "platform/utf.h"

namespace finchw_test {
namespace {

// Used both by PartWith's delimiter lines and by Request's Content-Type header, so the boundary
// the parser is told about always matches the parts.
constexpr char kBoundary[] = "LoggerBoundary";

// Copies a fixed-size UTF-16 record field and cuts it at the first NUL; with no NUL, find returns
// npos and substr keeps all N characters.
template <size_t N>
std::u16string FieldText(const std::array<char16_t, N>& field) {
  std::u16string text(field.begin(), field.end());
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

// %08X pads the serial to eight upper-case hex digits, so a one-digit command always gives a
// 16-character head, e.g. Content(1, 0x7B) is "C=1,S=0000007B\r\n".
std::string Content(int command, uint32_t serial) {
  return korvex::Format("C=%d,S=%08X\r\n", command, serial);
}

// An empty type or disposition leaves that header line out, which lets tests provoke the
// missing-header codes. The content is followed by CR LF before whatever comes next; with last
// false, no closing delimiter is added, so another part can follow.
std::string PartWith(const std::string& type, const std::string& disposition,
                     const std::string& content, bool last) {
  std::string part = std::string("--") + kBoundary + "\r\n";
  if (!type.empty()) part += "Content-Type: " + type + "\r\n";
  if (!disposition.empty()) part += "Content-Disposition: " + disposition + "\r\n";
  part += "\r\n" + content + "\r\n";
  if (last) part += std::string("--") + kBoundary + "--\r\n";
  return part;
}

// The standard FINCH-W part: octet-stream type and a form-data disposition named "finchw" with a
// filename.
std::string Part(const std::string& content, bool last) {
  return PartWith("application/octet-stream", "form-data; name=\"finchw\"; filename=\"data.bin\"",
                  content, last);
}

// Always closes the body, since PartWith's last defaults to true.
std::string FinchAPart(const std::string& content) {
  return PartWith("application/octet-stream", "form-data; name=\"fincha\"; filename=\"data.bin\"",
                  content);
}

// Content-Length is always parts.size(), so even deliberately broken parts arrive as a body of
// exactly that length; the path and Host header are fixed.
std::string Request(const std::string& method, const std::string& parts, const std::string& agent) {
  return method + " /finchw HTTP/1.1\r\nHost: server\r\nUser-Agent: " + agent + "\r\n" +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
         "Content-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts;
}

// at() throws std::out_of_range for an offset past the block's end, so a wrong offset fails the
// test instead of writing beyond the buffer. Only the low byte of value is stored.
Block& Block::U8(size_t at, unsigned value) {
  bytes.at(at) = static_cast<char>(value & 0xFF);
  return *this;
}
// Little-endian, low byte first: U16(0, 600) stores 600 = 0x0258 as 0x58 at offset 0 and 0x02 at
// offset 1.
Block& Block::U16(size_t at, unsigned value) { return U8(at, value).U8(at + 1, value >> 8); }
// Two U16 calls, low half first: U32(2, 0x50180001) writes 01 00 18 50 at offsets 2 to 5.
Block& Block::U32(size_t at, uint32_t value) { return U16(at, value).U16(at + 2, value >> 16); }
// replace with a count equal to the text's length overwrites those bytes in place, so the block
// keeps its size while the text fits. No terminator is written; the zero bytes already after the
// text end it.
Block& Block::Text(size_t at, const std::string& text) {
  bytes.replace(at, text.size(), text);
  return *this;
}

// Every byte not written below stays 0, because the constructor fills the whole 608 bytes with
// NUL.
Block SampleC4Data(uint32_t serial) {
  Block b(608);
  b.U16(0, 600).U32(2, serial).U16(6, 100).U8(8, 5).U8(32, 1).U8(33, 2);
  b.U16(34, 1000).U16(36, 0xFFF6).U16(38, 2000).U16(40, 20);  // slopes, intercepts
  b.U8(42, 1).U8(43, 0).U8(48, 3).U8(64, 0x13);
  b.U16(66, 500).U16(68, 0xFF9C).U16(70, 60).U16(72, 800).U16(74, 0x9000).U16(76, 120);
  b.U32(132, 300).Text(192, "Logger A").Text(208, "Group 1").Text(224, "Temp").Text(240, "Humid");
  b.U8(308, 0x0A).U8(309, 0x1B).U8(310, 0x2C).U8(311, 0x3D).U8(312, 0x4E).U8(313, 0x5F);
  b.U16(352, 540).U8(354, 1).U16(356, 60);
  // The LAN record starts at offset 416; its twenty address bytes follow at lan + 38.
  const size_t lan = 416;
  b.U8(lan, 1).U8(lan + 1, 6).Text(lan + 2, "office").U8(lan + 34, 4).U8(lan + 37, 1);
  const uint8_t addresses[] = {192, 168, 1, 20, 255, 255, 255, 0, 192, 168,
                               1,   1,   8, 8,  8,   8,   8,   8, 4,   4};
  // sizeof gives the array's element count, 20, because each element is one byte.
  for (size_t i = 0; i < sizeof addresses; ++i) b.U8(lan + 38 + i, addresses[i]);
  return b;
}

// A zeroed 416-byte block. Here the serial sits at offset 60, not at offset 2 as in SampleC4Data.
Block SampleC4DataFinchA(uint32_t serial) {
  Block b(416);
  b.U16(0, 300).U8(3, 0x85).U8(30, 14).U8(31, 208).U8(40, 2).U8(41, 0x80).U32(60, serial);
  b.U32(132, 600).Text(192, "FinchA one").Text(218, "Group A").Text(234, "T").Text(250, "H");
  b.U8(308, 0xAA).U8(313, 0x01).U8(314, 4).Text(320, "1.20").Text(324, "1.14").Text(328, "2.01");
  b.U16(352, 0xFFC4).U8(354, 0);  // -60 minutes
  b.U32(362, 30).U16(366, 0xFFCE).U16(368, 250).U32(370, 60).U16(374, 100).U16(376, 900);
  // A 16-bit little-endian word: offset 360 gets 0x00 and offset 361 gets 0x03.
  b.U16(360, 0x0300);
  return b;
}

// The first time moves past all current samples. With first 1700000000, interval 60 and three
// samples, the next first is 1700000180; interval is widened to 64 bits before the multiply.
// dataId advances by n and wraps at 16 bits. New samples count up from each channel's last value:
// ch1 {101, 102, 103} with n = 2 gives {104, 105}. ch1 and ch2 must be non-empty because back() is
// read.
C3Doc C3Doc::Next(int n) const {
  C3Doc next = *this;
  next.first = first + int64_t{interval} * static_cast<int64_t>(ch1.size());
  next.dataId = (dataId + n) & 0xFFFF;
  next.ch1.clear();
  next.ch2.clear();
  for (int i = 0; i < n; ++i) {
    next.ch1.push_back(static_cast<uint16_t>(ch1.back() + 1 + i));
    next.ch2.push_back(static_cast<uint16_t>(ch2.back() + 1 + i));
  }
  return next;
}

// The current time of each channel is the last sample's, first + (count - 1) * interval, e.g.
// 1700000120 for three samples at 60; with fewer than two samples it is first. Samples are
// base64-encoded as little-endian 16-bit pairs, so 101 becomes bytes 0x65 0x00.
std::string C3Doc::Xml() const {
  const int64_t count = static_cast<int64_t>(ch1.size());
  const int64_t last = count >= 2 ? first + (count - 1) * interval : first;
  // Channel 1 is named Temp and any other number Humid. The current value is always "1" and marked
  // valid, whatever the samples hold.
  const auto channel = [&](int num, int type, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : samples) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return "<ch><num>" + std::to_string(num) + "</num><scale_expr/><name>" +
           (num == 1 ? "Temp" : "Humid") + "</name><current><unix_time>" + std::to_string(last) +
           "</unix_time><time_str>now</time_str><value valid=\"true\">1" +
           "</value><unit>C</unit><batt>" + std::to_string(batt) +
           "</batt></current><record><type>" + std::to_string(type) + "</type><unix_time>" +
           std::to_string(first) + "</unix_time><data_id>" + std::to_string(dataId) +
           "</data_id><interval>" + std::to_string(interval) + "</interval><count>" +
           std::to_string(samples.size()) + "</count><data>" + platform::ToBase64(bytes) +
           "</data></record></ch>";
  };
  // Serial, model and name appear twice, in base and in remote, and both channels sit in the
  // single remote. Fields are inserted as given, without XML escaping, which lets a test break the
  // document by editing one field.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><file><base><serial>" + serial +
         "</serial><model>" + model + "</model><name>" + name + "</name><time_diff>" + timeDiff +
         "</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias><time_zone>JST</time_zone>"
         "</base><group><num>0</num><name>" +
         group + "</name><remote><serial>" + serial + "</serial><model>" + model +
         "</model><num>1</num><name>" + name + "</name><rssi>3</rssi>" + channel(1, type1, ch1) +
         channel(2, type2, ch2) + "</remote></group></file>";
}

void InsertSettingsRow(sqlite3* db, uint32_t device_id) {
  // Every NOT NULL column without a default gets 0 (SQLite stores it in a
  // text column as "0").
  std::string columns = "device_id";
  std::string values = std::to_string(device_id);
  sqlite3_stmt* info = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(t_finch_setting)", -1, &info, nullptr),
            SQLITE_OK);
  while (sqlite3_step(info) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    const bool not_null = sqlite3_column_int(info, 3) != 0;
    const bool has_default = sqlite3_column_type(info, 4) != SQLITE_NULL;
    // id is left out of the insert, and device_id already heads both lists.
    if (name == "id" || name == "device_id" || !not_null || has_default) continue;
    columns += ", " + name;
    values += ", 0";
  }
  // The schema query is finalized before the INSERT, so no statement of this helper stays open on
  // the connection.
  sqlite3_finalize(info);
  const std::string sql = "INSERT INTO t_finch_setting (" + columns + ") VALUES (" + values + ")";
  // On failure, the connection's last error message is streamed into the assertion.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
}

// Reset runs in the constructor, so every test starts from the full settings before its own
// changes.
FinchwOptionTest::FinchwOptionTest() { Reset(); }

// Writes a default NotificationSettings file into the temporary home and points
// Plugin-NotificationSettings at it. Assigning the whole map also drops keys a previous case added
// or removed, so calling Reset once per case isolates each case.
void FinchwOptionTest::Reset() {
  const std::string notification = (home_.path() / "Manager_Settings.dat").string();
  ldx::NotificationSettings empty;
  EXPECT_EQ(empty.saveFile(platform::Utf8ToUtf16(notification).c_str()), 0);
  host_.settings = {
      {u"Plugin-Timeout", u"60"},
      {u"Plugin-AdjustableTime", u"60"},
      {u"Plugin-Company", u"korvex"},
      {u"Plugin-Language", u"ENG"},
      {u"Plugin-SrvMyDoc-Dir", platform::Utf8ToUtf16(home_.path().string())},
      {u"PluginDatabase-RecdataMaxCount", u"100"},
      {u"Plugin-NotificationSettings", platform::Utf8ToUtf16(notification)},
      {u"LdxFinchw-C3SaveQsz", u"No"},
      {u"LdxFinchw-C3SaveDB", u"Yes"},
      {u"LdxFinchw-C3QszSeparateSerial", u"No"},
  };
}

// Each call replaces the previous option object, so every load starts from scratch. subCode is
// zeroed first so that a success reports 0. An ldx::Exception from loadBase or setLibraryInfo
// becomes its code and sub-code; any other exception propagates.
int FinchwOptionTest::Load(int* subCode) {
  option_ = std::make_unique<LdxFinchw::LdxFinchwPluginOption>();
  if (subCode != nullptr) *subCode = 0;
  try {
    option_->loadBase(&host_);
    option_->setLibraryInfo(LdxFinchw::kLibraryName, LdxFinchw::kLibraryVersion);
    return 0;
  } catch (const ldx::Exception& e) {
    if (subCode != nullptr) *subCode = e.subCode;
    return e.code;
  }
}

// reader_ listens on kSlotProcToLog from construction onward, so it is already open before any Run
// sends a record.
FinchwRequestTest::FinchwRequestTest() : reader_(kSlotProcToLog) {}

// The %d in these texts is filled by the plug-in, e.g. "Request failed 100702". SetUp runs after
// the base constructor's Reset, so this Load sees the full settings.
void FinchwRequestTest::SetUp() {
  host_.texts = {
      {"LdxFinchw.C1.success", u"Clock sent"},
      {"LdxFinchw.C1.failure", u"Clock failed %d"},
      {"LdxFinchw.failure", u"Request failed %d"},
      {"LdxFinchw.log.UnknownData", u"Unknown data"},
  };
  ASSERT_EQ(Load(), 0);
}

FinchwRequestTest::Outcome FinchwRequestTest::Run(const std::string& request) {
  LdxFinchw::LdxFinchwPluginObject object(option_.get());
  Outcome o;
  // The plug-in object lives only for this call and uses option_; the client address and path are
  // fixed for every run.
  o.result = object.Run(request.data(), static_cast<int>(request.size()), "192.0.2.7", "/finchw");
  EXPECT_EQ(object.GetStatusCode(), 200);
  EXPECT_EQ(object.GetResultText(), std::u16string());
  o.header = object.GetResponseHeader();
  // A null content pointer leaves the body empty.
  if (object.GetResponseContent() != nullptr) {
    o.body.assign(reinterpret_cast<const char*>(object.GetResponseContent()),
                  static_cast<size_t>(object.GetResponseContentSize()));
  }
  // A record is sent before Run returns: it is queued already.
  if (auto bytes = reader_.Receive(50)) o.record = MailslotLogRecord::Decode(*bytes);
  return o;
}

// Parses the same request Post would send, using the plug-in's own parser, without running any
// command; parse is expected to return 0.
std::shared_ptr<const ldx::PluginRunArgParser::RequestData> FinchwRequestTest::ParsedPost(
    const std::string& content) {
  const std::string request = Request("POST", Part(content));
  LdxFinchw::LdxFinchwPluginRunArgParser parser(request.data(), request.data() + request.size());
  EXPECT_EQ(parser.parse(), 0);
  return parser.data();
}

// Each of these three returns one fixed-width field of the record, up to its first NUL.
std::u16string FinchwRequestTest::Message(const MailslotLogRecord& record) {
  return FieldText(record.message);
}
std::u16string FinchwRequestTest::Text1(const MailslotLogRecord& record) {
  return FieldText(record.text1);
}
std::u16string FinchwRequestTest::Text2(const MailslotLogRecord& record) {
  return FieldText(record.text2);
}

}  // namespace finchw_test
