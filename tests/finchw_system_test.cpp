// Network loggers against the real server: the host process, the router and
// the real LdxFinchw.so over loopback HTTP, with the catalogue's texts and
// the log monitor's records.
#include <gtest/gtest.h>

#include <string>

#include "LdxFinchw/run_base.h"
#include "LdxFinchw/simple_commands.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "platform/utf.h"
#include "tests/finchw_server.h"

namespace system_test {
namespace {

using finchw_test::Content;
using finchw_test::Part;
using finchw_test::PartWith;
using finchw_test::Request;
using httplodes_test::HttpResponse;

constexpr uint32_t kFinchL12 = 0x50180001;  // model code 12
constexpr uint32_t kFinchA29 = 0x503A0001;  // model code 29

// Catalogue messages arrive as UTF-16, so expected texts built from std::string are converted
// before comparing.
std::u16string Utf16(const std::string& text) { return platform::Utf8ToUtf16(text); }

class FinchwSystemTest : public FinchwServerTest {};

TEST_F(FinchwSystemTest, ClockAndAcknowledgements) {
  StartServer();
  // The clock the commands read: time() reads a coarser one, which may

  // still show the second before theirs.

  const int64_t before = LdxFinchw::NowUtc();
  HttpResponse c1 = Send(Request("POST", Part(Content(1, kFinchL12))));
  const int64_t after = LdxFinchw::NowUtc();
  EXPECT_EQ(c1.status, 200);
  EXPECT_EQ(c1.Header("content-type"), "text/html; charset=UTF-8");
  // 21 bytes: 7 for "R=1,0\r\n" plus 14 for the time frame.
  ASSERT_EQ(c1.body.size(), 21u);
  EXPECT_EQ(c1.body.substr(0, 7), "R=1,0\r\n");
  bool in_window = false;
  // Each second from before to after is tried, because the server may have read either one; for
  // example, before=100 and after=101 tries two frames, and one must match.
  for (int64_t t = before; t <= after; ++t) {
    const auto frame = LdxFinchw::C1Run::TimeFrame(t);
    in_window |= c1.body.substr(7) == std::string(frame.begin(), frame.end());
  }
  EXPECT_TRUE(in_window);
  auto record = NextRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->level, 0);
  // 0x50180001 is below INT32_MAX, so the cast keeps the value when compared with the record's
  // signed number.
  EXPECT_EQ(record->number, static_cast<int32_t>(kFinchL12));
  EXPECT_EQ(Message(*record), u"Clock sent to network logger");

  EXPECT_EQ(Send(Request("POST", Part(Content(2, kFinchL12)))).body, "R=2,0\r\n");
  // Command 6 is acknowledged with 14 zero bytes after the status line, while command 2 gets the
  // status line alone.
  EXPECT_EQ(Send(Request("POST", Part(Content(6, kFinchL12)))).body,
            "R=6,0\r\n" + std::string(14, '\0'));
  // Commands 2 and 6 write no monitor record, so a 300 ms wait is enough to show that none
  // arrived.
  EXPECT_FALSE(NextRecord(300));
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwSystemTest, BadPostsAreAnsweredWithTheirCodes) {
  StartServer();
  struct Case {
    std::string request;
    int code;
    int command;  // 0: no command was made, so no "c=" line
  } cases[] = {
      {httplodes_test::MakeRequest("GET", "/", "User-Agent: Korvex device (FINCH-W)\r\n"), 100702,
       0},
      {Request("PUT", Part(Content(1, kFinchL12))), 101900, 0},
      {Request("POST", "--LoggerBoundary\r\n\r\n--LoggerBoundary--\r\n"), 100703, 0},
      {Request("POST", Part("C=1,S=5018")), 100713, 0},
      {Request("POST", Part("X=1,S=50180001\r\n")), 100714, 0},
      {Request("POST", Part("C=9,S=50180001\r\n")), 100715, 0},
      {Request("POST", Part("C=1;S=50180001\r\n")), 100716, 0},
      {Request("POST", Part("C=1,S=50180001\n\r")), 100717, 0},
      {Request("POST",
               PartWith("", "form-data; name=\"finchw\"; filename=\"a\"", Content(1, kFinchL12))),
       100101, 1},
      {Request("POST",
               PartWith("application/octet-stream", "form-data; name=\"fincha\"; filename=\"a\"",
                        Content(2, kFinchL12))),
       100126, 2},
      {Request("POST", Part(Content(6, kFinchA29)), finchw_test::kFinchAAgent), 100132, 6},
  };
  // Every refused post still gets status 200 and an "R=0,0" body; the "c=" line is added only when
  // a command was parsed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpResponse response = Send(c.request);
    EXPECT_EQ(response.status, 200);
    std::string body = "R=0,0\r\nerror code=" + std::to_string(c.code) + "\r\n";
    if (c.command != 0) body += "c=" + std::to_string(c.command) + "\r\n";
    EXPECT_EQ(response.body, body);
    auto record = NextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, 1);
    const std::u16string code = Utf16(std::to_string(c.code));
    // The message depends on how far the request got: with no command the text names the code,
    // command 1 gets the clock-failure text with the code, and the other commands get a text
    // without one.
    if (c.command == 0) {
      EXPECT_EQ(Message(*record), u"Network logger request refused (error " + code + u")");
    } else if (c.command == 1) {
      EXPECT_EQ(Message(*record), u"Clock request of network logger failed (error " + code + u")");
    } else {
      EXPECT_EQ(Message(*record), u"Network logger request failed");
    }
  }
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(FinchwSystemTest, BrowsersStillGetTheirPage) {
  StartServer();
  HttpResponse page = Send(
      httplodes_test::MakeRequest("GET", "/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"));
  EXPECT_EQ(page.status, 200);
  // A browser user agent gets the host's page, which lists the loaded plug-in with its version.
  EXPECT_NE(page.body.find("<li>LdxFinchw 1.30</li>"), std::string::npos) << page.body;
  EXPECT_EQ(server_->Terminate(), 0);
  // Checked after Terminate so that all of stderr is present: no plug-in reported a load error
  // with the default settings.
  EXPECT_EQ(server_->Stderr().find("load error"), std::string::npos) << server_->Stderr();
}

TEST_F(FinchwSystemTest, TheRouterReportsABadSettingsCodeAsItsLoadError) {
  struct Case {
    std::string key;
    std::string value;  // empty: the key is removed
    std::string code;
  } cases[] = {
      {"LdxFinchw-C3SaveQsz", "", "100000"},
      {"LdxFinchw-C3QszDir", "relative", "100001"},
      {"LdxFinchw-C3SaveDB", "", "100003"},
      {"LdxFinchw-C3QszSeparateSerial", "Maybe", "100004"},
      {"LdxFinchw-C5MailPcTimeInfo", "yes", "100006"},
      {"Plugin-Timeout", "", "1411"},
  };
  // Each case starts from the fixture's settings, so only one key differs from the defaults.
  const auto defaults = settings_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    settings_ = defaults;
    // C3SaveQsz is set before the case's own change, so the first case's removal overrides it and
    // every other case runs with it on.
    settings_["LdxFinchw-C3SaveQsz"] = "Yes";
    if (c.value.empty()) {
      settings_.erase(c.key);
    } else {
      settings_[c.key] = c.value;
    }
    // Each case starts a fresh host with the altered settings; the router wraps the plug-in's code
    // as "5002(code)" in stderr.
    StartServer();
    EXPECT_EQ(server_->Terminate(), 0);
    const std::string log = server_->Stderr();
    EXPECT_NE(log.find("error code=5002(" + c.code + ")"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace system_test
