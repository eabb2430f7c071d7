// The host over real HTTP on a loopback port, in this process, with test
// plug-ins under the names it loads.
#include "HttpLodes/host_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/database.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/mailslot_log_record.h"
#include "platform/datagram.h"
#include "platform/lock_file.h"
#include "testing/temp_dir.h"

namespace httplodes {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;

// Creates the parent folders first, so files can go into folders that don't exist yet; binary mode
// keeps the CR LF line ends unchanged.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A host with the probe plug-ins as Switchyard and LdxKestrel (unless left
// out), the recording log store, settings, texts and a database.
class HostServerTest : public ::testing::Test {
 protected:
  // Builds what the host reads when it starts: a plug-in folder, a settings file in the default
  // data folder, a texts catalogue and an SQLite database.
  void SetUp() override {
    plugins_ = home_.path() / "plugins";
    data_ = ldx::DefaultDataFolder();
    fs::create_directories(plugins_);
    journal_ = (home_.path() / "journal.txt").string();
    // Supplies the placeholder path read by the settings test, the Plugin-Company value the
    // pipelined test reads back, and a journal file inside the temporary home.
    WriteFile(
        fs::path(data_) / "PluginSettings.txt",
        "Plugin-NotificationSettings=[MyLodesDocument]\\HttpLodesSys\\Manager_Settings.dat\r\n"
        "Plugin-Company=korvex\r\n"
        "TestJournal-File=" +
            journal_ + "\r\n");
    // The value holds a literal backslash-n, which the pipelined test expects back as a real line
    // break.
    WriteFile(home_.path() / "texts.txt", "Test.key=line one\\nline two\n");
    sqlite3* db = nullptr;
    fs::create_directories(fs::path(data_) / "Database");
    ASSERT_EQ(sqlite3_open(ldx::DatabasePath(data_).c_str(), &db), SQLITE_OK);
    // The table gives the file a schema; user_version is then set to
    // ldx::Database::kSchemaVersion.
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    const std::string version =
        "PRAGMA user_version = " + std::to_string(ldx::Database::kSchemaVersion);
    sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // copy_file fails if the target already exists, so each name can be added only once per test.
  void AddPlugin(const std::string& file, const std::string& as) {
    fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / file, plugins_ / as);
  }

  // Port 0 lets the system choose a free port, which is read back into port_ after Start. With
  // listen_option false no endpoint is set, so the host must find its own.
  void StartHost(bool with_kestrel = true, bool listen_option = true) {
    AddPlugin("ProbeSwitchyard.so", "Switchyard.so");
    if (with_kestrel) AddPlugin("ProbeKestrel.so", "LdxKestrel.so");
    AddPlugin("Journalix.so", "Journalix.so");
    HostOptions options;
    options.plugin_dir = plugins_.string();
    options.data_dir = data_;
    options.texts_path = (home_.path() / "texts.txt").string();
    if (listen_option) options.listen = ldx::ListenEndpoint{"127.0.0.1", 0};
    options.workers = 4;
    // The host may call this from its own threads, so lines are appended under mu_, and Log reads
    // them under the same lock.
    host_ = std::make_unique<HostServer>(options, [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
    ASSERT_TRUE(host_->Start());
    port_ = host_->port();
  }

  // Joins every line logged so far; tests poll it for marker text that the probes write, such as
  // "probe sleeping".
  std::string Log() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const std::string& line : lines_) all += line;
    return all;
  }

  // Destroys the host at the end of each test, which stops it.
  void TearDown() override { host_.reset(); }

  testing_support::TempHome home_;
  fs::path plugins_;
  std::string data_;
  std::string journal_;
  std::unique_ptr<HostServer> host_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(HostServerTest, RoutesByKestrelHeaderOrPathAndHandsOnTheRawRequest) {
  StartHost();
  struct Case {
    std::string request;
    std::string module;
    std::string url;
  };
  // The probe echoes the chosen module, the URL without its query, the peer address and the raw
  // request. The request-type header routes to LdxKestrel in either letter case, and so does a
  // /kestrel/ path. /kestrelx, and an API user agent, still go to Switchyard.
  const Case cases[] = {
      {MakeRequest("POST", "/post?a=1", "X-Korvex-Request-Type: 2\r\n", "<xml/>"), "LdxKestrel",
       "/post"},
      {MakeRequest("POST", "/post", "x-korvex-request-type: 2\r\n", "body"), "LdxKestrel", "/post"},
      {MakeRequest("GET", "/kestrel/x?y"), "LdxKestrel", "/kestrel/x"},
      {MakeRequest("GET", "/kestrelx"), "Switchyard", "/kestrelx"},
      {MakeRequest("POST", "/api/x?q=%20", "User-Agent: kxlo-api1\r\n", "{}"), "Switchyard",
       "/api/x"},
  };
  // One connection carries every case, so routing is also checked across keep-alive requests.
  HttpClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpResponse response = client.Exchange(c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              "module=" + c.module + "\nurl=" + c.url + "\nfrom=127.0.0.1\n" + c.request);
  }
}

TEST_F(HostServerTest, ErrorStatusWithoutBodyCarriesTheResultText) {
  StartHost();
  HttpClient client(port_);
  // /status/N makes the probe return that status with no body; for 404 the host fills in the
  // result text, while 204 stays empty.
  HttpResponse not_found = client.Exchange(MakeRequest("GET", "/status/404"));
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.body, "probe result 404");
  EXPECT_EQ(not_found.Header("content-type"), "text/plain; charset=utf-8");
  HttpResponse no_content = client.Exchange(MakeRequest("GET", "/status/204"));
  EXPECT_EQ(no_content.status, 204);
  EXPECT_EQ(no_content.body, "");
}

TEST_F(HostServerTest, PluginHeaderLinesCannotBreakTheFraming) {
  StartHost();
  HttpClient client(port_);
  HttpResponse response = client.Exchange(MakeRequest("GET", "/headers"));
  EXPECT_EQ(response.body, "headers");
  // 7 is the length of the body "headers"; the host's own Content-Length must stand, with no
  // Connection header and no header line lacking a colon.
  EXPECT_EQ(response.Header("content-length"), "7");
  EXPECT_EQ(response.Header("x-probe"), "1");
  EXPECT_EQ(response.Header("connection"), "");
  EXPECT_EQ(response.head.find("no colon"), std::string::npos);
  // The connection is still kept alive.
  EXPECT_EQ(client.Exchange(MakeRequest("GET", "/status/200")).status, 200);
}

TEST_F(HostServerTest, RefusesWhatItCannotHandOnAndClosesTheConnection) {
  StartHost();
  struct Case {
    std::string request;
    int status;
  };
  // Each case uses a fresh connection because the host closes after refusing: a bad request line
  // gets 400, a chunked body 411, a declared 100000000-byte body 413 and a 70 KiB header 431.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpClient client(port_);
    HttpResponse response = client.Exchange(c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_FALSE(response.body.empty());
    EXPECT_TRUE(client.ClosedByPeer());
  }
}

TEST_F(HostServerTest, KeepsAliveAndAnswersPipelinedRequestsInOrder) {
  StartHost();
  HttpClient client(port_);
  // Three requests in one write must be answered in order on the same connection.
  client.Send(MakeRequest("GET", "/setting/Plugin-Company") + MakeRequest("GET", "/status/201") +
              MakeRequest("POST", "/text/Test.key", "", "x"));
  EXPECT_EQ(client.Read().body, "korvex");
  EXPECT_EQ(client.Read().status, 201);
  EXPECT_EQ(client.Read().body, "line one\nline two");
  // A header that arrives a byte at a time.
  for (char byte : MakeRequest("GET", "/status/202")) {
    client.Send(std::string_view(&byte, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client.Read().status, 202);
  // A body that arrives after a pause, behind "Expect: 100-continue".
  client.Send(
      "POST /kestrel/a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  client.Send("abcd");
  HttpResponse response = client.Read();
  if (response.status == 100) response = client.Read();
  EXPECT_EQ(response.status, 200);
  // The probe echoes the raw request, so the body comes after the blank line that ends the head.
  EXPECT_TRUE(response.body.ends_with("\r\n\r\nabcd"));
}

TEST_F(HostServerTest, SettingsExpandThePlaceholderAndCatalogueTextsArrive) {
  StartHost();
  HttpClient client(port_);
  // The [MyLodesDocument] placeholder must become ldx::CompanyFolder(), with the backslashes
  // turned into slashes.
  EXPECT_EQ(client.Exchange(MakeRequest("GET", "/setting/Plugin-NotificationSettings")).body,
            ldx::CompanyFolder() + "/HttpLodesSys/Manager_Settings.dat");
  // An unknown setting reads "(null)", while an unknown text reads empty.
  EXPECT_EQ(client.Exchange(MakeRequest("GET", "/setting/No-Such-Key")).body, "(null)");
  EXPECT_EQ(client.Exchange(MakeRequest("GET", "/text/No.such.key")).body, "");
}

TEST_F(HostServerTest, LendsAWalConnectionWithFullSyncAndIdsDifferPerRequest) {
  StartHost();
  HttpClient client(port_);
  std::string db = client.Exchange(MakeRequest("GET", "/db")).body;
  // sync=2 is SQLite's FULL synchronous level.
  EXPECT_NE(db.find("journal=wal sync=2"), std::string::npos) << db;
  std::string first = client.Exchange(MakeRequest("GET", "/id")).body;
  std::string second = client.Exchange(MakeRequest("GET", "/id")).body;
  EXPECT_NE(first, second);
  EXPECT_GT(std::stoi(first), 0);
}

TEST_F(HostServerTest, MissingLibraryIsReportedOnceAndItsRequestsGet500) {
  StartHost(/*with_kestrel=*/false);
  HttpClient client(port_);
  for (int i = 0; i < 2; ++i) {
    HttpResponse response = client.Exchange(MakeRequest("GET", "/kestrel/x"));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "LdxKestrel is not loaded on this server.");
  }
  std::string log = Log();
  // Searching again from first + 1 shows that the missing file was reported only once, although
  // two requests hit it.
  size_t first = log.find("LdxKestrel.so not found");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("LdxKestrel.so not found", first + 1), std::string::npos);
}

TEST_F(HostServerTest, ListensWhereTheServerSettingsRecordSays) {
  uint16_t free_port;
  {
    // Binding to port 0 finds a free port; the acceptor is closed when the block ends, so the host
    // can take the port.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  // The record is 512 bytes: the address text at offset 0, padded with zeros, and the port low
  // byte first at 64 and 65. Port 8080 (0x1F90) gives 0x90 at 64 and 0x1F at 65.
  std::string record(512, '\0');
  record.replace(0, 9, "127.0.0.1");
  record[64] = static_cast<char>(free_port & 0xFF);
  record[65] = static_cast<char>(free_port >> 8);
  WriteFile(fs::path(data_) / "HttpSrvSettings.dat", record);
  // With no listen option the host must take its address and port from this record.
  StartHost(/*with_kestrel=*/true, /*listen_option=*/false);
  EXPECT_EQ(host_->address(), "127.0.0.1");
  EXPECT_EQ(host_->port(), free_port);
}

TEST_F(HostServerTest, HoldsTheLockSoASecondHostCannotStart) {
  StartHost();
  EXPECT_TRUE(platform::IsLockHeld(platform::kHostLockName));
  HostOptions options;
  options.plugin_dir = plugins_.string();
  options.data_dir = data_;
  options.texts_path = (home_.path() / "texts.txt").string();
  options.listen = ldx::ListenEndpoint{"127.0.0.1", 0};
  std::string second_log;
  {
    // Scoped so that this second host is destroyed before the log is checked.
    HostServer second(options, [&second_log](std::string_view line) { second_log += line; });
    EXPECT_FALSE(second.Start());
  }
  EXPECT_NE(second_log.find("another HttpLodes is running"), std::string::npos);
  // Destroying the first host must release the lock.
  host_.reset();
  EXPECT_FALSE(platform::IsLockHeld(platform::kHostLockName));
}

TEST_F(HostServerTest, StopAnswersTheRunningRequestClosesIdleOnesThenUnloads) {
  StartHost();
  HttpClient idle(port_);
  EXPECT_EQ(idle.Exchange(MakeRequest("GET", "/status/200")).status, 200);
  HttpClient busy(port_);
  busy.Send(MakeRequest("GET", "/sleep/700"));
  // The request is running.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for up to 60 s until the probe is inside the request, so the stop begins mid-request.
  while (Log().find("probe sleeping") == std::string::npos &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The stop runs on its own thread because it waits for the busy request, whose reply this thread
  // reads.
  std::thread stopper([this] {
    host_->RequestStop();
    host_->Stop();
  });
  HttpResponse response = busy.Read();
  stopper.join();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("connection"), "close");
  EXPECT_TRUE(idle.ClosedByPeer());
  std::string log = Log();
  EXPECT_NE(log.find("probe freed"), std::string::npos);
  // The plug-ins must be unloaded before the host logs that it stopped.
  EXPECT_LT(log.find("probe freed"), log.find("INFO stopped"));
}

// A request still running when the stop's grace is over is cancelled, so
// the stop ends without waiting for it; a connection whose request has not
// arrived whole is closed at once, while the running one is still held.
TEST_F(HostServerTest, StopClosesUnfinishedRequestsAtOnceAndCancelsRunningOnesAfterItsGrace) {
  StartHost();
  // A 120 s read time-out lets reads outlast the stop's grace.
  HttpClient held(port_, 120000);
  held.Send(MakeRequest("GET", "/hold"));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Log().find("probe holding") == std::string::npos &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  HttpClient partial(port_, 120000);
  // Declares 100 body bytes but sends only 2, so the request never arrives whole.
  partial.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nab");
  std::thread stopper([this] {
    host_->RequestStop();
    host_->Stop();
  });
  EXPECT_TRUE(partial.ClosedByPeer());
  // The unfinished connection is closed before the held request is cancelled.
  EXPECT_EQ(Log().find("probe cancelled"), std::string::npos);
  const HttpResponse cancelled = held.Read();
  stopper.join();
  EXPECT_EQ(cancelled.status, 503);
  EXPECT_NE(Log().find("probe cancelled"), std::string::npos);
}

TEST_F(HostServerTest, ReportsToTheManagerAndObeysItsCommands) {
  // Opened before StartHost so the host's first datagrams are not missed.
  platform::DatagramReader manager(kSlotProcToMng);
  StartHost();
  std::optional<std::vector<uint8_t>> status = manager.Receive(5000);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 76u);
  EXPECT_EQ((*status)[0], 0);  // kind 0: the server host
  std::optional<std::vector<uint8_t>> list = manager.Receive(5000);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0], 100);
  // The plug-in list text begins at byte 4 and names each plug-in with its version, in the order
  // checked below.
  std::string text(list->begin() + 4, list->end());
  EXPECT_NE(text.find("Journalix.so Ver.0.1\r\nSwitchyard.so Ver.0.1\r\nLdxKestrel.so Ver.0.1"),
            std::string::npos)
      << text;

  // Copies the UTF-16 text into a MailslotLogRecord and posts it, retrying every 100 ms for up to
  // 60 s.
  auto command = [](std::u16string_view text) {
    MailslotLogRecord record;
    std::copy(text.begin(), text.end(), record.message.begin());
    auto bytes = record.Encode();
    // The host's slot appears once its command thread runs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!platform::PostDatagram(kSlotMngToSrv, bytes) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  command(u"DebugRequest");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until the dispatcher reports that request logging is on, before sending the request that
  // should be logged.
  while (!host_->dispatcher()->request_logging() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  HttpClient client(port_);
  client.Exchange(MakeRequest("GET", "/kestrel/logged?secret=1", "Authorization: Basic eA==\r\n"));
  std::string log = Log();
  EXPECT_NE(log.find("from=127.0.0.1 GET /kestrel/logged route=LdxKestrel status=200"),
            std::string::npos)
      << log;
  // The logged line keeps the peer, method, path without its query, route and status, but never
  // the Authorization value.
  EXPECT_EQ(log.find("eA=="), std::string::npos);

  command(u"halt");
  // "halt" must raise a stop request within 5 s.
  EXPECT_TRUE(host_->WaitForStopRequest(5000));
}

}  // namespace
}  // namespace httplodes
