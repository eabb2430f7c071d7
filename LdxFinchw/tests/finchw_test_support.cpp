#include "LdxFinchw/tests/finchw_test_support.h"

#include <vector>

#include "LdxFinchw/plugin_object.h"
#include "ldx/core/format.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"

namespace finchw_test {
namespace {

constexpr char kBoundary[] = "LoggerBoundary";

template <size_t N>
std::u16string FieldText(const std::array<char16_t, N>& field) {
  std::u16string text(field.begin(), field.end());
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

std::string Content(int command, uint32_t serial) {
  return korvex::Format("C=%d,S=%08X\r\n", command, serial);
}

std::string PartWith(const std::string& type, const std::string& disposition,
                     const std::string& content, bool last) {
  std::string part = std::string("--") + kBoundary + "\r\n";
  if (!type.empty()) part += "Content-Type: " + type + "\r\n";
  if (!disposition.empty()) part += "Content-Disposition: " + disposition + "\r\n";
  part += "\r\n" + content + "\r\n";
  if (last) part += std::string("--") + kBoundary + "--\r\n";
  return part;
}

std::string Part(const std::string& content, bool last) {
  return PartWith("application/octet-stream", "form-data; name=\"finchw\"; filename=\"data.bin\"",
                  content, last);
}

std::string Request(const std::string& method, const std::string& parts, const std::string& agent) {
  return method + " /finchw HTTP/1.1\r\nHost: server\r\nUser-Agent: " + agent + "\r\n" +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
         "Content-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts;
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
    if (name == "id" || name == "device_id" || !not_null || has_default) continue;
    columns += ", " + name;
    values += ", 0";
  }
  sqlite3_finalize(info);
  const std::string sql = "INSERT INTO t_finch_setting (" + columns + ") VALUES (" + values + ")";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
}

FinchwOptionTest::FinchwOptionTest() { Reset(); }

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

FinchwRequestTest::FinchwRequestTest() : reader_(kSlotProcToLog) {}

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
  o.result = object.Run(request.data(), static_cast<int>(request.size()), "192.0.2.7", "/finchw");
  EXPECT_EQ(object.GetStatusCode(), 200);
  EXPECT_EQ(object.GetResultText(), std::u16string());
  o.header = object.GetResponseHeader();
  if (object.GetResponseContent() != nullptr) {
    o.body.assign(reinterpret_cast<const char*>(object.GetResponseContent()),
                  static_cast<size_t>(object.GetResponseContentSize()));
  }
  // A record is sent before Run returns: it is queued already.
  if (auto bytes = reader_.Receive(50)) o.record = MailslotLogRecord::Decode(*bytes);
  return o;
}

std::shared_ptr<const ldx::PluginRunArgParser::RequestData> FinchwRequestTest::ParsedPost(
    const std::string& content) {
  const std::string request = Request("POST", Part(content));
  LdxFinchw::LdxFinchwPluginRunArgParser parser(request.data(), request.data() + request.size());
  EXPECT_EQ(parser.parse(), 0);
  return parser.data();
}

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
