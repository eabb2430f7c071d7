/*
 * Tests MailprobeClient, which drives an external mail tool. writeInput turns the saved
 * NotificationSettings and the recipients into an XML input file. send writes that file, removes
 * the previous log and starts the tool with the input, body and log paths. waitForEnd polls the
 * log for its closing "End", and parseLog and failureReason read the outcome. Most tests run the
 * tool named by FAKE_MAILPROBE, steered by the first line of the body file; one runs
 * MAILPROBE_TOOL against a local mail sink. The client's destructor or removeInput deletes the
 * input file because it holds the password.
 */
#include "ldx/core/mailprobe_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ldx/core/folder.h"
#include "ldx/core/format.h"
#include "platform/utf.h"
#include "testing/mail_sink.h"
#include "testing/our_streams.h"
#include "testing/temp_dir.h"

namespace {

using platform::Utf8ToUtf16;

std::string Read(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using testing_support::OurStreamsRedirected;

class MailprobeClientTest : public ::testing::Test {
 protected:
  // The user name and password contain & and < so that the input file must escape them. The third
  // field is the authentication kind under test.
  void SaveSettings(int mailAuth) {
    ldx::NotificationSettings m;
    m.settings = {"smtp.example.org", 587, mailAuth, "pop.example.org", "ops&co", "s3cr<t",
                  "from@example.org", "Lodestar"};
    ASSERT_EQ(m.saveFile(Utf8ToUtf16(settings_).c_str()), 0);
  }

  MailprobeClient Client(const std::string& tool = FAKE_MAILPROBE) {
    return MailprobeClient(Utf8ToUtf16(settings_), Utf8ToUtf16(input_), Utf8ToUtf16(body_),
                           Utf8ToUtf16(log_), Utf8ToUtf16(tool), u"Warning & <alarm>");
  }

  // Reads the lines the fake tool recorded: its argument count, each argument, then its working
  // folder.
  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> lines;
    std::ifstream in(log_ + ".args");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  std::string settings_ = dir_.file("Manager_Settings.dat");
  std::string input_ = dir_.file("mail_1.xml");
  std::string body_ = dir_.file("mail_1.txt");
  std::string log_ = dir_.file("mail_1.log");
};

std::string Expected(const std::string& pop3flag, const std::string& username,
                     const std::string& smtpauthflag, const std::string& poppw,
                     const std::string& authpw) {
  // The exact expected input: CRLF line ends, escaped texts, a fixed POP port of 110, the SMTP
  // port with its flag, one a/b/c triple per recipient, three empty attachment slots and a closing
  // NUL byte.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<IniFile>\r\n"
         "  <POP3 xmlns=\"key1\">pop.example.org</POP3>\r\n"
         "  <POP3FLAG xmlns=\"key1\">" + pop3flag + "</POP3FLAG>\r\n"
         "  <POPPT xmlns=\"key1\">110</POPPT>\r\n"
         "  <SMTP xmlns=\"key1\">smtp.example.org</SMTP>\r\n"
         "  <ACCOUNT xmlns=\"key1\">me@example.org</ACCOUNT>\r\n"
         "  <DISPLAY xmlns=\"key1\"></DISPLAY>\r\n"
         "  <USERNAME xmlns=\"key1\">" + username + "</USERNAME>\r\n"
         "  <SUBJECT xmlns=\"key1\">T &amp; &lt;x&gt; &quot;q&quot; &apos;a&apos;</SUBJECT>\r\n"
         "  <CONTEXT xmlns=\"key1\"></CONTEXT>\r\n"
         "  <SMTPAUTHFLAG xmlns=\"key1\">" + smtpauthflag + "</SMTPAUTHFLAG>\r\n"
         "  <USERNAME_SMTP xmlns=\"key1\">ops&amp;co</USERNAME_SMTP>\r\n"
         "  <SMTPPORTFLAG xmlns=\"key1\">1</SMTPPORTFLAG>\r\n"
         "  <SMTPPORTNUM xmlns=\"key1\">587</SMTPPORTNUM>\r\n"
         "  <POPPW xmlns=\"key1\">" + poppw + "</POPPW>\r\n"
         "  <AUTHPW xmlns=\"key1\">" + authpw + "</AUTHPW>\r\n"
         "  <TO_KEYCOUNT xmlns=\"key1\">3</TO_KEYCOUNT>\r\n"
         "  <TO xmlns=\"key0a\">1</TO>\r\n"
         "  <TO xmlns=\"key0b\" />\r\n"
         "  <TO xmlns=\"key0c\">a@example.org</TO>\r\n"
         "  <TO xmlns=\"key1a\">1</TO>\r\n"
         "  <TO xmlns=\"key1b\" />\r\n"
         "  <TO xmlns=\"key1c\"></TO>\r\n"
         "  <TO xmlns=\"key2a\">1</TO>\r\n"
         "  <TO xmlns=\"key2b\" />\r\n"
         "  <TO xmlns=\"key2c\">b@example.org</TO>\r\n"
         "  <ATTACHFILE_KEYCOUNT xmlns=\"key1\">0</ATTACHFILE_KEYCOUNT>\r\n"
         "  <ATTACHFILE xmlns=\"key1a\" />\r\n"
         "  <ATTACHFILE xmlns=\"key1b\" />\r\n"
         "  <ATTACHFILE xmlns=\"key1c\" />\r\n"
         "</IniFile>\r\n" + std::string(1, '\0');
}

TEST_F(MailprobeClientTest, InputFileLineByLineForEachAuthentication) {
  struct Case {
    int auth;
    std::string want;
  } cases[] = {
      {0, Expected("0", "", "0", "", "")},
      {1, Expected("0", "", "1", "", "s3cr&lt;t")},
      {2, Expected("1", "ops&amp;co", "0", "s3cr&lt;t", "")},
      {7, Expected("0", "", "0", "", "")},
  };
  // Kind 1 fills only the SMTP flag and password. Kind 2 fills the POP flag, user name and POP
  // password. Kinds 0 and 7 leave all of them empty.
  for (const auto& c : cases) {
    SaveSettings(c.auth);
    auto client = Client();
    // A leading comma, a blank-only piece, two commas in a row, a trailing comma.
    ASSERT_EQ(client.writeInput(Utf8ToUtf16(input_), u", a@example.org ,  ,,b@example.org,",
                                u"me@example.org", u"T & <x> \"q\" 'a'"),
              0);
    // From the six pieces, the input keeps three entries: the two trimmed addresses with one empty
    // entry between them.
    EXPECT_EQ(Read(input_), c.want) << "mailAuth " << c.auth;
    struct stat st;
    ASSERT_EQ(stat(input_.c_str(), &st), 0);
    // The input holds a password, so it is owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(MailprobeClientTest, HeaderTextsLoseLineBreaksAndControls) {
  SaveSettings(0);
  auto client = Client();
  ASSERT_EQ(client.writeInput(Utf8ToUtf16(input_), u"a@example.org\r\nBcc: x@evil.org",
                              u"me@example.org\n", u"Sub\r\nBcc: x@evil.org\x01"),
            0);
  const std::string doc = Read(input_);
  // Line breaks and the control byte are dropped from the subject, so the second header text stays
  // inside it.
  EXPECT_NE(doc.find("<SUBJECT xmlns=\"key1\">SubBcc: x@evil.org</SUBJECT>"), std::string::npos);
  EXPECT_NE(doc.find("<ACCOUNT xmlns=\"key1\">me@example.org</ACCOUNT>"), std::string::npos);
  // The recipient text with a line break still yields a single entry.
  EXPECT_NE(doc.find("<TO_KEYCOUNT xmlns=\"key1\">1</TO_KEYCOUNT>"), std::string::npos);
}

TEST_F(MailprobeClientTest, WriteInputFailures) {
  auto client = Client();
  // -1 when the settings cannot be read, whether the file is missing or not in their format.
  EXPECT_EQ(client.writeInput(Utf8ToUtf16(input_), u"a@x", u"me@x", u"s"), -1);  // no settings file
  Write(settings_, "not a settings file at all, 36 bytes or more....");
  EXPECT_EQ(client.writeInput(Utf8ToUtf16(input_), u"a@x", u"me@x", u"s"), -1);
  SaveSettings(1);
  // -2 when the input file cannot be written.
  EXPECT_EQ(client.writeInput(Utf8ToUtf16(dir_.file("no/folder/in.xml")), u"a@x", u"me@x", u"s"), -2);
  EXPECT_FALSE(std::filesystem::exists(input_));

  MailprobeClient other_keys(Utf8ToUtf16(settings_), Utf8ToUtf16(input_), Utf8ToUtf16(body_),
                             Utf8ToUtf16(log_), u"/bin/true", u"s");
  // Settings saved under the default keys cannot be read under other ones.
  other_keys.setScrambleKeys("another", "pair");
  EXPECT_EQ(other_keys.writeInput(Utf8ToUtf16(input_), u"a@x", u"me@x", u"s"), -1);
}

TEST_F(MailprobeClientTest, SendRunsTheToolAndTheLogTellsTheOutcome) {
  SaveSettings(1);
  Write(body_, "ok\n");
  // This old log already ends, so send must remove it, or the wait would end at once.
  Write(log_, "Init 2000/01/01 00:00:00\r\nSend OK\r\nEnd\r\n");  // from an earlier run
  {
    auto client = Client();
    ASSERT_EQ(client.send(u"ops@example.org", u"me@example.org"), 0);
    ASSERT_TRUE(client.waitForEnd());
    EXPECT_TRUE(std::filesystem::exists(input_));

    const std::vector<std::string> args = RecordedArgs();
    // Five arguments: input, body, log, an empty text and 0. The tool runs in the test binary's
    // folder.
    const std::vector<std::string> want = {"5", input_, body_, log_, "", "0",
                                           platform::Utf16ToUtf8(GetExeFolder())};
    EXPECT_EQ(args, want);

    MailprobeClient::LogResult r;
    // A client built on the log path alone can parse the log. 1 means sent, and the fake log's
    // SMTP auth line gives kind 2.
    EXPECT_EQ(MailprobeClient(Utf8ToUtf16(log_)).parseLog(r), 1);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(r.authKind, 2);
    EXPECT_EQ(r.address, "ops@example.org");
    EXPECT_EQ(r.response, "250 2.0.0 queued");
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so these fields repeat the fake log's Init line.
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 5, t.tm_min = 6, t.tm_sec = 7;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The current DST flag is used, so the expected value follows local time as mktime sees it
    // now.
    t.tm_isdst = local.tm_isdst;
    EXPECT_EQ(r.startTime, static_cast<int64_t>(mktime(&t)));
  }
  // The client removes the input file that holds the password.
  EXPECT_FALSE(std::filesystem::exists(input_));
  // The body file belongs to the caller and stays.
  EXPECT_TRUE(std::filesystem::exists(body_));
}

TEST_F(MailprobeClientTest, RefusedMailIsNotSent) {
  SaveSettings(1);
  Write(body_, "refused\n");
  auto client = Client();
  ASSERT_EQ(client.send(u"ops@example.org", u"me@example.org"), 0);
  ASSERT_TRUE(client.waitForEnd());
  MailprobeClient::LogResult r;
  // -13 means the log ended without a sent mail. The code and response come from the 550 lines.
  EXPECT_EQ(client.parseLog(r), -13);
  EXPECT_EQ(r.code, 550);
  EXPECT_EQ(r.response, "550 mailbox unavailable");
  // removeInput reports true once it has deleted the input.
  EXPECT_TRUE(client.removeInput());
  EXPECT_FALSE(std::filesystem::exists(input_));
}

// The tool reads /dev/null, and what it writes comes to the client alone,
// whether its log ends or (it could not write one) never does; a tool that
// writes more than a pipe holds is read while the client waits, so it ends.
TEST_F(MailprobeClientTest, ToolReadsNothingOfOursAndWritesOnlyToTheClient) {
  SaveSettings(1);
  struct Case {
    const char* scenario;
    bool logEnds;
    std::string said;
  };
  for (const Case& c :
       {Case{"refused", true, "Mailprobe: the server answered 550 mailbox unavailable"},
        Case{"ok", true, "Mailprobe: the server answered 250 queued"},
        Case{"nolog", false, "Mailprobe: cannot write the log file " + log_},
        Case{"flood", true, "Mailprobe: the server answered 550 mailbox unavailable"}}) {
    SCOPED_TRACE(c.scenario);
    Write(body_, std::string("chatty ") + c.scenario + "\n");
    // Removed so that each case records the tool's standard input afresh.
    std::filesystem::remove(log_ + ".stdin");
    int sent = -1;
    bool ended = false;
    std::string said;
    {
      // The test's own input and output go to files for this scope, so the check below can see
      // whether the tool wrote anything there.
      OurStreamsRedirected redirected(dir_.file("our_input"), dir_.file("our_output"));
      auto client = Client();
      sent = client.send(u"ops@example.org", u"me@example.org");
      if (c.logEnds) {
        // The log ends in these cases, including flood, which writes more than a pipe holds and
        // would block unless its output is read during the wait.
        ended = client.waitForEnd();
      } else {
        // The log never ends: the tool's words are read while the client polls.
        for (int i = 0; i < 300 && client.toolOutput().empty(); ++i) ended = client.waitForEnd(100);
      }
      // Only the tool's last line is kept; here it comes from standard error, after a line written
      // to standard output.
      said = client.toolOutput();
    }
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(ended, c.logEnds);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(Read(dir_.file("our_output")), "");
    // The fake tool recorded /dev/null as its standard input.
    EXPECT_EQ(Read(log_ + ".stdin"), "/dev/null");
  }
}

TEST_F(MailprobeClientTest, OldLogIsDeletedSoAHangingToolTimesOut) {
  SaveSettings(1);
  Write(body_, "hang\n");
  Write(log_, "Init 2000/01/01 00:00:00\r\nSend OK\r\nEnd\r\n");
  auto client = Client();
  ASSERT_EQ(client.send(u"ops@example.org", u"me@example.org"), 0);
  // The old log was removed before launch, and the hanging tool's new log never ends, so the wait
  // times out.
  EXPECT_FALSE(client.waitForEnd(1200));
  MailprobeClient::LogResult r;
  EXPECT_EQ(client.parseLog(r), -13);  // the fresh log holds only its first line
}

TEST_F(MailprobeClientTest, SendFailuresRemoveTheInputFile) {
  SaveSettings(1);
  {
    auto client = Client(dir_.file("no_such_tool"));
    // -3 when the tool cannot be started; the input is removed anyway.
    EXPECT_EQ(client.send(u"ops@example.org", u"me@example.org"), -3);
    EXPECT_FALSE(std::filesystem::exists(input_));
  }
  {
    // A log path that cannot be deleted: the tool must not start, since the
    // old log would read as its end.
    std::filesystem::create_directories(dir_.path() / "mail_1.log" / "inside");
    auto client = Client();
    // -4 when the old log cannot be removed. The missing .args file shows the tool never ran.
    EXPECT_EQ(client.send(u"ops@example.org", u"me@example.org"), -4);
    EXPECT_FALSE(std::filesystem::exists(input_));
    EXPECT_FALSE(std::filesystem::exists(log_ + ".args"));
  }
  {
    std::filesystem::remove(settings_);
    auto client = Client();
    // -1 when the settings file is gone.
    EXPECT_EQ(client.send(u"ops@example.org", u"me@example.org"), -1);
  }
}

TEST_F(MailprobeClientTest, WaitNeedsEndInTheLastFiveBytes) {
  MailprobeClient client(Utf8ToUtf16(log_));
  // With no log at all, the wait fails.
  EXPECT_FALSE(client.waitForEnd(0));
  Write(log_, "End");  // three bytes: too short to look at
  EXPECT_FALSE(client.waitForEnd(600));
  Write(log_, "Init x\r\nEnd but more\r\n");
  // End must sit in the last five bytes, as in End followed by CRLF. An End earlier in the text
  // does not count.
  EXPECT_FALSE(client.waitForEnd(600));

  // The wait goes on until the log ends.
  Write(log_, "Init x\r\n");
  std::thread tool([this] {
    // The closing line is appended well after the wait began, so the wait must keep polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::ofstream(log_, std::ios::app | std::ios::binary) << "End\r\n";
  });
  EXPECT_TRUE(client.waitForEnd(10000));
  tool.join();
}

TEST_F(MailprobeClientTest, ParseLogCases) {
  struct Case {
    const char* name;
    std::string log;
    int rc;
    int16_t authKind, code;
    std::string address, response, reason;
  } cases[] = {
      {"empty first line", "\r\nSend OK\r\n", -12, 0, 0, "", "", ""},
      {"empty file", "", -12, 0, 0, "", "", ""},
      {"no blank after Init", "Init\r\nSend OK\r\n", -12, 0, 0, "", "", ""},
      {"smtp auth, not sent", "Init 2025/01/02 03:04:05\r\nSMTP auth OK\r\nEnd\r\n", -13, 2, 0, "",
       "", ""},
      {"sent without auth", "Init 2025/01/02 03:04:05\r\nSend OK\r\n", 1, 9, 0, "", "", ""},
      {"pop auth kept after send", "Init 1/1/1 1:1:1\r\nPOP auth OK\r\nSend OK\r\n", 1, 1, 0, "",
       "", ""},
      {"RES stops reading", "Init 1\r\nRES: 421 busy\r\nSend OK\r\nEnd\r\n", -13, 0, 0, "",
       "421 busy", ""},
      {"End stops reading", "Init 1\nEnd\nSend OK\n", -13, 0, 0, "", "", ""},
      {"last code, reason and address win",
       "Init 1\nAddr a@x\n421 later\nAddr b@x\n 354  start \nSend OK\n", 1, 9, 354, "b@x", "",
       "start"},
      {"code without number", "Init 1\nsomething\n", -13, 0, 0, "", "", "something"},
      {"code kept in 16 bits", "Init 1\n70000 big\n", -13, 0, 4464, "", "", "big"},
      {"texts cut to 255 bytes",
       "Init 1\nAddr " + std::string(400, 'a') + "\n0 " + std::string(300, 'e') +
           "\nRES: " + std::string(300, 'r') + "\n",
       -13, 0, 0, std::string(255, 'a'), std::string(255, 'r'), std::string(255, 'e')},
  };
  // The first line must start with Init and a blank, or the result is -12. RES and End lines stop
  // reading. A line's leading number becomes the code, and the trimmed rest becomes the reason. 1
  // means a Send OK line was read; -13 means none was.
  for (const auto& c : cases) {
    Write(log_, c.log);
    MailprobeClient::LogResult r;
    // The stale values show that every field is cleared, even when the first line is refused.
    r.code = 77;
    r.address = "stale";
    EXPECT_EQ(MailprobeClient(Utf8ToUtf16(log_)).parseLog(r), c.rc) << c.name;
    // A send with no auth line gives kind 9, while a POP auth line before the send keeps kind 1.
    EXPECT_EQ(r.authKind, c.authKind) << c.name;
    // The code is kept in 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.address, c.address) << c.name;
    EXPECT_EQ(r.response, c.response) << c.name;
    // Address, response and reason are each cut to 255 bytes.
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
  MailprobeClient::LogResult r;
  // A missing log gives -11.
  EXPECT_EQ(MailprobeClient(Utf8ToUtf16(dir_.file("missing.log"))).parseLog(r), -11);
}

// Every failed run has a reason for the operator's line: the tool's own
// last words, else its log's failure line and the server's last reply.
TEST_F(MailprobeClientTest, FailureReasonFromTheToolElseFromItsLog) {
  struct Case {
    const char* name;
    std::string log;  // none: no log at all
    std::string want;
  } cases[] = {
      {"failure and reply",
       "Init 1\r\nAddr a@x\r\n550 RCPT failed: 550\r\nRES: 550 5.1.1 <a@x> User unknown\r\nEnd\r\n",
       "the mail tool's log says: RCPT failed: 550 (the server's last reply: 550 5.1.1 <a@x> User "
       "unknown)"},
      {"no reply", "Init 1\r\n0 Failed to connect to 127.0.0.1 port 1: refused\r\nRES: \r\nEnd\r\n",
       "the mail tool's log says: Failed to connect to 127.0.0.1 port 1: refused"},
      {"a reply alone", "Init 1\r\nRES: 421 busy\r\nEnd\r\n",
       "the mail tool's log says: the server's last reply: 421 busy"},
      {"controls and broken UTF-8", "Init 1\r\n0 bad\x1b[1m\tline \xff\r\nEnd\r\n",
       "the mail tool's log says: bad[1mline \xef\xbf\xbd"},
      // The server's text may hold C1 controls (U+0080..U+009F), which a
      // terminal obeys as it does ESC sequences.
      {"CSI in the server's reply",
       "Init 1\r\n550 RCPT failed: 550\r\nRES: 550 \u009B1mUser\u009B0m unknown\r\nEnd\r\n",
       "the mail tool's log says: RCPT failed: 550 (the server's last reply: 550 1mUser0m "
       "unknown)"},
      {"OSC to ST around the failure line, a CSI after its last blank",
       "Init 1\r\n0 \u009D0;title\u009C refused \u009B\r\nEnd\r\n",
       "the mail tool's log says: 0;title refused"},
      {"C1 controls among broken UTF-8",
       "Init 1\r\nRES: 550 lone \xc2 cut \xe2\x82 \u0085next \xc2\x1b\x9bjoined "
       "\xe2\x1b\x82\xac\r\nEnd\r\n",
       "the mail tool's log says: the server's last reply: 550 lone \xef\xbf\xbd cut "
       "\xef\xbf\xbd\xef\xbf\xbd next joined \xe2\x82\xac"},
      {"nothing said", "Init 1\r\nSMTP auth OK\r\nEnd\r\n", "the mail tool gave no reason"},
      {"not the tool's log", "550 RCPT failed\r\nRES: 550 no\r\nEnd\r\n",
       "the mail tool gave no reason"},
      {"no log", "", "the mail tool gave no reason"},
  };
  // The failure line loses its leading code. When the RES line holds text, the reply is added in
  // brackets. Control bytes, C0 and C1, are dropped, and broken UTF-8 bytes are replaced. A log
  // without the Init line gives no reason.
  for (const Case& c : cases) {
    // Removed first so that the no-log case reads nothing left over from the case before.
    std::filesystem::remove(log_);
    if (!c.log.empty()) Write(log_, c.log);
    EXPECT_EQ(MailprobeClient(Utf8ToUtf16(log_)).failureReason(), c.want) << c.name;
  }

  // What the tool said wins over its log.
  SaveSettings(1);
  Write(body_, "chatty refused\n");
  auto client = Client();
  ASSERT_EQ(client.send(u"ops@example.org", u"me@example.org"), 0);
  ASSERT_TRUE(client.waitForEnd());
  // The fake tool's last standard error line wins over its log.
  EXPECT_EQ(client.failureReason(),
            "the mail tool said: Mailprobe: the server answered 550 mailbox unavailable");
}

// The real tool says nothing when the server refuses the recipient or does
// not answer at all: the reason comes from its log, without the password or
// the mail's text.
TEST_F(MailprobeClientTest, FailureReasonOfTheRealToolRefusedOrUnanswered) {
  const std::string password = "pw-Secret-9";
  testing_support::MailSink::Options refusing;
  refusing.user = "ops";
  refusing.password = password;
  refusing.refused = {"ops@example.org"};
  // A local SMTP server that accepts the account and refuses the recipient.
  testing_support::MailSink sink(refusing);
  // A port with nothing listening, to cause a connect failure.
  const uint16_t closed = testing_support::ClosedPort();
  struct Case {
    const char* name;
    uint16_t port;
    std::string start, end;
  } cases[] = {
      {"recipient refused", sink.smtp_port(), "the mail tool's log says: ",
       " (the server's last reply: 550 5.1.1 <ops@example.org>: Recipient address rejected)"},
      {"nothing listens", closed,
       "the mail tool's log says: Failed to connect to 127.0.0.1 port " + std::to_string(closed),
       ""},
  };
  Write(body_, "Body text the line must not show\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ldx::NotificationSettings m;
    // Kind 1: SMTP authentication with the sink's account.
    m.settings = {"127.0.0.1", c.port, 1, "", "ops", password, "from@example.org", "Lodestar"};
    ASSERT_EQ(m.saveFile(Utf8ToUtf16(settings_).c_str()), 0);
    auto client = Client(MAILPROBE_TOOL);
    ASSERT_EQ(client.send(u"ops@example.org", u"me@example.org"), 0);
    ASSERT_TRUE(client.waitForEnd());
    MailprobeClient::LogResult log;
    ASSERT_EQ(client.parseLog(log), MailprobeClient::kLogNotSent);
    // The real tool writes nothing, so the reason must come from its log.
    EXPECT_EQ(client.toolOutput(), "");
    const std::string reason = client.failureReason();
    EXPECT_TRUE(reason.starts_with(c.start)) << reason;
    EXPECT_TRUE(reason.ends_with(c.end)) << reason;
    // Neither the password nor the body text may appear in the reason.
    EXPECT_EQ(reason.find(password), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Body text"), std::string::npos) << reason;
  }
  // The refused recipient left the sink with no mail.
  EXPECT_TRUE(sink.Mails().empty());
}

TEST_F(MailprobeClientTest, StartTimeTakesTheFirstSixNumbers) {
  const auto start = [this](const std::string& first_line) {
    Write(log_, first_line + "\r\n");
    MailprobeClient::LogResult r;
    MailprobeClient(Utf8ToUtf16(log_)).parseLog(r);
    return r.startTime;
  };
  // Numbers past the sixth are ignored.
  EXPECT_EQ(start("Init 2024/05/06/07 08:09:10:11"), start("Init 2024/05/06 07:08:09"));
  EXPECT_EQ(start("Init 2024/05/06 07:08:10") - start("Init 2024/05/06 07:08:09"), 1);
  EXPECT_EQ(start("Init 2024/05/07 07:08:09") - start("Init 2024/05/06 07:08:09"), 86400);
}

// The network-logger form picks its recipients from the rules.
TEST_F(MailprobeClientTest, SendToRulesTakesEachQualifyingRulesFirstAddress) {
  ldx::NotificationSettings m;
  m.settings = {"smtp.example.org", 25, 0, "", "", "", "from@example.org", "Lodestar"};
  const auto rule = [](bool enable, std::vector<std::string> to, bool ch, bool battery) {
    ldx::NotificationSettings::Rule r;
    r.enable = enable;
    r.mailTo = std::move(to);
    r.ch = ch;
    r.battery = battery;
    return r;
  };
  // Only enabled rules count, and only those whose first address is not empty and whose channel or
  // battery flag matches the request. Of each such rule, only the first address is used.
  m.rules = {rule(true, {"ch@x", "second@x"}, true, false), rule(false, {"off@x"}, true, true),
             rule(true, {"", "empty-first@x"}, true, true), rule(true, {"batt@x"}, false, true),
             rule(true, {}, true, true)};
  ASSERT_EQ(m.saveFile(Utf8ToUtf16(settings_).c_str()), 0);
  Write(body_, "ok\n");

  struct Case {
    bool channel, battery;
    std::vector<std::string> to;
  };
  for (const Case& c : {Case{true, false, {"ch@x"}}, Case{false, true, {"batt@x"}},
                        Case{true, true, {"ch@x", "batt@x"}}, Case{false, false, {}}}) {
    auto client = Client();
    const int rc = client.sendToRules(c.channel, c.battery);
    if (c.to.empty()) {
      EXPECT_EQ(rc, MailprobeClient::kNoRecipient);
      EXPECT_FALSE(std::filesystem::exists(input_));
      continue;
    }
    ASSERT_EQ(rc, 0);
    const std::string input = Read(input_);
    EXPECT_NE(input.find("<ACCOUNT xmlns=\"key1\">from@example.org</ACCOUNT>"), std::string::npos);
    // TO_KEYCOUNT equals the recipient count, and each address sits in entry key<i>c.
    EXPECT_NE(input.find(korvex::Format("<TO_KEYCOUNT xmlns=\"key1\">%d</TO_KEYCOUNT>",
                                        static_cast<int>(c.to.size()))),
              std::string::npos);
    for (size_t i = 0; i < c.to.size(); ++i) {
      EXPECT_NE(input.find(korvex::Format("<TO xmlns=\"key%dc\">", static_cast<int>(i)) + c.to[i]),
                std::string::npos)
          << c.to[i];
    }
    ASSERT_TRUE(client.waitForEnd());
  }

  std::filesystem::remove(settings_);
  // Without a settings file, nothing is sent.
  EXPECT_EQ(Client().sendToRules(true, true), MailprobeClient::kSettingsNotLoaded);
  ASSERT_EQ(m.saveFile(Utf8ToUtf16(settings_).c_str()), 0);
  // A missing tool gives kLaunchFailed, and the input file is removed.
  EXPECT_EQ(Client(dir_.file("no-such-tool")).sendToRules(true, false),
            MailprobeClient::kLaunchFailed);
  EXPECT_FALSE(std::filesystem::exists(input_));
}

}  // namespace
