// Whole runs of the mail tool as the system makes them: the mail client
// writes the input file and starts the real program, which talks to the
// test's mail sink on 127.0.0.1; the client then waits for and reads the log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ldx/core/mailprobe_client.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "testing/mail_sink.h"
#include "testing/temp_dir.h"
#include "testing/web_server.h"

// Passed to posix_spawn so the tool runs with this test's environment.
extern char** environ;

namespace {

using platform::Utf8ToUtf16;
using testing_support::MailSink;

// The '<' and the blank must survive the client's XML escaping. The later tests also search the
// log and the output for this exact text.
constexpr char kPassword[] = "s3cr<t pw";
constexpr char kSender[] = "lodestar@example.org";
// Mixes non-ASCII text with '&' and '<', so it goes through both XML escaping and the encoded
// words of the Subject header.
const std::string kSubject = "警報: 温度上限 & <ch 1>";

std::string Read(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A piece that is not found fails the test, so a change in the client's input format cannot
  // leave the text silently unchanged.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// A loopback port where nothing listens.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system pick a free loopback port; once the socket is closed,
  // nothing listens there.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A sink that wants `user` to log in with one of `mechanisms`.
MailSink::Options Login(const std::string& user, const std::string& password,
                        std::vector<std::string> mechanisms,
                        std::vector<std::string> refused = {}) {
  MailSink::Options options;
  options.user = user;
  options.password = password;
  options.mechanisms = std::move(mechanisms);
  // `refused` holds the recipients the sink rejects; an empty `mechanisms` means SMTP offers no
  // login, as the POP-before-SMTP test uses.
  options.refused = std::move(refused);
  return options;
}

struct Outcome {
  int parsed = 0;
  MailprobeClient::LogResult log;
  std::string log_text;
  std::chrono::milliseconds took{0};
};

class MailprobeRun : public ::testing::Test {
 protected:
  // The notification settings: the sink as server, `mail_auth` 0 (none),
  // 1 (SMTP login) or 2 (POP before SMTP), user "ops".
  void SaveSettings(int mail_auth, uint16_t smtp_port, const std::string& password = kPassword) {
    ldx::NotificationSettings m;
    m.settings = {"127.0.0.1", smtp_port, mail_auth, "127.0.0.1",
                  "ops",       password,  kSender,   "Lodestar"};
    ASSERT_EQ(m.saveFile(Utf8ToUtf16(settings_).c_str()), 0);
  }

  MailprobeClient Client() {
    return MailprobeClient(Utf8ToUtf16(settings_), Utf8ToUtf16(input_), Utf8ToUtf16(body_),
                           Utf8ToUtf16(log_), Utf8ToUtf16(MAILPROBE_PROGRAM),
                           Utf8ToUtf16(kSubject));
  }

  Outcome Finish(MailprobeClient& client, std::chrono::steady_clock::time_point start) {
    Outcome outcome;
    EXPECT_TRUE(client.waitForEnd());
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    outcome.parsed = client.parseLog(outcome.log);
    outcome.log_text = Read(log_);
    return outcome;
  }

  // One mail through the client: send, waitForEnd, parseLog.
  Outcome Send(const std::string& recipients, const std::string& body = "Hello\n") {
    Write(body_, body);
    MailprobeClient client = Client();
    const auto start = std::chrono::steady_clock::now();
    // The client writes the input file and starts the program itself, so this path tests the real
    // input file end to end.
    EXPECT_EQ(client.send(Utf8ToUtf16(recipients), Utf8ToUtf16(kSender)), 0);
    return Finish(client, start);
  }

  // The input file as the client writes it, for a test to change.
  std::string ClientInput(const std::string& recipients) {
    MailprobeClient client = Client();
    EXPECT_EQ(client.writeInput(Utf8ToUtf16(input_), Utf8ToUtf16(recipients), Utf8ToUtf16(kSender),
                                Utf8ToUtf16(kSubject)),
              0);
    return Read(input_);
  }

  // Runs the program on the input file as it stands, its standard output
  // and error kept in `*output`, and reads the log with the client.
  Outcome RunTool(const std::string& input, const std::string& body, std::string* output) {
    Write(input_, input);
    Write(body_, body);
    const std::string out = dir_.file("tool.out");
    // Same shape as the client's command line: the program, the three paths, then two values the
    // tool ignores.
    std::vector<std::string> args = {MAILPROBE_PROGRAM, input_, body_, log_, "", "0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error is duplicated onto the same file, so `*output` holds both streams.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Retries the wait when a signal interrupts it, and skips it when the spawn failed and pid is
    // still -1.
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *output = Read(out);
    // A client made from the log path alone reads the log of a run it did not start.
    MailprobeClient reader(Utf8ToUtf16(log_));
    return Finish(reader, start);
  }

  testing_support::TempDir dir_;
  std::string settings_ = dir_.file("Manager_Settings.dat");
  std::string input_ = dir_.file("em_warn_tmp");
  std::string body_ = dir_.file("em_warn_body");
  std::string log_ = dir_.file("em_warn_log");
};

TEST_F(MailprobeRun, PlainAndAuthenticatedRunsDeliverOneMailToEveryRecipient) {
  struct Case {
    int mail_auth;
    std::vector<std::string> mechanisms;
    int auth_kind;
    std::string event;
  };
  const Case cases[] = {
      {0, {}, 9, ""},
      {1, {"PLAIN", "LOGIN"}, 2, "smtp auth PLAIN ops ok"},
      {1, {"LOGIN"}, 2, "smtp auth LOGIN ops ok"},
  };
  const std::string body = "温度が上限を超えました。\n.\n..\nend\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mail_auth);
    MailSink::Options options;
    if (c.mail_auth == 1) options = Login("ops", kPassword, c.mechanisms);
    MailSink sink(options);
    SaveSettings(c.mail_auth, sink.smtp_port());
    const Outcome outcome = Send(", b@example.org ,a@example.org,", body);
    EXPECT_EQ(outcome.parsed, MailprobeClient::kLogSent) << outcome.log_text;
    EXPECT_EQ(outcome.log.authKind, c.auth_kind);
    EXPECT_EQ(outcome.log.address, "a@example.org");
    ASSERT_EQ(sink.Mails().size(), 1u);
    const MailSink::Mail mail = sink.Mails()[0];
    EXPECT_EQ(mail.mail_from, kSender);
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"b@example.org", "a@example.org"}));
    EXPECT_EQ(mail.Subject(), kSubject);
    EXPECT_EQ(mail.Header("From"), "<lodestar@example.org>");
    EXPECT_EQ(mail.Header("To"), "<b@example.org>, <a@example.org>");
    // The lines "." and ".." arrive unchanged, with each line end turned into CR LF.
    EXPECT_EQ(mail.Body(), "温度が上限を超えました。\r\n.\r\n..\r\nend\r\n");
    // Only the login cases check events, because the case without a login has no login event.
    if (!c.event.empty()) {
      EXPECT_EQ(sink.Events(), (std::vector<std::string>{"smtp connect", c.event, "smtp mail"}));
    }
  }
}

TEST_F(MailprobeRun, FailuresAreLoggedAsNotSentLongBeforeTheClientGivesUp) {
  struct Case {
    const char* what;
    MailSink::Options options;
    std::string settings_password;
    bool closed_port;
    int16_t code;
    std::string response;  // its start
    std::string address;
  };
  // A wrong password ends with 535, a refused recipient with 550 and that recipient as the log's
  // address, and a port with no listener with code 0 and an empty response.
  const Case cases[] = {
      {"wrong password", Login("ops", kPassword, {"PLAIN"}), "wrong", false, 535, "535 ", ""},
      {"refused recipient", Login("ops", kPassword, {"PLAIN"}, {"b@example.org"}), kPassword, false,
       550, "550 5.1.1 <b@example.org>", "b@example.org"},
      {"nothing answers", {}, kPassword, true, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailSink sink(c.options);
    SaveSettings(1, c.closed_port ? ClosedPort() : sink.smtp_port(), c.settings_password);
    const Outcome outcome = Send("a@example.org,b@example.org");
    EXPECT_EQ(outcome.parsed, MailprobeClient::kLogNotSent) << outcome.log_text;
    EXPECT_EQ(outcome.log.code, c.code) << outcome.log_text;
    EXPECT_TRUE(outcome.log.response.starts_with(c.response)) << outcome.log.response;
    EXPECT_EQ(outcome.log.address, c.address);
    // Even a connection that never opened leaves a "RES: " line and the closing "End", so the
    // client can parse it.
    EXPECT_NE(outcome.log_text.find("\r\nRES: "), std::string::npos) << outcome.log_text;
    EXPECT_TRUE(outcome.log_text.ends_with("\r\nEnd\r\n")) << outcome.log_text;
    // Thirty seconds is the bound the test holds the run to, well inside the client's 60 s wait.
    EXPECT_LT(outcome.took, std::chrono::seconds(30));
    EXPECT_TRUE(sink.Mails().empty());
  }
}

TEST_F(MailprobeRun, LineBreaksInTheInputFileAddNoHeaderAndNoRecipient) {
  MailSink sink;
  SaveSettings(0, sink.smtp_port());
  std::string output;

  // In the subject: the text stays, on one line.
  std::string input = ClientInput("a@example.org");
  // The injected text sits before the real subject and carries CR LF; it must stay in the subject
  // rather than start a header.
  Replace(input, "<SUBJECT xmlns=\"key1\">", "<SUBJECT xmlns=\"key1\">Sub\r\nBcc: x@evil.org\r\n");
  Outcome outcome = RunTool(input, "one\n.\ntwo\n", &output);
  EXPECT_EQ(outcome.parsed, MailprobeClient::kLogSent) << outcome.log_text;
  ASSERT_EQ(sink.Mails().size(), 1u);
  const MailSink::Mail mail = sink.Mails()[0];
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"a@example.org"});
  for (const std::string& line : mail.HeaderLines()) EXPECT_FALSE(line.starts_with("Bcc")) << line;
  EXPECT_TRUE(mail.Subject().starts_with("SubBcc: x@evil.org")) << mail.Subject();
  EXPECT_EQ(mail.Body(), "one\r\n.\r\ntwo\r\n");

  // In an address: the run ends unsent, with its log.
  input = ClientInput("a@example.org");
  // The client's input has the address between '>' and '<', so this puts the line break inside the
  // recipient value.
  Replace(input, ">a@example.org<", ">a@example.org\r\nBcc: x@evil.org<");
  outcome = RunTool(input, "one\n", &output);
  EXPECT_EQ(outcome.parsed, MailprobeClient::kLogNotSent);
  // The log line carries code 0 and the input error, followed by an empty RES line.
  EXPECT_NE(outcome.log_text.find("0 input file: recipient 0 not a plain address\r\nRES: \r\n"),
            std::string::npos)
      << outcome.log_text;
  // The count is still 1 from the subject run, so the rejected run sent nothing.
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST_F(MailprobeRun, PopBeforeSmtpLogsInToPop3First) {
  // The POP3 login authorises the SMTP session; SMTP offers no login.
  MailSink sink(Login("ops", kPassword, {}));
  SaveSettings(2, sink.smtp_port());
  std::string input = ClientInput("a@example.org");
  // The client always names port 110; the sink listens elsewhere.
  Replace(input, "<POPPT xmlns=\"key1\">110</POPPT>",
          "<POPPT xmlns=\"key1\">" + std::to_string(sink.pop3_port()) + "</POPPT>");
  std::string output;
  const Outcome outcome = RunTool(input, "body\n", &output);
  EXPECT_EQ(outcome.parsed, MailprobeClient::kLogSent) << outcome.log_text;
  EXPECT_EQ(outcome.log.authKind, 1);
  EXPECT_NE(outcome.log_text.find("\r\nPOP auth OK\r\n"), std::string::npos);
  EXPECT_EQ(sink.Events(), (std::vector<std::string>{"pop3 connect", "pop3 login ops ok",
                                                     "smtp connect", "smtp mail"}));

  // A refused POP3 login ends the run before any SMTP session.
  MailSink strict(Login("ops", "other", {}));
  Replace(input, std::to_string(sink.pop3_port()) + "</POPPT>",
          std::to_string(strict.pop3_port()) + "</POPPT>");
  const Outcome refused = RunTool(input, "body\n", &output);
  EXPECT_EQ(refused.parsed, MailprobeClient::kLogNotSent) << refused.log_text;
  EXPECT_EQ(refused.log.authKind, 0);
  EXPECT_EQ(strict.Events(), (std::vector<std::string>{"pop3 connect", "pop3 login ops failed"}));
  // The first sink still holds only the mail from the successful run.
  EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST_F(MailprobeRun, ThePasswordAppearsInNeitherLogNorOutput) {
  // The password must stay out of the log and the output whether the login succeeds or fails; the
  // output must also be empty altogether.
  for (const char* password : {kPassword, "wrong password"}) {
    SCOPED_TRACE(password);
    MailSink sink(Login("ops", kPassword, {"LOGIN"}));
    SaveSettings(1, sink.smtp_port(), password);
    std::string output;
    const Outcome outcome = RunTool(ClientInput("a@example.org"), "body\n", &output);
    EXPECT_EQ(outcome.parsed, std::string(password) == kPassword ? MailprobeClient::kLogSent
                                                                 : MailprobeClient::kLogNotSent);
    EXPECT_EQ(outcome.log_text.find(password), std::string::npos) << outcome.log_text;
    EXPECT_EQ(output.find(password), std::string::npos) << output;
    EXPECT_EQ(output, "");
  }
}

TEST_F(MailprobeRun, AServerCertificateThatFailsTheCheckEndsTheRunUnsent) {
  // The sink offers STARTTLS with a certificate no trusted authority signed.
  const testing_support::TestCertificate certificate =
      testing_support::MakeTestCertificate(dir_.path().string());
  MailSink::Options options = Login("ops", kPassword, {"PLAIN"});
  options.tls_cert_file = certificate.cert_file;
  options.tls_key_file = certificate.key_file;
  MailSink sink(options);
  SaveSettings(1, sink.smtp_port());
  const Outcome outcome = Send("a@example.org");
  EXPECT_EQ(outcome.parsed, MailprobeClient::kLogNotSent) << outcome.log_text;
  EXPECT_EQ(outcome.log.authKind, 0);
  // The events stop at the failed STARTTLS: there is no login and no mail after the certificate
  // check fails.
  EXPECT_EQ(sink.Events(), (std::vector<std::string>{"smtp connect", "smtp starttls failed"}));
  EXPECT_TRUE(sink.Mails().empty());
}

}  // namespace
