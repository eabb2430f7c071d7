// Warning-mail rounds with the real mail tool against the SMTP sink, on a
// version-8 database whose rows are inserted as the writers insert them.
#include "HttpLodesMng/core/mail_sender.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "testing/mail_sink.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

class MailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path().string();
    fs::create_directories(data_ + "/mltmp");
    testing_support::CreateVersion8Database(Database());
  }

  std::string Database() const { return data_ + "/Database/Lodestar.db3"; }

  void UseSink(testing_support::MailSink& sink) {
    ldx::NotificationSettings settings;
    settings.settings.smtpAddr = "127.0.0.1";
    settings.settings.smtpPort = sink.smtp_port();
    settings.settings.mailFrom = "lodestar@example.org";
    ASSERT_EQ(settings.saveFile(platform::Utf8ToUtf16(data_ + "/Manager_Settings.dat").c_str()), 0);
  }

  MailSender Sender(const std::string& program_folder = getenv("LODESTAR_BIN_DIR")) {
    return MailSender(data_, program_folder, &texts_, [this](int, const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(line);
    });
  }

  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  // A queued mail as the plug-ins insert it.
  void Queue(int type, const std::string& to, int status = 0,
             const std::string& body = "Channel 1 over limit") {
    Sql("INSERT INTO t_sendmail (type, mail_from, mail_from_name, mail_to, mail_cc, mail_bcc, "
        "subject, body, status, send_count, send_date, created_at, updated_at) VALUES (" +
        std::to_string(type) + ", 'lodestar@example.org', '', '" + to + "', '', '', 'Warning', '" +
        body + "', " + std::to_string(status) +
        ", 0, 0, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));");
  }

  struct State {
    int status;
    int send_count;
  };
  std::vector<State> Rows() {
    std::vector<State> rows;
    sqlite3* db = nullptr;
    sqlite3_open(Database().c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT status, send_count FROM t_sendmail ORDER BY id", -1, &s,
                       nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)});
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
  }

  testing_support::TempDir dir_;
  std::string data_;
  ManagerTexts texts_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(MailSenderTest, NewRowsAreSentOtherTypesStayAndAnInterruptedRowIsSentAgain) {
  testing_support::MailSink sink;
  UseSink(sink);
  Queue(2, "other@example.org");
  Queue(1, "ops@example.org");
  Queue(1, "cut@example.org", 1);  // the manager ended during its attempt
  MailSender sender = Sender();
  sender.RequeueInterrupted();
  sender.RunRound();
  std::vector<State> rows = Rows();
  EXPECT_EQ(rows[0].status, 0);  // type 2: untouched, blocks nothing
  EXPECT_EQ(rows[0].send_count, 0);
  EXPECT_EQ(rows[1].status, 10);
  EXPECT_EQ(rows[1].send_count, 1);
  EXPECT_EQ(rows[2].status, 10);
  ASSERT_TRUE(sink.WaitForMails(2, std::chrono::seconds(10)));
  EXPECT_EQ(sink.Mails()[0].recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(sink.Mails()[0].Body().find("Channel 1 over limit"), 0u);
  EXPECT_EQ(log_.front(), "警報メール送信成功");
  for (const auto& entry : fs::directory_iterator(data_ + "/mltmp")) {
    EXPECT_EQ(entry.path().filename().string().find("em_warn_tmp"), std::string::npos);
  }
}

TEST_F(MailSenderTest, ARefusedMailIsTriedThreeTimesSixHundredSecondsApart) {
  testing_support::MailSink::Options options;
  options.refused = {"gone@example.org"};
  testing_support::MailSink sink(options);
  UseSink(sink);
  Queue(1, "gone@example.org");
  Queue(1, "ops@example.org");
  MailSender sender = Sender();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    sender.RunRound();
    EXPECT_EQ(Rows()[0].send_count, attempt);
    EXPECT_EQ(Rows()[1].status, 0);  // held back behind the failed row
    if (attempt == 3) break;
    sender.RunRound();  // within 600 s: nothing happens
    EXPECT_EQ(Rows()[0].send_count, attempt);
    EXPECT_EQ(Rows()[1].status, 0);
    Sql("UPDATE t_sendmail SET send_date = send_date - 601 WHERE id = 1;");  // the clock moves
  }
  EXPECT_EQ(Rows()[0].status, 9);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0], "警報メール送信失敗(-13)");
  EXPECT_EQ(log_[1], "警報メール送信失敗(-13) - Retry");
  EXPECT_EQ(log_[2], "警報メール送信失敗(-13) - Retry");
  sender.RunRound();
  EXPECT_EQ(Rows()[1].status, 10);  // given up: no longer in the way
}

TEST_F(MailSenderTest, TwoRoundsTogetherMailEachRowOnce) {
  testing_support::MailSink sink;
  UseSink(sink);
  for (int i = 0; i < 4; ++i) Queue(1, "ops" + std::to_string(i) + "@example.org");
  MailSender first = Sender();
  MailSender second = Sender();
  std::thread other([&] { second.RunRound(); });
  first.RunRound();
  other.join();
  EXPECT_TRUE(sink.WaitForMails(4, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.Mails().size(), 4u);  // and not one more
  for (const State& row : Rows()) {
    EXPECT_EQ(row.status, 10);
    EXPECT_EQ(row.send_count, 1);
  }
}

TEST_F(MailSenderTest, AToolThatNeverEndsItsLogFailsTheAttemptAndLeavesNoInputFile) {
  testing_support::MailSink sink;
  UseSink(sink);
  const fs::path program = dir_.path() / "program";
  fs::create_directories(program);
  fs::create_symlink(std::string(getenv("LODESTAR_BIN_DIR")) + "/fake_mailprobe",
                     program / "Mailprobe");
  Queue(1, "ops@example.org", 0, "hang");
  MailSender sender = Sender(program.string());
  sender.set_tool_wait_ms(1500);
  sender.RunRound();
  EXPECT_EQ(Rows()[0].status, 2);
  EXPECT_EQ(Rows()[0].send_count, 1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "警報メール送信失敗(-1)");
  EXPECT_FALSE(fs::exists(data_ + "/mltmp/em_warn_tmp_00000001"));
}

TEST_F(MailSenderTest, AnUnreadableQueueIsLoggedAndChangesNothing) {
  Sql("DROP TABLE t_sendmail;");
  MailSender sender = Sender();
  sender.RunRound();
  sender.RunRound();  // the next round is not held back by the failed one
  EXPECT_EQ(log_, (std::vector<std::string>{"Send Warning mail DataBase Error.",
                                            "Send Warning mail DataBase Error."}));
}

}  // namespace
}  // namespace lodesmng
