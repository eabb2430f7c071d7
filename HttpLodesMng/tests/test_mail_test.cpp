// The settings dialog's test mail through the real mail tool and the SMTP
// sink on 127.0.0.1, and through a fake tool that never ends its log.
#include "HttpLodesMng/core/test_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/mail_sink.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rule = ldx::NotificationSettings::Rule;

class TestMailTest : public ::testing::Test {
 protected:
  ldx::NotificationSettings Settings(uint16_t port) {
    ldx::NotificationSettings settings;
    settings.settings.smtpAddr = "127.0.0.1";
    settings.settings.smtpPort = port;
    settings.settings.mailFrom = "lodestar@example.org";
    settings.settings.pwd = "secret";
    auto rule = [](bool enable, std::vector<std::string> to) {
      Rule r;
      r.enable = enable;
      r.mailTo = std::move(to);
      return r;
    };
    settings.rules = {rule(true, {"a@example.org", "not-first@example.org"}),
                      rule(false, {"disabled@example.org"}), rule(true, {}),
                      rule(true, {"b@example.org"})};
    return settings;
  }

  // Polls as the dialog's timer does.
  bool PollToEnd(TestMail& mail, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!mail.Ended()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  void ExpectNoSecretsLeft(const TestMail& mail) {
    EXPECT_FALSE(fs::exists(mail.settings_path()));
    EXPECT_FALSE(fs::exists(mail.mltmp_file("em_warn_tmp")));
  }

  testing_support::TempDir dir_;
  std::string data_ = dir_.path().string();
  ManagerTexts texts_;
};

TEST_F(TestMailTest, SendsToTheFirstAddressOfEveryEnabledRule) {
  const mode_t umask_before = umask(022);  // what the files would get unasked
  testing_support::MailSink sink;
  TestMail mail(data_, MAILPROBE_TOOL, texts_);
  std::string message;
  ASSERT_TRUE(mail.Start(Settings(sink.smtp_port()), message)) << message;
  ASSERT_TRUE(PollToEnd(mail, 30s));
  EXPECT_TRUE(mail.Finish(message));
  EXPECT_EQ(message, texts_.Text(2142));

  ASSERT_TRUE(sink.WaitForMails(1, 5s));
  const auto mails = sink.Mails();
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(mails[0].Subject(), "[" + texts_.Text(1051) + "]");
  EXPECT_NE(mails[0].Body().find("Korvex Lodestar"), std::string::npos);
  ExpectNoSecretsLeft(mail);
  // The body and the log stay for the operator, and for no one else.
  for (const char* stem : {"em_warn_body", "em_warn_log"}) {
    EXPECT_TRUE(fs::exists(mail.mltmp_file(stem))) << stem;
    EXPECT_EQ(fs::status(mail.mltmp_file(stem)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << stem;
  }
  umask(umask_before);
}

TEST_F(TestMailTest, FailuresShowTheirTextAndLeaveNoSecret) {
  // No server listening: the log ends without a sent mail.
  {
    TestMail mail(data_, MAILPROBE_TOOL, texts_);
    std::string message;
    ASSERT_TRUE(mail.Start(Settings(1), message)) << message;
    ASSERT_TRUE(PollToEnd(mail, 60s));
    EXPECT_FALSE(mail.Finish(message));
    EXPECT_EQ(message, texts_.Text(2140) + "\n" + texts_.Text(2141));
    ExpectNoSecretsLeft(mail);
  }
  // A tool that never ends its log: the dialog gives up and ends it. (The
  // stand-in tool ends its log at once for this body: on a quick machine it
  // could be done before the dialog looked.)
  {
    const std::string hanging = data_ + "/hanging-tool";
    std::ofstream(hanging) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(hanging, fs::perms::owner_all);
    TestMail mail(data_, hanging, texts_);
    std::string message;
    ASSERT_TRUE(mail.Start(Settings(1), message)) << message;
    EXPECT_FALSE(mail.Ended());
    EXPECT_FALSE(mail.Finish(message));
    EXPECT_EQ(message, texts_.Text(2140) + "\n" + texts_.Text(2141));
    ExpectNoSecretsLeft(mail);
  }
  // A tool that cannot be started.
  {
    TestMail mail(data_, data_ + "/no-such-tool", texts_);
    std::string message;
    EXPECT_FALSE(mail.Start(Settings(1), message));
    EXPECT_EQ(message, texts_.Text(2139));
    ExpectNoSecretsLeft(mail);
  }
  // The settings cannot be written.
  {
    TestMail mail(data_ + "/missing/folder", MAILPROBE_TOOL, texts_);
    std::string message;
    EXPECT_FALSE(mail.Start(Settings(1), message));
    EXPECT_EQ(message, texts_.Text(2120));
  }
}

}  // namespace
}  // namespace lodesmng
