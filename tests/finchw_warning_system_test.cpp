// Warning posts (command 5) of the network loggers against the real server:
// the host process, the router and the real LdxFinchw.so over loopback HTTP,
// a version-8 database, the catalogue's texts and the log monitor's records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "tests/finchw_server.h"

namespace system_test {
namespace {

using finchw_test::Content;
using finchw_test::PartWith;
using finchw_test::Request;

constexpr uint32_t kFinchA29 = c5test::kSerial;  // model code 29
constexpr uint32_t kFinchL12 = 0x50180001;       // model code 12
const std::string kReplyOk = "R=5,0\r\n" + std::string(14, '\0');

std::string Post(uint32_t serial, const std::string& body, bool fincha) {
  return Request("POST",
                 PartWith("application/octet-stream",
                          std::string("form-data; name=\"") + (fincha ? "fincha" : "finchw") +
                              "\"; filename=\"warning.xml\"",
                          Content(5, serial) + body),
                 fincha ? finchw_test::kFinchAAgent : finchw_test::kFinchwAgent);
}

class FinchwWarningSystemTest : public FinchwServerTest {
 protected:
  FinchwWarningSystemTest() {
    ldx::NotificationSettings notification;
    notification.settings.mailFrom = "lodestar@x";
    ldx::NotificationSettings::Rule rule;
    rule.enable = true;
    rule.mailTo = {"a@x", "b@x"};
    rule.ch = true;
    rule.battery = false;
    notification.rules = {rule};
    EXPECT_EQ(notification.saveFile(
                  platform::Utf8ToUtf16(settings_["Plugin-NotificationSettings"]).c_str()),
              0);
    EXPECT_EQ(sqlite3_open(DatabasePath().c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~FinchwWarningSystemTest() override { sqlite3_close(db_); }

  // The logger's settings upload (command 4), as the logger posts it first.
  // Without latest rows: as if they were lost since.
  void StoreSettings(bool latestRows = true) {
    finchw_test::Block block = finchw_test::SampleC4DataFinchA(kFinchA29);
    block.U8(30, 13);  // channel 1 measures temperature, as on a real FinchA logger
    const std::string upload =
        Request("POST", finchw_test::FinchAPart(Content(4, kFinchA29) + block.bytes),
                finchw_test::kFinchAAgent);
    ASSERT_EQ(Send(upload).body, "R=4,0\r\n");
    if (!latestRows) {
      ASSERT_EQ(sqlite3_exec(
                    db_, "DELETE FROM t_latest_device_info_ch; DELETE FROM t_latest_device_info;",
                    nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    baseline_ = 0;
    baseline_ = Written();
    (void)NextRecord();  // the upload's own record
  }

  int64_t Int(const std::string& sql) const {
    int64_t value = -999;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }
  std::string Text(const std::string& sql) const {
    std::string value = "<no row>";
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      value = text != nullptr ? text : "<null>";
    }
    sqlite3_finalize(stmt);
    return value;
  }
  // Rows a warning post writes, beyond those of the settings upload.
  int64_t Written() const {
    return Int("SELECT (SELECT COUNT(*) FROM t_warning) + (SELECT COUNT(*) FROM t_sendmail) +"
               " (SELECT COUNT(*) FROM t_battery)") -
           baseline_;
  }
  std::string NextMessage() {
    const auto record = NextRecord();
    return record ? platform::Utf16ToUtf8(Message(*record)) : "<no record>";
  }

  sqlite3* db_ = nullptr;
  int64_t baseline_ = 0;  // rows after the settings upload
};

TEST_F(FinchwWarningSystemTest, FinchAWarningIsStoredQueuedAndLogged) {
  StartServer();
  // Before its settings: asked for them, nothing written.
  EXPECT_EQ(Send(Post(kFinchA29, c5test::kBody, true)).body, "R=0,2\r\nerror code=101202\r\n");
  EXPECT_EQ(Written(), 0);

  StoreSettings();
  const auto reply = Send(Post(kFinchA29, c5test::kBody, true));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kReplyOk);
  EXPECT_EQ(Text("SELECT type || '/' || status || '/' || logger_warning_id || '/' || value_raw"
                 " FROM t_warning"),
            "7/1/7/1305");
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"),
            Int("SELECT id FROM t_warning"));
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "1000000000000000");
  EXPECT_EQ(Text("SELECT type || '/' || status || '/' || mail_to || '/' || mail_cc || '/' ||"
                 " mail_from FROM t_sendmail"),
            "1/0/a@x,b@x//lodestar@x");
  EXPECT_EQ(Text("SELECT subject FROM t_sendmail"), "[Lodestar] Warning: Store (WA-29: 503A0001)");
  const std::string body = Text("SELECT body FROM t_sendmail");
  EXPECT_EQ(body.find('\r'), std::string::npos);
  EXPECT_NE(body.find("Above the upper limit: 30.5°C (limit 30.0°C)"), std::string::npos) << body;
  EXPECT_EQ(NextMessage(), "Warning: ch1 of 503A0001 entered a warning");

  // The same post again: nothing new, the Progress text.
  EXPECT_EQ(Send(Post(kFinchA29, c5test::kBody, true)).body, kReplyOk);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM t_warning"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM t_sendmail"), 1);
  EXPECT_EQ(NextMessage(), "Warning: ch1 of 503A0001 is still in a warning");
  EXPECT_EQ(server_->Terminate(), 0);
}

// A FinchA logger whose answer timed out posts the same warning again while
// the first copy is still inside the server. Both copies are queued behind a
// write lock held by another connection, then it is released: the second
// finds what the first stored and writes nothing.
TEST_F(FinchwWarningSystemTest, TwoCopiesInFlightAreStoredOnce) {
  StartServer();
  StoreSettings();
  const auto idle = server_->SettledThreads();
  ASSERT_FALSE(idle.empty()) << "the host's threads cannot be read";
  ASSERT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  httplodes_test::HttpClient first(server_->port(), 60000);
  httplodes_test::HttpClient second(server_->port(), 60000);
  first.Send(Post(kFinchA29, c5test::kBody, true));
  second.Send(Post(kFinchA29, c5test::kBody, true));
  const bool queued = server_->WaitForNewTimedWaits(idle, 2);
  ASSERT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(queued);
  EXPECT_EQ(first.Read().body, kReplyOk);
  EXPECT_EQ(second.Read().body, kReplyOk);

  EXPECT_EQ(Text("SELECT group_concat(type || '/' || status || '/' || logger_warning_id) FROM "
                 "t_warning"),
            "7/1/7");
  EXPECT_EQ(Int("SELECT warning_id FROM t_latest_device_info_ch WHERE ch = 1"),
            Int("SELECT id FROM t_warning"));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM t_sendmail"), 1);
  EXPECT_EQ(Written(), 2);
  std::multiset<std::string> messages = {NextMessage(), NextMessage()};
  EXPECT_EQ(messages,
            (std::multiset<std::string>{"Warning: ch1 of 503A0001 entered a warning",
                                        "Warning: ch1 of 503A0001 is still in a warning"}));
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwWarningSystemTest, RefusedPostsWriteNothing) {
  StartServer();
  StoreSettings();
  using c5test::Replace;
  struct Case {
    uint32_t serial;
    std::string body;
    std::string reply;
  };
  const std::string thirdChannel =
      Replace(c5test::kBody, "</device>",
              "<ch num=\"3\" state=\"1\"><name>X</name><unix_time/><id/><value/><unit/>"
              "<upper_limit/><lower_limit/></ch></device>");
  const Case cases[] = {
      {kFinchA29, Replace(c5test::kBody, "version=\"1.01\"", "version=\"1.00\""),
       "R=0,0\r\nerror code=102500\r\nc=5\r\n"},
      {kFinchA29, Replace(c5test::kBody, "<dst_bias>", "<dst_bias select=\"\">"),
       "R=0,0\r\nerror code=102511\r\nc=5\r\n"},
      {kFinchA29, thirdChannel, "R=0,0\r\nerror code=102347\r\nc=5\r\n"},
      {0x501E0001, c5test::kBody, "R=0,0\r\nerror code=101203\r\nc=5\r\n"},  // model 15
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(Post(c.serial, c.body, c.serial == kFinchA29)).body, c.reply) << c.reply;
  }
  EXPECT_EQ(Written(), 0);
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwWarningSystemTest, FinchAWithoutLatestRowsIsAskedForSettings) {
  StartServer();
  StoreSettings(false);
  EXPECT_EQ(Send(Post(kFinchA29, c5test::kBody, true)).body, "R=0,2\r\nerror code=101214\r\n");
  EXPECT_EQ(Written(), 0);
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwWarningSystemTest, MailDatesInTheServersZone) {
  const c5test::ScopedTimeZone zone("JST-9");  // the host inherits it
  settings_["LdxFinchw-C5MailPcTimeInfo"] = "Yes";
  StartServer();
  StoreSettings();
  // The logger claims UTC-5; the mail says 09:00 ahead of UTC all the same.
  const std::string body = c5test::Replace(c5test::kBody, "<time_diff>540", "<time_diff>-300");
  EXPECT_EQ(Send(Post(kFinchA29, body, true)).body, kReplyOk);
  EXPECT_NE(Text("SELECT body FROM t_sendmail").find("posted at 2023-11-15 07:13:20."),
            std::string::npos)
      << Text("SELECT body FROM t_sendmail");
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwWarningSystemTest, FinchWWarningWithoutMailSwitch) {
  StartServer();
  EXPECT_EQ(Send(Post(kFinchL12, c5test::kFinchWBody, false)).body, kReplyOk);
  EXPECT_EQ(Text("SELECT type || '/' || status || '/' || logger_warning_id || '/' || value_raw"
                 " FROM t_warning"),
            "7/1/5/1300");
  EXPECT_EQ(Text("SELECT warning_status FROM t_latest_device_info"), "1000000000000000");
  EXPECT_EQ(NextMessage(), "Warning: ch1 of 50180001 entered a warning");
  EXPECT_FALSE(std::filesystem::exists(data_ / "mltmp"));  // EnableWarnMail is absent: no mail

  // Two devices are refused before any database work.
  const std::string two =
      c5test::Replace(c5test::kFinchWBody, "</file>",
                      "<device serial=\"50180002\" model=\"L-12\" name=\"Other\"/></file>");
  EXPECT_EQ(Send(Post(kFinchL12, two, false)).body, "R=0,0\r\nerror code=101204\r\nc=5\r\n");
  // A body without a device element is read, then refused.
  const std::string none =
      "<file format=\"warning\" version=\"1.00\"><prms><created_time>1</created_time>"
      "<time_diff>0</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias></prms></file>\r\n";
  EXPECT_EQ(Send(Post(kFinchL12, none, false)).body, "R=0,0\r\nerror code=101200\r\nc=5\r\n");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM t_warning"), 1);
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
