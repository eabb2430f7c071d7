// The mail workers with a stand-in mail tool: attempts, records, files, and
// stopping in the middle of a pause or of a tool run; with the real tool and
// the SMTP sink, the operator's line of a failed attempt.
#include "LdxFinchw/c5/c5_warn_mail_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "LdxFinchw/c5/error_codes.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/notification_settings.h"
#include "platform/datagram.h"
#include "platform/utf.h"
#include "testing/ldx_code.h"
#include "testing/mail_sink.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every decoded record must carry this serial as its number, and the record texts show it in
// brackets as 50180001.
constexpr uint32_t kSerial = 0x50180001;

// A decoded monitor-log record reduced to its level and message; the defaulted == lets whole
// vectors of records be compared.
struct Record {
  int32_t level;
  std::string message;
  bool operator==(const Record&) const = default;
};

// Each test gets a fresh temporary home with a data directory and a settings file. That file holds
// one enabled rule that mails ops@x for channel events only. reader_ receives the records that the
// workers send on kSlotProcToLog.
class C5WarnMailWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = (home_.path() / "data").string();
    fs::create_directories(data_);
    SaveSettings(0);
  }

  // Port 0 is used with FAKE_MAILPROBE; tests that run MAILPROBE_TOOL save either a MailSink's
  // port or a closed port instead.
  void SaveSettings(uint16_t smtpPort) {
    ldx::NotificationSettings settings;
    settings.settings.smtpAddr = "127.0.0.1";
    settings.settings.smtpPort = smtpPort;
    settings.settings.mailFrom = "lodestar@x";
    ldx::NotificationSettings::Rule rule;
    rule.enable = true;
    rule.mailTo = {"ops@x"};
    rule.ch = true;
    rule.battery = false;
    settings.rules = {rule};
    ASSERT_EQ(settings.saveFile(platform::Utf8ToUtf16(data_ + "/Manager_Settings.dat").c_str()), 0);
  }

  // The fields are given in order: data directory, tool, pause between attempts, a 60 s duration,
  // and a callback for the operator's lines. The callback runs on the workers' threads, so it
  // appends only under reportsMutex_.
  C5WarnMailWorkers::Config Config(std::chrono::milliseconds pause = 20ms,
                                   const std::string& tool = FAKE_MAILPROBE) {
    return {data_, tool, pause, 60000ms, [this](const std::u16string& line) {
              std::lock_guard lock(reportsMutex_);
              reports_.push_back(platform::Utf16ToUtf8(line));
            }};
  }

  std::vector<std::string> Reports() {
    std::lock_guard lock(reportsMutex_);
    return reports_;
  }

  void ClearReports() {
    std::lock_guard lock(reportsMutex_);
    reports_.clear();
  }

  // The records show successText and failureText with %d filled in and the serial appended in
  // brackets, for example Sent 1[50180001].
  static C5WarnMailJob Job(bool channel = true, bool battery = false) {
    C5WarnMailJob job;
    job.headSerial = kSerial;
    job.serial = kSerial;
    job.deviceName = u"Cellar";
    job.from = u"192.0.2.9";
    job.channelEvent = channel;
    job.batteryEvent = battery;
    job.subject = u"Warning Cellar";
    job.successText = u"Sent %d";
    job.failureText = u"Not sent %d";
    return job;
  }

  // Waits until the workers are done (at most 30 s).
  static void Drain(const C5WarnMailWorkers& workers) {
    // 3000 rounds of 10 ms give the 30 s limit, and the ASSERT then fails any test whose jobs
    // never finished.
    for (int i = 0; i < 3000 && workers.pending() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(workers.pending(), 0u);
  }

  std::vector<Record> Records() {
    std::vector<Record> out;
    // Reads datagrams until Receive returns none, skipping any that do not decode as a record.
    while (auto bytes = reader_.Receive(200)) {
      if (const auto r = MailslotLogRecord::Decode(*bytes)) {
        EXPECT_EQ(r->number, static_cast<int32_t>(kSerial));
        out.push_back({r->level, platform::Utf16ToUtf8(r->message.data())});
      }
    }
    return out;
  }

  // The files of the jobs left in mltmp (the stand-in's own notes aside).
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload makes a missing mltmp yield an empty list instead of throwing.
    for (const auto& e : fs::directory_iterator(data_ + "/mltmp", ec)) {
      const std::string name = e.path().filename().string();
      // Names containing .args or .stdin are files written by FAKE_MAILPROBE itself; every other
      // name belongs to a job.
      if (name.find(".args") == std::string::npos && name.find(".stdin") == std::string::npos) {
        out.push_back(name);
      }
    }
    return out;
  }

  testing_support::TempHome home_;
  platform::DatagramReader reader_{kSlotProcToLog};
  std::string data_;
  std::mutex reportsMutex_;
  std::vector<std::string> reports_;  // guarded by reportsMutex_
};

TEST_F(C5WarnMailWorkersTest, SentOnTheFirstAttempt) {
  C5WarnMailWorkers workers(Config());
  // In these tests the first line of the body sets FAKE_MAILPROBE's outcome: ok sends, refused
  // fails, and hang never finishes.
  workers.start(Job(), u"ok\nmail text");
  Drain(workers);
  EXPECT_EQ(Records(), (std::vector<Record>{{0, "Sent 1[50180001]"}}));
  // After a send, no job file remains in mltmp.
  EXPECT_TRUE(Left().empty());
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/mltmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // made owner-only when missing
}

// A refused mail is tried three times, each at level 1 with -13. The second and third attempts are
// marked Retry, the 20 ms pause keeps the test short, and no job file is left.
TEST_F(C5WarnMailWorkersTest, RefusedThreeTimes) {
  C5WarnMailWorkers workers(Config());
  workers.start(Job(), u"refused\n");
  Drain(workers);
  EXPECT_EQ(Records(), (std::vector<Record>{{1, "Not sent -13[50180001]"},
                                            {1, "Not sent -13[50180001] - Retry"},
                                            {1, "Not sent -13[50180001] - Retry"}}));
  EXPECT_TRUE(Left().empty());
}

// The records keep their fixed texts; every failed attempt gives the
// operator one line with the tool's reason: its last line, else its log's
// (the real tool says nothing when the recipient is refused or nobody
// answers). A sent mail gives none.
TEST_F(C5WarnMailWorkersTest, ToolsLastLineReachesTheOperatorWhenTheMailFails) {
  const std::string line = "LdxFinchw: the warning mail of 50180001 was not sent; ";
  testing_support::MailSink::Options refusing;
  refusing.refused = {"ops@x"};
  testing_support::MailSink refuser(refusing);
  testing_support::MailSink taker;
  const uint16_t closed = testing_support::ClosedPort();
  struct Case {
    const char* name;
    std::string tool;
    uint16_t port;
    const char* body;
    std::string start, end;  // of each report
  };
  const std::vector<Record> refused = {{1, "Not sent -13[50180001]"},
                                       {1, "Not sent -13[50180001] - Retry"},
                                       {1, "Not sent -13[50180001] - Retry"}};
  // Two cases run FAKE_MAILPROBE and two run MAILPROBE_TOOL, once against a refusing sink and once
  // against a closed port. Every report must start with the common prefix and end with the tool's
  // reason.
  const Case cases[] = {
      {"chatty stand-in", FAKE_MAILPROBE, 0, "chatty refused\n",
       line + "the mail tool said: ", "Mailprobe: the server answered 550 mailbox unavailable"},
      {"silent stand-in", FAKE_MAILPROBE, 0, "refused\n", line + "the mail tool's log says: ",
       "mailbox unavailable (the server's last reply: 550 mailbox unavailable)"},
      {"recipient refused", MAILPROBE_TOOL, refuser.smtp_port(), "mail-text\n",
       line + "the mail tool's log says: ",
       " (the server's last reply: 550 5.1.1 <ops@x>: Recipient address rejected)"},
      {"nothing listens", MAILPROBE_TOOL, closed, "mail-text\n",
       line + "the mail tool's log says: Failed to connect to 127.0.0.1 port " +
           std::to_string(closed),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearReports();
    SaveSettings(c.port);
    C5WarnMailWorkers workers(Config(20ms, c.tool));
    workers.start(Job(), platform::Utf8ToUtf16(c.body));
    Drain(workers);
    // Whatever the tool, the records keep the same -13 texts; only the operator's lines differ
    // between cases.
    EXPECT_EQ(Records(), refused);
    const std::vector<std::string> reports = Reports();
    EXPECT_EQ(reports.size(), 3u);
    for (const std::string& report : reports) {
      EXPECT_TRUE(report.starts_with(c.start)) << report;
      EXPECT_TRUE(report.ends_with(c.end)) << report;
      // The body handed to the tool must never appear in an operator line.
      EXPECT_EQ(report.find("mail-text"), std::string::npos) << report;
    }
  }

  // A successful attempt with either tool gives one Sent record and no report. Only MAILPROBE_TOOL
  // delivers to the taker sink, hence one mail in total.
  for (const char* tool : {FAKE_MAILPROBE, MAILPROBE_TOOL}) {
    SCOPED_TRACE(tool);
    ClearReports();
    SaveSettings(taker.smtp_port());
    C5WarnMailWorkers workers(Config(20ms, tool));
    workers.start(Job(), u"chatty ok\n");  // the stand-in talks, the real tool sends
    Drain(workers);
    EXPECT_EQ(Records(), (std::vector<Record>{{0, "Sent 1[50180001]"}}));
    EXPECT_EQ(Reports(), std::vector<std::string>{});
  }
  EXPECT_EQ(taker.Mails().size(), 1u);
}

TEST_F(C5WarnMailWorkersTest, NoRecipientIsSilent) {
  C5WarnMailWorkers workers(Config());
  workers.start(Job(false, true), u"ok\n");  // a battery event, a channel-only rule
  Drain(workers);
  // With no recipient nothing is attempted, so there is no record and no file is left.
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Left().empty());
}

TEST_F(C5WarnMailWorkersTest, ToolThatCannotStart) {
  auto config = Config();
  // A tool path that does not exist still gives three attempts. The first record carries 101338
  // where a refused mail carries -13.
  config.toolPath = data_ + "/no-such-tool";
  C5WarnMailWorkers workers(config);
  workers.start(Job(), u"ok\n");
  Drain(workers);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Record{1, "Not sent 101338[50180001]"}));
}

TEST_F(C5WarnMailWorkersTest, StoppingEndsPausesAndToolsAtOnce) {
  {
    // A ten-minute pause makes sure the refused job is still waiting when stop is called.
    C5WarnMailWorkers workers(Config(600000ms));
    workers.start(Job(), u"refused\n");  // then a ten-minute pause
    workers.start(Job(), u"hang\n");     // a tool that never ends its log
    // Waits up to 60 s until four job files are in mltmp, so that both jobs are under way.
    for (int i = 0; i < 6000 && Left().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    const auto before = std::chrono::steady_clock::now();
    workers.stop();
    // stop must break off both the pause and the hanging tool, return well inside 5 s and leave
    // nothing pending.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(workers.pending(), 0u);
    // A job started after stop is dropped rather than queued.
    workers.start(Job(), u"ok\n");  // after stop: dropped
    EXPECT_EQ(workers.pending(), 0u);
  }
  // Leaving the scope destroys the workers, and no job file may remain afterwards.
  EXPECT_TRUE(Left().empty());
}

TEST_F(C5WarnMailWorkersTest, BodyThatCannotBeWritten) {
  // The data directory does not exist, so start itself throws kMailBodyNotWritten on the calling
  // thread.
  C5WarnMailWorkers workers({data_ + "/missing/data", FAKE_MAILPROBE, 20ms, 60000ms, {}});
  EXPECT_EQ(testing_support::ThrownCode([&] { workers.start(Job(), u"ok\n"); }),
            c5::kMailBodyNotWritten);
}

TEST_F(C5WarnMailWorkersTest, StaleInputsGoAtLoad) {
  fs::create_directories(data_ + "/mltmp");
  std::ofstream(data_ + "/mltmp/em_warn_tmp_50180001_3") << "secret";
  std::ofstream(data_ + "/mltmp/other") << "kept";
  // Only files named like em_warn_tmp_ are removed; the other file in mltmp stays.
  C5WarnMailWorkers::RemoveStaleInputs(data_);
  EXPECT_EQ(Left(), std::vector<std::string>{"other"});
}

}  // namespace
