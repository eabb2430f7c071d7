// A full disk under the real host with every plug-in of the build: the data
// folder, as the run command lays it out, lies on a small tmpfs of its own
// that the test fills with a file of zeros once the devices are known. What
// the devices and clients then get, and what the console says, must be what
// the README promises: the database's failure (503 for a base unit), named
// as a full disk with its folder by each family (base units, network
// loggers, the client API, the log store). Once the space is back, what was
// refused is stored on its resend and what was acknowledged is there.
#include <errno.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/host_paths.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "tests/data_folder_layout.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using testing_support::FillUp;
using testing_support::TmpfsMount;

constexpr char kFullWords[] = "the disk is full: no room is left on the file system of ";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents_ = home_.path() / "Documents on tmpfs";
    mount_ = std::make_unique<TmpfsMount>(documents_, "24m");
    if (!mount_->mounted()) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << mount_->error()
                   << "): run as root, or inside unshare -rm";
    }
    ASSERT_EQ(setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1), 0);
    data_ = ldx::DefaultDataFolder();
    LayOutDataFolder(data_);
    testing_support::ChildProcess updater(BinDir() + "/UpdateLdDb", {}, home_.path().string(),
                                          "updater");
    ASSERT_EQ(updater.Wait(120000), 0) << updater.Stderr();
    server_ = std::make_unique<ServerProcess>(home_.path().string(), std::vector<std::string>{});
    client_ = std::make_unique<HttpClient>(server_->port());
  }

  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_EQ(server_->Terminate(), 0);
    }
    server_.reset();
    mount_.reset();  // before the home goes
  }

  HttpResponse BaseUnit(const std::string& type, const std::string& content_type,
                        const std::string& body) {
    return client_->Exchange(
        MakeRequest("POST", "/kestrel/api",
                    "User-Agent: KestrelB/R.01.00.20\r\nX-Korvex-API-Version: 1.0\r\n"
                    "X-Korvex-Request-Type: " +
                        type +
                        "\r\nX-Korvex-BaseUnit-Serial: 50580001\r\n"
                        "X-Korvex-Setting-SysCnt: 1\r\nX-Korvex-Setting-RegCnt: 1\r\n"
                        "Content-Type: " +
                        content_type + "\r\n",
                    body));
  }

  HttpResponse Logger(const std::string& body) {
    return client_->Exchange(
        MakeRequest("POST", "/finchw",
                    "User-Agent: Korvex device (FINCH-W)\r\n"
                    "Content-Type: multipart/form-data; boundary=LoggerBoundary\r\n",
                    body));
  }

  HttpResponse Client(const std::string& target, const std::string& body) {
    return client_->Exchange(
        MakeRequest("POST", target, "Content-Type: application/json\r\n", body));
  }

  // The console's lines from `from` on that hold `text`, waiting up to a
  // minute for the first (the log store writes after the reply).
  std::string WaitForLine(size_t from, const std::string& text) {
    for (int tries = 0; tries < 600; ++tries) {
      const std::string log = server_->Stderr();
      const size_t at = log.find(text, from);
      if (at != std::string::npos) {
        const size_t begin = log.rfind('\n', at);
        return log.substr(begin == std::string::npos ? 0 : begin + 1,
                          log.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
      }
      usleep(100 * 1000);
    }
    return {};
  }

  int64_t Count(const std::string& sql) const {
    sqlite3* db = nullptr;
    const fs::path database = data_ / "Database" / "Lodestar.db3";
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  }

  testing_support::TempHome home_;
  fs::path documents_;
  fs::path data_;
  std::unique_ptr<TmpfsMount> mount_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(FullDiskTest, EveryFamilyNamesTheFullDiskAndNothingAcknowledgedIsLost) {
  const fs::path examples = fs::path(LODESTAR_SOURCE_DIR) / "data" / "examples";
  const std::string settings = ReadFile(examples / "base-unit-settings.bin");
  const std::string monitoring = ReadFile(examples / "base-unit-monitoring.xml");
  // The same base unit ten minutes later: new samples to store.
  const std::string later =
      Replace(Replace(monitoring, "1765000000", "1765000600"), "1764998800", "1764999400");
  const std::string logger_settings = ReadFile(examples / "logger-c4-settings.bin");
  const std::string recorded = ReadFile(examples / "logger-c3-recorded.txt");

  // Known while there is room: a base unit with its settings and first
  // samples, a logger with its settings.
  EXPECT_EQ(BaseUnit("getOperationRequest", "application/octet-stream", "").status, 200);
  EXPECT_EQ(BaseUnit("postSettings", "application/octet-stream", settings).status, 200);
  EXPECT_EQ(BaseUnit("postMonitoringData", "text/xml", monitoring).status, 200);
  EXPECT_EQ(Logger(logger_settings).body, "R=4,0\r\n");
  const int64_t currents = Count("SELECT count(*) FROM t_current_ch");
  ASSERT_GT(currents, 0);

  const fs::path filler = documents_ / "zeros";
  ASSERT_TRUE(FillUp(filler));
  const std::string database_folder = (data_ / "Database").string();
  size_t from = server_->Stderr().size();

  // What each family gets and says while the disk is full.
  const HttpResponse base = BaseUnit("postMonitoringData", "text/xml", later);
  EXPECT_EQ(base.status, 503) << base.body;
  std::string line = WaitForLine(from, kFullWords + database_folder);
  EXPECT_NE(line.find(" : postMonitoringData"), std::string::npos) << server_->Stderr();

  from = server_->Stderr().size();
  const HttpResponse upload = Logger(recorded);
  EXPECT_EQ(upload.body.rfind("R=0,0\r\nerror code=", 0), 0u) << upload.body;
  line = WaitForLine(from, kFullWords + database_folder);
  EXPECT_NE(line.find("[serial=50180001 "), std::string::npos) << server_->Stderr();
  EXPECT_EQ(server_->Stderr().find("SQL-21", from), std::string::npos) << server_->Stderr();

  from = server_->Stderr().size();
  const HttpResponse deleted = Client("/api/deleteCurrent/1765000000/50800011?kxlo-api1", "{}");
  EXPECT_NE(deleted.body.find("\"status\":500"), std::string::npos) << deleted.body;
  line = WaitForLine(from, kFullWords + database_folder);
  EXPECT_NE(line.find("[serial=00000000 "), std::string::npos) << server_->Stderr();
  // Reading needs no room: the client API still answers.
  const HttpResponse list = Client("/api/chart/list/?kxlo-api1", "{}");
  EXPECT_EQ(list.body.rfind("{\"status\":200", 0), 0u) << list.body;

  // The log store keeps its request records under the data folder's Log.
  const std::string log_words = kFullWords + (data_ / "Log").string();
  line = WaitForLine(0, log_words);
  EXPECT_FALSE(line.empty()) << server_->Stderr();
  const std::string log = server_->Stderr();
  // Its writer tries again every second: the same failure is said once.
  EXPECT_EQ(log.find(log_words), log.rfind(log_words)) << log;
  EXPECT_EQ(log.find("1403"), std::string::npos) << log;
  EXPECT_EQ(log.find("(6130)"), std::string::npos) << log;
  EXPECT_EQ(log.find("(-1)"), std::string::npos) << log;

  // Space again: what was refused is stored whole on its resend, and what
  // was acknowledged is there.
  fs::remove(filler);
  from = server_->Stderr().size();
  EXPECT_EQ(BaseUnit("postMonitoringData", "text/xml", later).status, 200);
  EXPECT_FALSE(WaitForLine(from, "success : postMonitoringData samples=3 held=0").empty())
      << server_->Stderr();
  EXPECT_EQ(Logger(recorded).body, "R=3,0\r\n");
  EXPECT_FALSE(WaitForLine(from, "Logger A : records=3 held=0").empty()) << server_->Stderr();
  EXPECT_GT(Count("SELECT count(*) FROM t_current_ch"), currents);
  EXPECT_EQ(Client("/api/deleteCurrent/1765000000/50800011?kxlo-api1", "{}").body,
            "{\"status\":200}");
}

// A port file on a full disk: the host says it cannot write it before any
// line says it listens (a script waiting on standard output would take that
// for a start), ends with 1, and leaves neither the port file nor its .tmp.
TEST(PortFileTest, APortFileOnAFullDiskEndsTheHostBeforeItSaysItListens) {
  testing_support::TempHome home;
  const fs::path disk = home.path() / "full";
  TmpfsMount mount(disk, "1m");
  if (!mount.mounted()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << mount.error()
                 << "): run as root, or inside unshare -rm";
  }
  ASSERT_TRUE(FillUp(disk / "zeros"));
  const fs::path port_file = disk / "port";
  testing_support::ChildProcess host(
      BinDir() + "/HttpLodes",
      {"--plugin-dir", (home.path() / "plugins").string(), "--data-dir",
       (home.path() / "data").string(), "--texts", (home.path() / "none.txt").string(), "--listen",
       "127.0.0.1:0", "--port-file", port_file.string()},
      home.path().string(), "host");
  EXPECT_EQ(host.Wait(300000), 1) << host.Stderr();
  EXPECT_EQ(host.Stdout().find("listens on"), std::string::npos) << host.Stdout();
  EXPECT_EQ(host.Stderr().find("listening on"), std::string::npos) << host.Stderr();
  EXPECT_NE(host.Stderr().find("ERROR cannot write the port file " + port_file.string() +
                               ": No space left on device\n"),
            std::string::npos)
      << host.Stderr();
  EXPECT_FALSE(fs::exists(port_file));
  EXPECT_FALSE(fs::exists(port_file.string() + ".tmp"));
}

}  // namespace
}  // namespace system_test
