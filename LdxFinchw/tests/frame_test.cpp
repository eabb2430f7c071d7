// The plug-in frame in process: the command head, the plug-in's settings,
// whole requests through the plug-in object (reply bodies, monitor-log
// records, messenger errors) and the settings-first rule on a real database.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/make_command.h"
#include "LdxFinchw/plugin_object.h"
#include "LdxFinchw/plugin_option.h"
#include "LdxFinchw/run_base.h"
#include "LdxFinchw/simple_commands.h"
#include "LdxFinchw/tests/finchw_test_host.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/notification_settings.h"
#include "ldx/plugin/db/device_id.h"
#include "platform/datagram.h"
#include "platform/utf.h"
#include "testing/ldx_code.h"
#include "testing/temp_dir.h"

namespace finchw_test {
namespace {

using LdxFinchw::CommandHead;
using LdxFinchw::LdxFinchwPluginObject;
using LdxFinchw::LdxFinchwPluginOption;
using testing_support::ThrownCode;

constexpr uint32_t kFinchL12 = 0x50180001;  // model code 12
constexpr uint32_t kFinchA29 = 0x503A0001;  // model code 29

// Either case of letters is accepted, so "c=1,s=0000007b" reads as command 1, serial 123.
TEST(ParseCommandHead, ReadsCommandSerialAndPayloadStart) {
  struct Case {
    std::string content;
    int command;
    uint32_t serial;
  } cases[] = {
      {"C=3,S=1234ABCD\r\n<xml/>", 3, 0x1234ABCD},
      {"c=1,s=0000007b\r\n", 1, 123},
      // Reading stops at the first character that is no hexadecimal digit.
      {"C=2,S=12G45678\r\n", 2, 0x12},
      {"C=6,S=x2345678\r\n", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const char* begin = c.content.data();
    const CommandHead head = LdxFinchw::ParseCommandHead(begin, begin + c.content.size());
    EXPECT_EQ(head.command, c.command);
    EXPECT_EQ(head.serial, c.serial);
    // The payload always starts 16 characters in, even when serial reading stopped early, as with
    // 12G45678, which yields only 0x12.
    EXPECT_EQ(head.payload, begin + 16);
  }
}

// Each head differs from a good one in a single spot: one character short, a wrong C letter or
// separator, a command of 0 or 7, a wrong comma, S or equals sign, or a wrong line end. Each kind
// of fault has its own code.
TEST(ParseCommandHead, RefusesMalformedHeads) {
  struct Case {
    std::string content;
    int code;
  } cases[] = {
      {"C=1,S=0000007B\r", 100713},   {"X=1,S=0000007B\r\n", 100714},
      {"C:1,S=0000007B\r\n", 100714}, {"C=7,S=0000007B\r\n", 100715},
      {"C=0,S=0000007B\r\n", 100715}, {"C=1;S=0000007B\r\n", 100716},
      {"C=1,T=0000007B\r\n", 100716}, {"C=1,S:0000007B\r\n", 100716},
      {"C=1,S=0000007B\n\r", 100717}, {"C=1,S=0000007B  ", 100717},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ThrownCode([&] {
                LdxFinchw::ParseCommandHead(c.content.data(), c.content.data() + c.content.size());
              }),
              c.code);
  }
}

// TimeFrame turns UTC seconds into a 14-byte array, which is compared whole against the expected
// bytes.
TEST(C1Run, TimeFrameOfAUtcSecond) {
  struct Case {
    int64_t time;
    std::array<uint8_t, 14> frame;
  } cases[] = {
      {1637907930,  // 2021-11-26 06:25:30
       {0x01, 0x00, 0x6F, 0x00, 0x06, 0x00, 0x15, 0x0B, 0x1A, 0x06, 0x19, 0x1E, 0xED, 0x00}},
      {4102444799,  // 2099-12-31 23:59:59: the sum passes 255
       {0x01, 0x00, 0x6F, 0x00, 0x06, 0x00, 0x63, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x91, 0x01}},
  };
  for (const Case& c : cases) EXPECT_EQ(LdxFinchw::C1Run::TimeFrame(c.time), c.frame) << c.time;
}

// The first load uses the Reset settings. The second turns files on: loading creates the missing
// nested folder and replaces an empty file-name template with *n(*s)-*d.
TEST_F(FinchwOptionTest, LoadsTheFlagsTheFolderAndTheTemplate) {
  EXPECT_EQ(Load(), 0);
  EXPECT_FALSE(option_->C3SaveQsz);
  EXPECT_TRUE(option_->C3SaveDB);
  EXPECT_TRUE(option_->C3QszDir.empty());  // no folder needed while files are off
  EXPECT_TRUE(option_->C3SaveFileName.empty());
  EXPECT_TRUE(option_->C5MailPcTimeInfo);  // missing: the default

  const std::filesystem::path folder = home_.path() / "qsz" / "deep";
  host_.settings[u"LdxFinchw-C3SaveQsz"] = u"Yes";
  host_.settings[u"LdxFinchw-C3QszDir"] = platform::Utf8ToUtf16(folder.string());
  host_.settings[u"LdxFinchw-C3SaveFileName"] = u"";
  host_.settings[u"LdxFinchw-C5MailPcTimeInfo"] = u"No";
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(option_->C3SaveFileName, u"*n(*s)-*d");
  EXPECT_FALSE(option_->C5MailPcTimeInfo);
}

// Each case starts from Reset with files on and a valid qsz folder, then sets or removes a single
// key, so only that key can stop the load. A missing notification file stops it with 100006 and
// sub-code 6531, while a missing key gives 1422.
TEST_F(FinchwOptionTest, EachBadSettingStopsLoadingWithItsCode) {
  const std::string file = (home_.path() / "file").string();
  // A one-byte regular file: no folder can be created below it, and file + ".missing" does not
  // exist.
  std::ofstream(file) << "x";
  struct Case {
    std::u16string key;
    std::optional<std::u16string> value;  // none: the key is removed
    int code;
    int subCode;
  } cases[] = {
      {u"LdxFinchw-C3SaveQsz", std::nullopt, 100000, 0},
      {u"LdxFinchw-C3SaveQsz", u"yes", 100000, 0},
      {u"LdxFinchw-C3QszDir", u"relative/dir", 100001, 0},
      {u"LdxFinchw-C3QszDir", std::nullopt, 100001, 0},
      {u"LdxFinchw-C3QszDir", platform::Utf8ToUtf16(file + "/below"), 100002, 0},
      {u"LdxFinchw-C3SaveDB", std::nullopt, 100003, 0},
      {u"LdxFinchw-C3QszSeparateSerial", u"", 100004, 0},
      {u"LdxFinchw-C5MailPcTimeInfo", u"yes", 100006, 0},
      {u"Plugin-NotificationSettings", platform::Utf8ToUtf16(file + ".missing"), 100006, 6531},
      {u"Plugin-Timeout", std::nullopt, 1411, 0},
      {u"Plugin-AdjustableTime", u"-1", 1413, 0},
      {u"Plugin-NotificationSettings", std::nullopt, 1422, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.key));
    Reset();
    host_.settings[u"LdxFinchw-C3SaveQsz"] = u"Yes";
    host_.settings[u"LdxFinchw-C3QszDir"] = platform::Utf8ToUtf16((home_.path() / "qsz").string());
    if (c.value) {
      host_.settings[c.key] = *c.value;
    } else {
      host_.settings.erase(c.key);
    }
    int sub_code = 0;
    EXPECT_EQ(Load(&sub_code), c.code);
    EXPECT_EQ(sub_code, c.subCode);
  }
}

// C1 must answer R=1,0 plus a time frame, send a level-0 record whose number is the serial and
// whose second text is the client address, and put the same text on the messenger as an Info.
TEST_F(FinchwRequestTest, CommandsAnswerAndReportTheirOutcome) {
  // The clock the commands read: time() reads a coarser one, which may

  // still show the second before theirs.

  const int64_t before = LdxFinchw::NowUtc();
  Outcome c1 = Post(Content(1, kFinchL12));
  const int64_t after = LdxFinchw::NowUtc();
  EXPECT_EQ(c1.result, 0);
  // 21 bytes: the 7-byte "R=1,0\r\n" line followed by the 14-byte frame.
  ASSERT_EQ(c1.body.size(), 21u);
  EXPECT_EQ(c1.body.substr(0, 7), "R=1,0\r\n");
  const std::string frame = c1.body.substr(7);
  bool in_window = false;
  // Any second from before to after is accepted, because the command read its clock somewhere
  // within that span.
  for (int64_t t = before; t <= after; ++t) {
    const auto want = LdxFinchw::C1Run::TimeFrame(t);
    in_window |= frame == std::string(want.begin(), want.end());
  }
  EXPECT_TRUE(in_window);
  EXPECT_EQ(c1.header, "Content-Type: text/html; charset=UTF-8");
  ASSERT_TRUE(c1.record);
  EXPECT_EQ(c1.record->level, 0);
  EXPECT_EQ(c1.record->number, static_cast<int32_t>(kFinchL12));
  EXPECT_EQ(Message(*c1.record), u"Clock sent");
  EXPECT_EQ(Text2(*c1.record), u"192.0.2.7");
  // The same outcome as a line on the host's console, as a base unit's.
  EXPECT_EQ(host_.infos, std::vector<std::u16string>{u"Clock sent"});
  EXPECT_EQ(host_.lastSerial, kFinchL12);

  // A payload after the head is ignored.
  EXPECT_EQ(Post(Content(2, kFinchL12) + "ignored").body, "R=2,0\r\n");
  // C6 answers with its line followed by 14 zero bytes.
  Outcome c6 = Post(Content(6, kFinchL12));
  EXPECT_EQ(c6.body, std::string("R=6,0\r\n") + std::string(14, '\0'));
  EXPECT_FALSE(c6.record);  // C2 and C6 report nothing
  EXPECT_TRUE(host_.errors.empty());
  // Still only C1's line: neither C2 nor C6 added an Info.
  EXPECT_EQ(host_.infos.size(), 1u);
}

// Failures before a command is known all get the same shape of reply: R=0,0 and the error code
// with no c= line, a level-1 record numbered 0, and one messenger error with the record's text.
TEST_F(FinchwRequestTest, RequestsWithoutACommandGetTheFramesReply) {
  struct Case {
    std::string request;
    int code;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: server\r\n\r\n", 100702},
      {Request("PUT", Part(Content(1, kFinchL12))), 101900},
      {Request("POST", Part("")), 100713},  // the content keeps the CR LF before the delimiter
      {Request("POST", "--LoggerBoundary\r\n\r\n--LoggerBoundary--\r\n"), 100703},
      {Request("POST", Part("C=1,S=5018")), 100713},
      {Request("POST", Part(Content(7, kFinchL12))), 100715},
      {Request("POST", Part(Content(1, kFinchL12), false) + Part(Content(1, kFinchL12))), 100702},
      {"POST / HTTP/1.1\r\nBroken header\r\n\r\n", 1121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The host outlives the loop, so its errors are cleared before each case.
    host_.errors.clear();
    Outcome o = Run(c.request);
    EXPECT_EQ(o.result, c.code);
    EXPECT_EQ(o.body, "R=0,0\r\nerror code=" + std::to_string(c.code) + "\r\n");
    EXPECT_EQ(o.header, "Content-Type: text/html; charset=UTF-8");
    ASSERT_TRUE(o.record);
    EXPECT_EQ(o.record->level, 1);
    EXPECT_EQ(o.record->number, 0);
    const std::u16string failed =
        u"Request failed " + platform::Utf8ToUtf16(std::to_string(c.code));
    EXPECT_EQ(Message(*o.record), failed);
    EXPECT_EQ(host_.errors, std::vector<std::u16string>{failed});
  }
}

// Once the head has been read, a bad part header still gets the command's reply: the run returns 0
// and the body ends with c=1. Leading blanks, missing spaces and an empty filename pass, and a
// fincha part is accepted for a kFinchA29 serial. A fincha part with a kFinchL12 serial fails with
// 100126, and a finchw part with a kFinchA29 serial with 100132.
TEST_F(FinchwRequestTest, PartFailuresGetTheCommandsErrorReply) {
  const std::string good = "form-data; name=\"finchw\"; filename=\"x.bin\"";
  struct Case {
    std::string type;
    std::string disposition;
    uint32_t serial;
    int code;
  } cases[] = {
      {"application/octet-stream", "form-data;name=\"finchw\";filename=\"x\"", kFinchL12, 0},
      {"application/octet-stream", "  form-data; name=\"fincha\"; filename=\"\" x", kFinchA29, 0},
      {"", good, kFinchL12, 100101},
      {"application/octet-stream; q=1", good, kFinchL12, 100102},
      {"Application/octet-stream", good, kFinchL12, 100102},
      {"application/octet-stream", "", kFinchL12, 100120},
      {"application/octet-stream", "form-data", kFinchL12, 100122},
      {"application/octet-stream", "form-datum; name=\"finchw\"; filename=\"x\"", kFinchL12,
       100123},
      {"application/octet-stream", "form-data;   ", kFinchL12, 100124},
      {"application/octet-stream", "form-data; name=\"finchw\"", kFinchL12, 100125},
      {"application/octet-stream", "form-data; name = \"finchw\"; filename=\"x\"", kFinchL12,
       100126},
      {"application/octet-stream", "form-data; name=\"fincha\"; filename=\"x\"", kFinchL12, 100126},
      {"application/octet-stream", "form-data; name=\"finchw\";  ", kFinchL12, 100127},
      {"application/octet-stream", "form-data; name=\"finchw\"; filename", kFinchL12, 100128},
      {"application/octet-stream", "form-data; name=\"finchw\"; file=\"x\"", kFinchL12, 100129},
      {"application/octet-stream", "form-data; name=\"finchw\"; filename=x", kFinchL12, 100130},
      {"application/octet-stream", "form-data; name=\"finchw\"; filename=\"x", kFinchL12, 100131},
      {"application/octet-stream", good, kFinchA29, 100132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " | " + c.disposition);
    host_.errors.clear();
    Outcome o = Run(Request("POST", PartWith(c.type, c.disposition, Content(1, c.serial))));
    EXPECT_EQ(o.result, 0);
    ASSERT_TRUE(o.record);
    // A good part needs only the R=1,0 head and a level-0 record here.
    if (c.code == 0) {
      EXPECT_EQ(o.body.substr(0, 7), "R=1,0\r\n");
      EXPECT_EQ(o.record->level, 0);
      continue;
    }
    const std::string what = "error code=" + std::to_string(c.code);
    EXPECT_EQ(o.body, "R=0,0\r\n" + what + "\r\nc=1\r\n");
    EXPECT_EQ(o.record->level, 1);
    EXPECT_EQ(o.record->number, static_cast<int32_t>(c.serial));
    const std::u16string failed = u"Clock failed " + platform::Utf8ToUtf16(std::to_string(c.code));
    EXPECT_EQ(Message(*o.record), failed);
    // The command's own report, then the outcome's line.
    EXPECT_EQ(host_.errors, (std::vector<std::u16string>{platform::Utf8ToUtf16(what), failed}));
    EXPECT_EQ(host_.lastSerial, c.serial);
  }
  // A command without a text key is reported with the unknown-data text.
  Outcome c2 = Run(Request("POST", PartWith("text/plain", good, Content(2, kFinchL12))));
  // The failure reply still names the command, c=2, after the code.
  EXPECT_EQ(c2.body, "R=0,0\r\nerror code=100102\r\nc=2\r\n");
  ASSERT_TRUE(c2.record);
  EXPECT_EQ(Message(*c2.record), u"Unknown data");
}

// A command whose Run is given by the test.
class ScriptedRun : public LdxFinchw::RunBase {
 public:
  explicit ScriptedRun(std::function<void(ScriptedRun&)> run) : run_(std::move(run)) {}
  void Run(LdxFinchw::CommandReply& reply) override {
    reply.messageKey = "LdxFinchw.C4.failure";
    run_(*this);
  }

 private:
  std::function<void(ScriptedRun&)> run_;
};

// A settings-first demand gives status 0 and R=0,2 with no c= line, and clears the message key. A
// cancel, a database error, another ldx code with a sub-code, and any other exception each give
// R=0,0 with c=4 and keep the key. Only the last three reach the messenger; the database error's
// text follows its code in the body.
TEST_F(FinchwRequestTest, ExecuteTurnsEveryFailureIntoAReply) {
  struct Case {
    std::string name;
    std::function<void(ScriptedRun&)> run;
    int status;
    std::string body;
    std::vector<std::u16string> errors;  // the messenger's
  } cases[] = {
      {"settings first",
       [](ScriptedRun&) { throw LdxFinchw::NeedPostSettingsException(100502); },
       0,
       "R=0,2\r\nerror code=100502\r\n",
       {}},
      {"cancelled",
       [](ScriptedRun& r) {
         // With cancel set, CheckPoint throws with the code it is given, so the status is 100500.
         r.cancel = true;
         r.CheckPoint(100500);
       },
       100500,
       "R=0,0\r\nerror code=100500\r\nc=4\r\n",
       {}},
      {"database",
       [](ScriptedRun&) { throw ldx::DatabaseException(1201, u"SQL-5 : database is locked"); },
       1201,
       "R=0,0\r\nerror code=1201 SQL-5 : database is locked\r\nc=4\r\n",
       {u"SQL-5 : database is locked"}},
      {"other family",
       [](ScriptedRun&) { throw ldx::Exception(101410, 3); },
       101410,
       "R=0,0\r\nerror code=101410(3)\r\nc=4\r\n",
       {u"error code=101410(3)"}},
      {"outside the family",
       [](ScriptedRun&) { throw std::bad_alloc(); },
       101999,
       "R=0,0\r\nerror code=101999\r\nc=4\r\n",
       {u"error code=101999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.errors.clear();
    ScriptedRun command(c.run);
    // Execute takes the option, command and serial from runPrm; reply.serial and the c=4 line must
    // match them.
    command.runPrm.option = option_.get();
    command.runPrm.command = 4;
    command.runPrm.serial = kFinchL12;
    LdxFinchw::CommandReply reply;
    command.Execute(reply);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header, "Content-Type: text/html; charset=UTF-8");
    EXPECT_EQ(reply.serial, kFinchL12);
    // A positive run time is recorded even when the command fails.
    EXPECT_GT(command.runPrm.runTime, 0);
    EXPECT_EQ(reply.messageKey, c.status == 0 ? "" : "LdxFinchw.C4.failure");
    EXPECT_EQ(host_.errors, c.errors);
  }
}

// Only a settings row whose device_id is this logger's id counts; an unknown logger, a device row
// alone or another logger's settings row do not.
TEST(HasStoredSettings, OnlyASettingsRowOfTheLoggerCounts) {
  testing_support::TempDir dir;
  const std::string path = dir.file("Lodestar.db3");
  testing_support::CreateVersion8Database(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Close finalizes the statements the stores keep prepared on the connection.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, ldx::Database::Close);

  EXPECT_FALSE(LdxFinchw::HasStoredSettings(db, nullptr, kFinchA29));  // unknown logger
  // Gives a positive id for the logger, which the later settings row refers to.
  const uint32_t id = ldx::Database::DeviceID::get({db, nullptr, 1}, kFinchA29, true);
  ASSERT_GT(id, 0u);
  EXPECT_FALSE(LdxFinchw::HasStoredSettings(db, nullptr, kFinchA29));  // known, no settings
  // kFinchA29 + 1 is a different logger, so its settings row must not count for kFinchA29.
  const uint32_t other = ldx::Database::DeviceID::get({db, nullptr, 1}, kFinchA29 + 1, true);
  InsertSettingsRow(db, other);
  EXPECT_FALSE(LdxFinchw::HasStoredSettings(db, nullptr, kFinchA29));  // another logger's
  InsertSettingsRow(db, id);
  EXPECT_TRUE(LdxFinchw::HasStoredSettings(db, nullptr, kFinchA29));
}

// Load again to get a fresh option. The command is built from a parsed C2 post, but
// NeedPostSettings checks the serial it is passed, not the post's.
TEST_F(FinchwRequestTest, OnlyFinchALoggersMustPostTheirSettingsFirst) {
  ASSERT_EQ(Load(), 0);
  auto command = LdxFinchw::MakeCommand(ParsedPost(Content(2, kFinchL12)), option_.get());
  // No database: a model-12 serial is answered without a query; a Finch A
  // one needs the database, which the host does not lend.
  EXPECT_FALSE(command->NeedPostSettings(kFinchL12));
  EXPECT_EQ(ThrownCode([&] { command->NeedPostSettings(kFinchA29); }), 1403);
}

}  // namespace
}  // namespace finchw_test
