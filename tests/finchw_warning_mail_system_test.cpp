// Immediate warning mails of the FINCH-W, FINCH-N and Finch-b loggers
// through the real server: the host process, the router, LdxFinchw.so and
// the real mail tool, sending to the SMTP sink of testing/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "LdxFinchw/c5/tests/c5_warn_body.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "testing/mail_sink.h"
#include "tests/finchw_server.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kFinchL12 = 0x50180001;  // model code 12

class FinchwWarningMailSystemTest : public FinchwServerTest {
 protected:
  // Points SMTP at the sink's port with one enabled channel rule for two recipients, then writes
  // the EnableWarnMail switch; the tests call it before StartServer so the host finds both files.
  void Configure(const testing_support::MailSink& sink, bool enable = true) {
    ldx::NotificationSettings notification;
    notification.settings.smtpAddr = "127.0.0.1";
    notification.settings.smtpPort = sink.smtp_port();
    notification.settings.mailFrom = "lodestar@example.org";
    ldx::NotificationSettings::Rule rule;
    rule.enable = true;
    rule.mailTo = {"ops@example.org", "second@example.org"};
    rule.ch = true;
    rule.battery = false;
    notification.rules = {rule};
    ASSERT_EQ(notification.saveFile(
                  platform::Utf8ToUtf16((data_ / "Manager_Settings.dat").string()).c_str()),
              0);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The switch path is built from XDG_CONFIG_HOME, so the test stops when the variable is unset.
    ASSERT_NE(config, nullptr);
    const fs::path switches = fs::path(config) / "Korvex Corporation" / "HttpLodesSys";
    fs::create_directories(switches);
    std::ofstream(switches / "HttpLodesMng.conf") << "EnableWarnMail=" << (enable ? 1 : 0) << "\n";
  }

  std::string Post() {
    return Send(finchw_test::Request("POST", finchw_test::Part(finchw_test::Content(5, kFinchL12) +
                                                               c5test::kFinchWBody)))
        .body;
  }

  // The next record whose level is `level`, skipping the others.
  std::string NextAtLevel(int32_t level, int timeout_ms) {
    // Polls in 200 ms slices until the deadline, discarding records of other levels, and returns
    // "<no record>" on timeout so that a failure shows in EXPECT_EQ.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      const auto record = NextRecord(200);
      if (record && record->level == level) return platform::Utf16ToUtf8(Message(*record));
    }
    return "<no record>";
  }

  bool NoInputLeft() const {
    std::error_code ec;
    // With the error_code overload, a missing mltmp directory yields no entries and counts as
    // nothing left; rfind at position 0 tests the "em_warn_tmp" prefix.
    for (const auto& e : fs::directory_iterator(data_ / "mltmp", ec)) {
      if (e.path().filename().string().rfind("em_warn_tmp", 0) == 0) return false;
    }
    return true;
  }
};

TEST_F(FinchwWarningMailSystemTest, MailLeavesAtOnce) {
  testing_support::MailSink sink;
  Configure(sink);
  StartServer();
  EXPECT_EQ(Post(), "R=5,0\r\n" + std::string(14, '\0'));
  ASSERT_TRUE(sink.WaitForMails(1, 30s));
  const auto mail = sink.Mails().front();
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(mail.Subject(), "[Lodestar] Warning: Cellar (L-12)");
  EXPECT_NE(mail.Body().find("End of mail."), std::string::npos) << mail.Body();
  (void)NextAtLevel(0, 1000);  // the Occurrence record of the post
  // The sent record carries a count in parentheses and the serial in brackets.
  EXPECT_EQ(NextAtLevel(0, 10000), "Warning mail sent (1)[50180001]");
  // Polls for up to 1200 × 50 ms, that is 60 s, for the em_warn_tmp input files to be removed
  // after sending.
  for (int i = 0; i < 1200 && !NoInputLeft(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(NoInputLeft());
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwWarningMailSystemTest, RefusedMailAndAStopInThePause) {
  testing_support::MailSink::Options refusing;
  refusing.refused = {"ops@example.org"};
  testing_support::MailSink sink(refusing);
  Configure(sink);
  StartServer();
  EXPECT_EQ(Post(), "R=5,0\r\n" + std::string(14, '\0'));
  EXPECT_EQ(NextAtLevel(1, 30000), "Warning mail not sent (-13)[50180001]");
  // The worker is in its ten-minute pause now: the host stops at once.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->Terminate(), 0);
  // Stopping in under 10 s shows that the pause is broken off rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // No input file is left behind even though the host stopped during the pause.
  EXPECT_TRUE(NoInputLeft());
}

TEST_F(FinchwWarningMailSystemTest, SwitchOffSendsNothing) {
  testing_support::MailSink sink;
  Configure(sink, false);
  StartServer();
  EXPECT_EQ(Post(), "R=5,0\r\n" + std::string(14, '\0'));
  // With the switch at 0, the sink gets no mail within 2 s although the post itself is still
  // acknowledged.
  EXPECT_FALSE(sink.WaitForMails(1, 2s));
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
