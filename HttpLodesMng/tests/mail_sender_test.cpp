// The warning-mail sender on a real database file, with the real mail tool
// sending to the SMTP sink on 127.0.0.1 (and a fake tool that never ends its
// log).
#include "HttpLodesMng/core/mail_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "testing/our_streams.h"
#include "testing/mail_sink.h"
#include "testing/temp_dir.h"
#include "testing/version8_database.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

using testing_support::OurStreamsRedirected;

class MailSenderTest : public ::testing::Test {
 protected:
  // Creates a database with the t_sendmail table and keeps a handle open, so tests can queue rows
  // and read statuses directly.
  void SetUp() override {
    fs::create_directories(home_.path() / "data" / "Database");
    testing_support::CreateVersion8Database(database_path());
    db_ = ldx::Database::Handle(platform::Utf8ToUtf16(database_path()).c_str());
    ASSERT_TRUE(db_);
  }

  std::string data() const { return (home_.path() / "data").string(); }
  std::string database_path() const { return data() + "/Database/Lodestar.db3"; }

  void Configure(const testing_support::MailSink& sink) { Configure(sink.smtp_port()); }

  // Writes the notification settings that the sender reads from Manager_Settings.dat, pointing
  // SMTP at the given port on 127.0.0.1.
  void Configure(uint16_t smtp_port) {
    ldx::NotificationSettings notification;
    notification.settings.smtpAddr = "127.0.0.1";
    notification.settings.smtpPort = smtp_port;
    notification.settings.mailFrom = "lodestar@example.org";
    ASSERT_EQ(notification.saveFile(platform::Utf8ToUtf16(data() + "/Manager_Settings.dat").c_str()),
              0);
  }

  // A row as the device plug-ins queue it.
  void Queue(const std::string& to, int type = 1, const std::string& body = "Channel 1 high") {
    // A new row starts with status 0 and send_count 0. In the Rows strings below, status 2 means
    // failed and due for retry, 9 given up, 10 sent, 1 left mid-attempt.
    Exec("INSERT INTO t_sendmail (type, mail_from, mail_from_name, mail_to, mail_cc, mail_bcc,"
         " subject, body, status, send_count, send_date, created_at, updated_at) VALUES (" +
         std::to_string(type) + ", 'lodestar@example.org', '', '" + to + "', '', '', 'Warning', '" +
         body + "', 0, 0, 0, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP))");
  }

  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_.get());
  }

  // "id:type:status:send_count" of every row.
  std::string Rows() {
    return testing_support::DumpRows(
        db_.get(), "SELECT id || ':' || type || ':' || status || ':' || send_count"
                   " FROM t_sendmail ORDER BY id");
  }

  MailSender::Options Options(const std::string& tool = MAILPROBE_TOOL) {
    MailSender::Options options;
    options.data_folder = data();
    options.tool_path = tool;
    // offset_ moves the sender's clock forward, so retry waits of 600 s pass without sleeping.
    options.clock = [this] { return static_cast<int64_t>(std::time(nullptr)) + offset_; };
    options.log = [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(std::to_string(level) + " " + text);
    };
    return options;
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

  // Runs a round with our streams redirected: what reached them.
  std::string Round(MailSender& sender) {
    const fs::path output = home_.path() / "our_output";
    {
      OurStreamsRedirected redirected(home_.path() / "our_input", output);
      sender.RunRound();
    }
    return Read(output);
  }

  // True while any "em_warn_tmp" input file is left in mltmp. An attempt must remove it, even on
  // failure or stop.
  bool InputFileLeft() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() + "/mltmp", ec)) {
      if (e.path().filename().string().rfind("em_warn_tmp", 0) == 0) return true;
    }
    return false;
  }

  testing_support::TempHome home_;
  ldx::Database::Handle db_;
  ManagerTexts texts_;
  std::atomic<int64_t> offset_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(MailSenderTest, NewRowIsSentAndOtherTypesStayQueuedWithoutBlocking) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("other@example.org", 2);
  Queue("ops@example.org", 1, "Channel 1 high\nLine 2");
  MailSender sender(Options(), texts_);
  sender.RunRound();

  ASSERT_EQ(sink.Mails().size(), 1u);
  const auto mail = sink.Mails().front();
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(mail.mail_from, "lodestar@example.org");
  EXPECT_EQ(mail.Subject(), "Warning");
  EXPECT_NE(mail.Body().find("Line 2"), std::string::npos) << mail.Body();
  // The type-2 row is neither sent nor marked. The type-1 row is sent once and ends as status 10
  // with send_count 1.
  EXPECT_EQ(Rows(), "1:2:0:0 | 2:1:10:1");
  EXPECT_EQ(testing_support::DumpRows(db_.get(),
                                      "SELECT send_date > 0 AND updated_at >= created_at "
                                      "FROM t_sendmail WHERE id = 2"),
            "1");
  EXPECT_EQ(Log(), std::vector<std::string>{"0 警報メール送信成功"});
  EXPECT_FALSE(InputFileLeft());
  // The per-attempt body file is removed after a successful attempt.
  EXPECT_FALSE(fs::exists(sender.AttemptFile("em_warn_body", 2)));
}

// Each failed attempt also leaves the server's refusal on the terminal,
// which the tool itself keeps in its log only; a sent mail leaves nothing.
TEST_F(MailSenderTest, RefusedMailIsRetriedEvery600SecondsAndGivenUpAfterThree) {
  testing_support::MailSink::Options refusing;
  refusing.refused = {"ops@example.org"};
  testing_support::MailSink sink(refusing);
  Configure(sink);
  Queue("ops@example.org");
  Queue("later@example.org");
  MailSender sender(Options(), texts_);
  const auto refused_line = [](const std::string& output) {
    return output.starts_with(
               "HttpLodesMng: the warning mail of t_sendmail row 1 was not sent; "
               "the mail tool's log says: ") &&
           output.ends_with(
               " (the server's last reply: 550 5.1.1 <ops@example.org>: Recipient "
               "address rejected)\n") &&
           std::count(output.begin(), output.end(), '\n') == 1;
  };

  // A refused mail ends the round: row 1 becomes status 2, count 1, and row 2 waits.
  std::string output = Round(sender);  // the failure ends the round: the later row waits
  EXPECT_EQ(Rows(), "1:1:2:1 | 2:1:0:0");
  EXPECT_TRUE(refused_line(output)) << output;
  // Within 600 s the failed row holds every later one back.
  EXPECT_EQ(Round(sender), "");
  EXPECT_EQ(Rows(), "1:1:2:1 | 2:1:0:0");

  // 601 s after the attempt row 1 is due again. Each further failure raises send_count, and the
  // third (offset 1202) gives up with status 9.
  offset_ = 601;
  output = Round(sender);
  EXPECT_EQ(Rows(), "1:1:2:2 | 2:1:0:0");
  EXPECT_TRUE(refused_line(output)) << output;
  offset_ = 1202;
  output = Round(sender);
  EXPECT_EQ(Rows(), "1:1:9:3 | 2:1:0:0");
  EXPECT_TRUE(refused_line(output)) << output;
  offset_ = 1803;
  // A given-up row is never tried again, the next one goes.
  EXPECT_EQ(Round(sender), "");
  // Once row 1 is given up, row 2 is no longer held back and is sent in that round.
  EXPECT_EQ(Rows(), "1:1:9:3 | 2:1:10:1");

  // Attempts after the first carry the " - Retry" suffix, and the code stays -13 for a server
  // refusal.
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 警報メール送信失敗(-13)",
                                             "1 警報メール送信失敗(-13) - Retry",
                                             "1 警報メール送信失敗(-13) - Retry",
                                             "0 警報メール送信成功"}));
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST_F(MailSenderTest, AServerThatDoesNotAnswerIsNamedOnTheTerminal) {
  // Nothing listens on this port, so the tool's log holds a connection failure. That failure is
  // what reaches the terminal, on one line.
  const uint16_t closed = testing_support::ClosedPort();
  Configure(closed);
  Queue("ops@example.org");
  MailSender sender(Options(), texts_);
  const std::string output = Round(sender);
  EXPECT_EQ(Rows(), "1:1:2:1");
  EXPECT_EQ(Log(), std::vector<std::string>{"1 警報メール送信失敗(-13)"});
  EXPECT_TRUE(
      output.starts_with("HttpLodesMng: the warning mail of t_sendmail row 1 was not sent; "
                         "the mail tool's log says: Failed to connect to 127.0.0.1 port " +
                         std::to_string(closed)))
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(MailSenderTest, RowCutOffByACrashIsSentAfterRestart) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org");
  // Status 1 marks an attempt cut off before its result was written. RunRound skips such rows
  // until RecoverInterrupted settles them.
  Exec("UPDATE t_sendmail SET status = 1");  // the manager ended mid-attempt
  MailSender before_restart(Options(), texts_);
  before_restart.RunRound();
  EXPECT_EQ(Rows(), "1:1:1:0");  // never selected while in status 1

  MailSender sender(Options(), texts_);
  // With no attempt log to read, the row becomes failed (status 2) and keeps send_count 0, so it
  // is still sent later.
  sender.RecoverInterrupted();
  EXPECT_EQ(Rows(), "1:1:2:0");
  sender.RunRound();
  EXPECT_EQ(Rows(), "1:1:10:1");
  EXPECT_EQ(sink.Mails().size(), 1u);
}

// Holds the database locked from the moment the mail went out (the result
// write comes next) until Release().
class ResultLock {
 public:
  // Takes the exclusive lock on the database file through a separate connection. The destructor
  // commits and closes it if the test has not.
  explicit ResultLock(const std::string& path) : path_(path) {}
  ~ResultLock() { Release(); }
  void Take() {
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

TEST_F(MailSenderTest, AResultWriteWaitsOutALockAndTheRowIsNeverMailedTwice) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org");
  ResultLock lock(database_path());
  std::thread release;
  MailSender::Options options = Options();
  // The wrapper keeps the fixture's logger by value. When message 2300 is logged it locks the
  // database and starts a thread that releases it 7 s later, after the sender's result write has
  // already hit one busy time-out.
  options.log = [&, log = options.log](int level, const std::string& text) {
    log(level, text);
    if (text != texts_.Text(2300)) return;
    lock.Take();  // longer than one busy time-out of 5 s
    release = std::thread([&] {
      std::this_thread::sleep_for(7s);
      lock.Release();
    });
  };
  MailSender sender(options, texts_);
  // RunRound does not return after the failed write: it logs the DataBase Exception and keeps
  // trying until status 10 is stored. A restarted sender then neither recovers nor resends the
  // row.
  sender.RunRound();  // returns once the result is written
  release.join();
  EXPECT_EQ(Rows(), "1:1:10:1");
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "1 Send Warning mail DataBase Exception."),
            log.end());

  MailSender restarted(Options(), texts_);
  restarted.RecoverInterrupted();
  restarted.RunRound();
  EXPECT_EQ(Rows(), "1:1:10:1");
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST_F(MailSenderTest, StoppedBeforeTheResultIsWrittenTheNextStartReadsTheLog) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org");
  ResultLock lock(database_path());
  MailSender::Options options = Options();
  options.log = [&, log = options.log](int level, const std::string& text) {
    log(level, text);
    // Here the lock is never released during the round, so the result write keeps failing until
    // RequestStop ends it.
    if (text == texts_.Text(2300)) lock.Take();
  };
  MailSender sender(options, texts_);
  std::thread round([&] { sender.RunRound(); });
  const auto failed_write = [&] {
    const auto log = Log();
    return std::find(log.begin(), log.end(), "1 Send Warning mail DataBase Exception.") !=
           log.end();
  };
  while (!failed_write()) std::this_thread::sleep_for(50ms);
  sender.RequestStop();  // the manager ends while the database stays locked
  round.join();
  lock.Release();
  EXPECT_EQ(Rows(), "1:1:1:0");

  MailSender restarted(Options(), texts_);
  restarted.RecoverInterrupted();
  // Recovery reads the attempt's tool log, which holds "Send OK". The row becomes sent without a
  // second mail.
  EXPECT_EQ(Rows(), "1:1:10:1");  // the tool's log said "Send OK"
  restarted.RunRound();
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST_F(MailSenderTest, RowsLeftBeingSentAreSettledByTheirLogs) {
  Queue("sent@example.org");
  Queue("refused@example.org");
  Queue("never-tried@example.org");
  Queue("stays@example.org");
  // Rows 1-3 are left mid-attempt. Row 2 already has two failed attempts, so one more gives it up.
  Exec("UPDATE t_sendmail SET status = 1 WHERE id < 4");
  Exec("UPDATE t_sendmail SET send_count = 2 WHERE id = 2");
  MailSender sender(Options(), texts_);
  fs::create_directories(data() + "/mltmp");
  // Row 1's log has "Send OK". Row 2's has a refusal but no "Send OK". Row 3 has only an input
  // file and no log, so it counts as never tried.
  const std::string init = "Init 2025/03/04 05:06:07\r\n";
  std::ofstream(sender.AttemptFile("em_warn_log", 1), std::ios::binary)
      << init << "SMTP auth OK\r\nSend OK\r\nEnd\r\n";
  std::ofstream(sender.AttemptFile("em_warn_log", 2), std::ios::binary)
      << init << "550 mailbox unavailable\r\nEnd\r\n";
  std::ofstream(sender.AttemptFile("em_warn_tmp", 3)) << "AUTHPW secret";
  sender.RecoverInterrupted();
  // Sent; failed for the third time; never tried (count kept); untouched.
  EXPECT_EQ(Rows(), "1:1:10:1 | 2:1:9:3 | 3:1:2:0 | 4:1:0:0");
  EXPECT_FALSE(InputFileLeft());
}

// The fake tool waits on a "hang" body. The loop waits for the attempt log to show that the tool
// is running before stopping.
TEST_F(MailSenderTest, StoppingDuringAHungAttemptEndsTheToolAtOnce) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org", 1, "hang");
  MailSender sender(Options(FAKE_MAILPROBE), texts_);  // waits up to 60 s
  std::thread round([&] { sender.RunRound(); });
  while (!fs::exists(sender.AttemptFile("em_warn_log", 1))) std::this_thread::sleep_for(50ms);
  const auto stopped = std::chrono::steady_clock::now();
  sender.RequestStop();
  round.join();
  // RequestStop must end the tool rather than wait out its own 60 s. The row stays status 1, and
  // the input file is still removed.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);  // not the tool's 60 s
  EXPECT_EQ(Rows(), "1:1:1:0");  // settled from its log at the next start
  EXPECT_FALSE(InputFileLeft());
}

TEST_F(MailSenderTest, RoundsStartedTogetherMailEachRowOnce) {
  testing_support::MailSink sink;
  Configure(sink);
  for (int i = 0; i < 4; ++i) Queue("ops" + std::to_string(i) + "@example.org");
  // Two senders: their rounds never see each other's start stamp.
  MailSender a(Options(), texts_);
  MailSender b(Options(), texts_);
  std::thread ta([&] { a.RunRound(); });
  std::thread tb([&] { b.RunRound(); });
  ta.join();
  tb.join();
  EXPECT_EQ(sink.Mails().size(), 4u);
  EXPECT_EQ(Rows(), "1:1:10:1 | 2:1:10:1 | 3:1:10:1 | 4:1:10:1");
}

TEST_F(MailSenderTest, ToolThatNeverEndsItsLogFailsTheAttempt) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org", 1, "hang");
  MailSender::Options options = Options(FAKE_MAILPROBE);
  // With a 1.5 s wait limit the attempt fails as -1 once the tool's log has not ended, and the
  // terminal line says no reason was given.
  options.wait_limit_ms = 1500;
  MailSender sender(options, texts_);
  EXPECT_EQ(
      Round(sender),
      "HttpLodesMng: the warning mail of t_sendmail row 1 was not sent; the mail tool gave no "
      "reason\n");
  EXPECT_EQ(Rows(), "1:1:2:1");
  EXPECT_EQ(Log(), std::vector<std::string>{"1 警報メール送信失敗(-1)"});
  EXPECT_FALSE(InputFileLeft());
}

// The mail tool never writes to the manager's terminal: the monitor log keeps
// its fixed lines, and only a failed attempt adds the tool's last line, once,
// as the manager's own.
TEST_F(MailSenderTest, ToolsLastLineOfAFailedAttemptIsTheOnlyLineOnTheTerminal) {
  testing_support::MailSink sink;
  Configure(sink);
  Queue("ops@example.org", 1, "chatty ok");
  Queue("ops@example.org", 1, "chatty refused");
  MailSender sender(Options(FAKE_MAILPROBE), texts_);
  const fs::path output = home_.path() / "our_output";
  {
    OurStreamsRedirected redirected(home_.path() / "our_input", output);
    sender.RunRound();
  }
  // Both chatty attempts run in one round, but only the refused one adds a line to the terminal,
  // and it carries the tool's last line.
  EXPECT_EQ(Rows(), "1:1:10:1 | 2:1:2:1");
  EXPECT_EQ(Log(), (std::vector<std::string>{"0 警報メール送信成功", "1 警報メール送信失敗(-13)"}));
  EXPECT_EQ(Read(output),
            "HttpLodesMng: the warning mail of t_sendmail row 2 was not sent; the mail tool said: "
            "Mailprobe: the server answered 550 mailbox unavailable\n");
  for (int32_t id : {1, 2}) {
    // Expects the .stdin file beside each attempt's log to read "/dev/null", so neither run of the
    // tool was handed the manager's input.
    EXPECT_EQ(Read(sender.AttemptFile("em_warn_log", id) + ".stdin"), "/dev/null") << id;
  }
}

TEST_F(MailSenderTest, ToolThatCannotRunAndAnUnreadableQueue) {
  // No notification settings file: the tool is never started.
  Queue("ops@example.org");
  MailSender sender(Options(), texts_);
  sender.RunRound();
  // A failure to start the tool counts like a failed attempt: status 2 and send_count 1.
  EXPECT_EQ(Rows(), "1:1:2:1");
  EXPECT_EQ(Log(), std::vector<std::string>{"1 警報メール送信失敗(101336)"});

  // With the table renamed the queue cannot be read. offset_ 601 makes the failed row due, so the
  // query really runs and logs a DataBase Error.
  Exec("ALTER TABLE t_sendmail RENAME TO t_sendmail_gone");
  offset_ = 601;
  sender.RunRound();
  EXPECT_EQ(Log().back(), "1 Send Warning mail DataBase Error.");

  // A missing database is an error, never a new empty file.
  fs::remove(database_path());
  sender.RunRound();
  EXPECT_EQ(Log().back(), "1 Send Warning mail DataBase Error.");
  // The sender must open the database without creating it, so a removed file stays absent.
  EXPECT_FALSE(fs::exists(database_path()));
}

}  // namespace
}  // namespace lodesmng
