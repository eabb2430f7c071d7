// Forwarding through the real host, router and client API plug-in to test
// web servers on loopback, plain and over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/manager_messages.h"
#include "testing/temp_dir.h"
#include "testing/web_server.h"
#include "tests/api_host_layout.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using testing_support::WebServer;
namespace fs = std::filesystem;

constexpr char kSettings[] =
    "Plugin-Timeout=60\nPlugin-AdjustableTime=60\nPlugin-Company=korvex\nPlugin-Language=JPN\n"
    "Plugin-SrvMyDoc-Dir=/srv/docs\nPluginDatabase-RecdataMaxCount=10000\n"
    "Plugin-NotificationSettings=/srv/docs/Manager_Settings.dat\n"
    "Plugin-ApplicationName=Lodestar\nPlugin-ApplicationVersion=1.30\n"
    "ChartValueApi-Limit=1000\n";

std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The answer of a forward that was cancelled or ran past its deadline.
void ExpectAborted(const HttpResponse& ended) {
  EXPECT_EQ(ended.status, 200);
  EXPECT_NE(ended.body.find(R"("code":201724)"), std::string::npos) << ended.body;
}

class ForwardSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    LayOutApiHost(root_, fs::path(SWITCHYARD_TEST_PLUGIN_DIR) / "LdxFinchw.so");
  }

  // The host with the test servers listed, and the test CA unless
  // `trust` is false; `settings` lines after the common ones, `args` after
  // the common arguments.
  void StartServer(bool trust = true, const std::string& settings = "",
                   const std::vector<std::string>& args = {}) {
    server_.reset();
    std::ofstream(data_ / "PluginSettings.txt")
        << kSettings << "LdxComApi-ForwardHosts=127.0.0.1:" << tls_.port()
        << ", 127.0.0.1:" << plain_.port() << ",localhost:" << closed_port_ << "\n"
        << (trust ? "LdxComApi-ForwardCaFile=" + certificate_.cert_file + "\n" : "")
        << settings;
    const fs::path run = root_ / ("run" + std::to_string(++starts_));
    fs::create_directories(run);
    std::vector<std::string> all{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                                 "--texts", (root_ / "none.txt").string()};
    all.insert(all.end(), args.begin(), args.end());
    server_ = std::make_unique<ServerProcess>(run.string(), all);
  }

  HttpResponse Send(const std::string& method, const std::string& target,
                    const std::string& headers = "") {
    HttpClient client(server_->port(), 30000);
    return client.Exchange(MakeRequest(method, target, headers, method == "POST" ? "a=1" : ""));
  }

  std::string Tls() const { return "https/127.0.0.1:" + std::to_string(tls_.port()); }
  std::string Plain() const { return "http/127.0.0.1:" + std::to_string(plain_.port()); }

  // The host with four workers (two forwarding slots) and `timeout` as
  // Plugin-Timeout, and two forwards sent to the plain remote, which accepts
  // and reads them but never answers.
  std::pair<std::unique_ptr<HttpClient>, std::unique_ptr<HttpClient>> StallTwoForwards(
      int timeout) {
    plain_.SetReply("");
    StartServer(true, "Plugin-Timeout=" + std::to_string(timeout) + "\n", {"--workers", "4"});
    const std::string stalled =
        MakeRequest("GET", "/api/get/" + Plain() + "/slow?kxlo-api1", "", "");
    auto first = std::make_unique<HttpClient>(server_->port(), 120000);
    auto second = std::make_unique<HttpClient>(server_->port(), 120000);
    first->Send(stalled);
    second->Send(stalled);
    return {std::move(first), std::move(second)};
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_;
  testing_support::TestCertificate certificate_ =
      testing_support::MakeTestCertificate(home_.path().string());
  WebServer tls_{certificate_};
  WebServer plain_;
  uint16_t closed_port_ = [] {
    WebServer gone;
    return gone.port();
  }();
  int starts_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ForwardSystemTest, PathsAndHostsAreRefusedBeforeAnyConnection) {
  StartServer();
  HttpResponse reply = Send("GET", "/api/get/https?kxlo-api1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"errors":[{"code":201715,"msg":"ApiDelegate::run","subCode":4}],"status":400})");

  reply = Send("GET", "/api/get/https/example.org/x?kxlo-api1");
  EXPECT_EQ(reply.body,
            R"({"errors":[{"code":201717,"msg":"'example.org' value is invalid.","subCode":2}],)"
            R"("status":400})");
  // /api/put/ is no forwarding path: the device-information commands take it.
  reply = Send("POST", "/api/put/" + Plain() + "/x?kxlo-api1");
  EXPECT_EQ(reply.body.find("2017"), std::string::npos) << reply.body;
  EXPECT_EQ(tls_.Connections() + plain_.Connections(), 0);
}

TEST_F(ForwardSystemTest, GetOverTlsCarriesTheQueryAndNothingOfTheClient) {
  tls_.SetReply(Reply("200 OK",
                      "Content-Type: text/plain; charset=utf-8\r\nContent-Encoding: gzip\r\n"
                      "Set-Cookie: session=remote\r\nAccess-Control-Allow-Origin: evil\r\n",
                      testing_support::GzipForTest("温度 23.5")));
  StartServer();
  const HttpResponse reply =
      Send("GET", "/api/get/" + Tls() + "/path?x=1&kxlo-api1",
           "Cookie: id=secret\r\nAuthorization: Basic dXNlcjpwdw==\r\nAccept-Encoding: gzip\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "温度 23.5");
  EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.Header("content-encoding"), "");
  EXPECT_EQ(reply.Header("set-cookie"), "");
  ASSERT_EQ(tls_.Requests().size(), 1u);
  const std::string head = tls_.Requests()[0].head;
  EXPECT_TRUE(head.starts_with("GET /path?x=1&kxlo-api1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: LdxComApi\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos)
      << head;
  for (const char* absent : {"Cookie", "Authorization", "secret", "Accept-Encoding"}) {
    EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in " << head;
  }
}

TEST_F(ForwardSystemTest, PostGoesWithoutBodyAndHttpGoesPlain) {
  plain_.SetReply(Reply("200 OK", "Content-Type: application/json\r\n", R"({"ok":1})"));
  StartServer();
  const HttpResponse reply = Send("POST", "/api/post/" + Plain() + "/submit?kxlo-api1");
  EXPECT_EQ(reply.body, R"({"ok":1})");
  ASSERT_EQ(plain_.Requests().size(), 1u);
  EXPECT_TRUE(plain_.Requests()[0].head.starts_with("POST /submit?kxlo-api1 HTTP/1.1\r\n"));
  EXPECT_EQ(plain_.Requests()[0].body, "");
  EXPECT_EQ(tls_.Connections(), 0);
}

TEST_F(ForwardSystemTest, FailuresAreErrorBodies) {
  tls_.SetReply(Reply("404 Not Found", "Content-Type: text/html\r\n", "<h1>gone</h1>"));
  plain_.SetReply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                  testing_support::GzipForTest("hello, world").substr(0, 12));
  StartServer();
  const struct {
    std::string target;
    std::string code;
  } cases[] = {
      {"/api/get/" + Tls() + "/missing?kxlo-api1", R"("code":201721,"msg":"remote status 404")"},
      {"/api/get/" + Plain() + "/truncated?kxlo-api1", R"("code":201722,"msg":"broken gzip body")"},
      {"/api/get/https/localhost/x?kxlo-api1", R"("code":201720,"msg":")"},
  };
  for (const auto& c : cases) {
    const HttpResponse reply = Send("GET", c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(c.code), std::string::npos) << c.target << ": " << reply.body;
    EXPECT_TRUE(reply.body.ends_with(R"(}],"status":500})")) << reply.body;
  }

  // Without the test CA the server's certificate is not trusted.
  StartServer(false);
  tls_.SetReply(Reply("200 OK", "", "never read"));
  const HttpResponse untrusted = Send("GET", "/api/get/" + Tls() + "/x?kxlo-api1");
  EXPECT_NE(untrusted.body.find(R"("code":201720)"), std::string::npos) << untrusted.body;
  EXPECT_EQ(untrusted.body.find("never read"), std::string::npos);
}

// Four workers give two forwarding slots. Two forwards to a remote that
// never answers take both; while the remote holds them, a third is turned
// away at once and the other APIs keep answering. A stop then gives them
// the host's grace and cancels them: they end at once, answered, long before
// their deadline, and the host ends within the manager's wait after "halt".
TEST_F(ForwardSystemTest, StalledRemotesHoldHalfTheWorkersUntilAStopCancelsThem) {
  auto [first, second] = StallTwoForwards(3600);
  for (int polls = 0; plain_.Requests().size() < 2; ++polls) {
    ASSERT_LT(polls, 12000) << "the two forwards never reached the remote";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const HttpResponse busy = Send("GET", "/api/get/" + Plain() + "/third?kxlo-api1");
  EXPECT_EQ(busy.body, R"({"errors":[{"code":201720,"msg":"busy"}],"status":500})");
  const HttpResponse env = Send("GET", "/api/env/?kxlo-api1");
  EXPECT_NE(env.body.find(R"("applicationName":"Lodestar")"), std::string::npos) << env.body;
  EXPECT_EQ(plain_.Requests().size(), 2u);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  const auto stopped = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(stopped, std::chrono::milliseconds(ldx::kHaltWaitMs));
  for (HttpClient* client : {first.get(), second.get()}) ExpectAborted(client->Read());
}

// Forwards that the remote never answers end at their request's deadline,
// and their slots are free again.
TEST_F(ForwardSystemTest, StalledForwardsEndAtTheirDeadline) {
  auto [first, second] = StallTwoForwards(2);
  for (HttpClient* client : {first.get(), second.get()}) ExpectAborted(client->Read());
  plain_.SetReply(Reply("200 OK", "Content-Type: text/plain\r\n", "late"));
  EXPECT_EQ(Send("GET", "/api/get/" + Plain() + "/again?kxlo-api1").body, "late");
  EXPECT_EQ(plain_.Requests().size(), 3u);
}

// A gzip body that decodes past the host's 64 MiB body limit is refused as
// it inflates, whatever its size on the wire.
TEST_F(ForwardSystemTest, AGzipReplyPastTheCapIsRefused) {
  plain_.SetReply(Reply("200 OK", "Content-Encoding: gzip\r\n",
                        testing_support::GzipForTest(std::string((size_t{64} << 20) + 1, 'x'))));
  StartServer();
  const HttpResponse reply = Send("GET", "/api/get/" + Plain() + "/bomb?kxlo-api1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("code":201723)"), std::string::npos) << reply.body.substr(0, 200);
  EXPECT_LT(reply.body.size(), 1000u);
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
