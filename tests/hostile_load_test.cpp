// The real host under the loads an attacker or a busy site puts on it: bodies
// announced but never sent, large bodies held at once, more connections than
// descriptors, trickling clients, credentials folded over several lines, and
// records coming far faster than the log store can write them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "tests/server_process.h"
#include "testing/temp_dir.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::HttpResponse;
using httplodes_test::MakeRequest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kLoggerAgent[] = "User-Agent: Korvex device (FINCH-W)\r\n";

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), -1 when missing.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class HostileLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test opens hundreds of connections of its own.
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    log_ = root_ / "log";
    fs::create_directories(plugins_);
    fs::create_directories(data_);
    for (const char* file : {"Switchyard.so", "LdxBrowser.so", "Journalix.so"}) {
      fs::copy_file(fs::path(BinDir()) / file, plugins_ / file);
    }
    fs::copy_file(fs::path(SWITCHYARD_TEST_PLUGIN_DIR) / "LdxFinchw.so", plugins_ / "LdxFinchw.so");
    std::ofstream(data_ / "PluginSettings.txt")
        << "Journalix-Save=Yes\n"
        << "Journalix-MaxCount=100000\n"
        << "Journalix-Dir=" << log_.string() << "\n"
        << "Journalix-BackupDir=" << (log_ / "backup").string() << "\n"
        << "Journalix-CompressBackup=No\n"
        << "Journalix-SaveTags=ALL\n";
  }

  void StartServer(const std::vector<std::string>& launcher = {},
                   const std::vector<std::string>& more_args = {}) {
    std::vector<std::string> args{"--plugin-dir", plugins_.string(), "--data-dir", data_.string(),
                                  "--texts", (root_ / "none.txt").string(), "--workers", "16"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    server_ = std::make_unique<ServerProcess>(root_.string(), args, launcher);
  }

  // Starts the host with the sanitizer's quarantine small, where memory
  // given back is what a test measures.
  void StartServerReturningMemory(const std::vector<std::string>& more_args) {
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
    StartServer({}, more_args);
    if (asan.empty()) {
      unsetenv("ASAN_OPTIONS");
    } else {
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
  }

  // Waits up to `seconds` for `condition`.
  template <typename Condition>
  bool WaitFor(Condition condition, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_, log_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(HostileLoadTest, AnnouncedBodiesReserveNoMemory) {
  StartServer();
  HttpClient warm_up(server_->port());
  EXPECT_EQ(warm_up.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "a")).status, 200);
  const long before = StatusKb(server_->pid(), "VmRSS");
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<HttpClient>(server_->port()));
    clients.back()->Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 67108864\r\n\r\nab");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = StatusKb(server_->pid(), "VmRSS");
  // 16 bodies of 64 MiB would be a gigabyte; what arrived is a few bytes.
  EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
  // The connections are still served when their bytes come.
  clients[0]->Send(std::string(1000, 'x'));
  EXPECT_EQ(warm_up.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "b")).status, 200);
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(HostileLoadTest, LargeBodiesHeldAtOnceStayWithinTheBudgetAndTheirMemoryReturns) {
  StartServerReturningMemory({"--body-budget-mib", "128"});
  HttpClient small(server_->port(), 30000);
  EXPECT_EQ(small.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "a")).status, 200);
  const long before = StatusKb(server_->pid(), "VmRSS");

  // Ten clients send 40 MiB of a 48 MiB body and then hold: 400 MiB if
  // every connection kept what it was sent.
  constexpr int kClients = 10;
  constexpr size_t kMiB = 1024 * 1024;
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                           std::to_string(48 * kMiB) + "\r\n\r\n";
  const std::string part(40 * kMiB, 'b');
  std::vector<std::unique_ptr<HttpClient>> holders;
  for (int i = 0; i < kClients; ++i) {
    holders.push_back(std::make_unique<HttpClient>(server_->port(), 60000));
  }
  std::atomic<int> sent{0}, refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) {
    senders.emplace_back([&, i] {
      try {
        holders[i]->Send(head);
        holders[i]->Send(part);  // waits while the host reads nothing for lack of room
        ++sent;
      } catch (const std::exception&) {
        ++refused;  // the host answered and closed it
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_GE(sent.load(), 1);
  EXPECT_EQ(sent.load() + refused.load(), kClients);

  // While the budget is spent, a request that fits the reserved buffer is
  // still served.
  EXPECT_EQ(small.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "b")).status, 200);
  const long peak = StatusKb(server_->pid(), "VmHWM");
  const long holding = StatusKb(server_->pid(), "VmRSS");
  // The budget, plus old buffers while they grow, plus the sanitizer's
  // shadow of them; far below what the connections were sent.
  EXPECT_LT(peak - before, 240 * 1024) << before << " kB before, peak " << peak << " kB";
  EXPECT_LT(holding - before, 176 * 1024) << before << " kB before, " << holding << " kB holding";

  holders.clear();
  long after = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        after = StatusKb(server_->pid(), "VmRSS");
        return after - before < 32 * 1024;
      },
      30))
      << before << " kB before, " << after << " kB after the clients left";
  EXPECT_EQ(small.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "c")).status, 200);
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(HostileLoadTest, AtTheConnectionCapTheConnectionIdleLongestMakesRoom) {
  // 256 descriptors, 16 threads: 64 connections.
  StartServer({"/usr/bin/prlimit", "--nofile=256:256", "--"});
  const std::string cap_line = "at the cap of 64 connections";
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<HttpClient>(server_->port()));
  EXPECT_TRUE(WaitFor([&] { return server_->Stderr().find(cap_line) != std::string::npos; }, 20))
      << server_->Stderr();

  // A new client is served at once although every place is taken by an
  // idle connection; the connections idle longest were closed for it.
  for (int i = 0; i < 3; ++i) {
    HttpClient fresh(server_->port(), 10000);
    EXPECT_EQ(fresh.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "a")).status, 200);
  }
  EXPECT_TRUE(idle.front()->ClosedByPeer());
  EXPECT_LE(OpenDescriptors(server_->pid()), 256u);

  // A connection in the middle of a request is never the one closed.
  HttpClient arriving(server_->port(), 10000);
  arriving.Send("POST /x HTTP/1.1\r\nHost: h\r\n");
  std::vector<std::unique_ptr<HttpClient>> more;
  for (int i = 0; i < 100; ++i) more.push_back(std::make_unique<HttpClient>(server_->port()));
  HttpClient fresh(server_->port(), 10000);
  EXPECT_EQ(fresh.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "b")).status, 200);
  arriving.Send(std::string(kLoggerAgent) + "Content-Length: 1\r\n\r\nc");
  EXPECT_EQ(arriving.Read().status, 200);

  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("descriptor limit 256: at most 64 connections"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot accept"), std::string::npos) << log;
  // Reported once a minute at most, however many were closed.
  EXPECT_EQ(log.find(cap_line), log.rfind(cap_line)) << log;
}

// The bytes keep coming until the answer does: a header deadline that each
// byte put off would never answer at all.
TEST_F(HostileLoadTest, TricklingHeaderGets408WithinItsDeadline) {
  StartServer();
  HttpClient client(server_->port(), 120000);
  auto start = Clock::now();
  client.Send("POST /x HTTP/1.1\r\n");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      try {
        client.Send("X");  // never ends a line: the header never completes
      } catch (const std::exception&) {
        return;
      }
    }
  });
  HttpResponse response = client.Read();
  stop.store(true);
  trickle.join();
  EXPECT_EQ(response.status, 408);
  EXPECT_GT(SecondsSince(start), 9.0);
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(HostileLoadTest, StopClosesConnectionsWhoseRequestHasNotArrived) {
  StartServer();
  HttpClient header(server_->port());
  header.Send("POST /x HTTP/1.1\r\nHost: h\r\n");
  HttpClient body(server_->port());
  body.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nab");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Clock::now();
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_TRUE(header.ClosedByPeer());
  EXPECT_TRUE(body.ClosedByPeer());
}

// The records of one tag in the current log file: their data as text.
std::vector<std::string> StoredData(const fs::path& file, const std::string& tag) {
  std::vector<std::string> data;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM log_table WHERE tag = ? ORDER BY id", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, tag.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      data.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                        sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return data;
}

TEST_F(HostileLoadTest, FoldedCredentialLinesAreRedactedInTheStoredRecord) {
  StartServer();
  HttpClient client(server_->port());
  std::string request = MakeRequest(
      "POST", "/upload",
      std::string(kLoggerAgent) + "Authorization: Basic\r\n  c2VjcmV0LXBhcnQtMQ==\r\n\tpart-2\r\n",
      "body");
  EXPECT_EQ(client.Exchange(request).status, 200);
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
  std::vector<std::string> arguments =
      StoredData(log_ / "LdxLogCurrent.db3", "Switchyard-Argument");
  ASSERT_EQ(arguments.size(), 1u) << server_->Stderr();
  EXPECT_NE(arguments[0].find("Authorization: [redacted]\r\n"), std::string::npos) << arguments[0];
  EXPECT_EQ(arguments[0].find("c2VjcmV0"), std::string::npos) << arguments[0];
  EXPECT_EQ(arguments[0].find("part-2"), std::string::npos) << arguments[0];
}

int64_t RowCount(const fs::path& file) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM log_table", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

TEST_F(HostileLoadTest, StopKeepsEveryRecordAndTheNextStartSettlesTheNumberedFiles) {
  std::ofstream(data_ / "PluginSettings.txt")
      << "Journalix-Save=Yes\nJournalix-MaxCount=100\n"
      << "Journalix-Dir=" << log_.string() << "\n"
      << "Journalix-BackupDir=" << (log_ / "backup").string() << "\n"
      << "Journalix-CompressBackup=No\nJournalix-SaveTags=ALL\n";
  StartServer();
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      HttpClient client(server_->port());
      for (int i = 0; i < 101; ++i) client.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "r"));
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(server_->Terminate(), 0);
  // Three records a request (argument, reply header, reply content).
  int64_t rows = RowCount(log_ / "LdxLogCurrent.db3");
  int numbered = 0;
  for (const auto& entry : fs::directory_iterator(log_ / "backup")) {
    rows += RowCount(entry.path());
    ++numbered;
  }
  EXPECT_EQ(rows, 1212);
  EXPECT_EQ(numbered, 12);

  // Compressing from now on, with a lower limit: the numbered files are
  // archived at start, and the current file (12 rows) rotates before it
  // takes more.
  if (!fs::exists("/usr/bin/7za")) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  std::ofstream(data_ / "PluginSettings.txt")
      << "Journalix-Save=Yes\nJournalix-MaxCount=10\n"
      << "Journalix-Dir=" << log_.string() << "\n"
      << "Journalix-BackupDir=" << (log_ / "backup").string() << "\n"
      << "Journalix-CompressBackup=Yes\nJournalix-7za=/usr/bin/7za\nJournalix-SaveTags=ALL\n";
  fs::remove(root_ / "port");
  StartServer();
  const int first_new = numbered + 1;  // the current file's number when it rotates
  const auto end = Clock::now() + std::chrono::seconds(30);
  auto settled = [&] {
    for (int n = 1; n <= first_new; ++n) {
      char name[32];
      snprintf(name, sizeof name, "LdxLog_%04d", n);
      if (fs::exists(log_ / "backup" / (std::string(name) + ".db3")) ||
          !fs::exists(log_ / "backup" / (std::string(name) + ".zip"))) {
        return false;
      }
    }
    return true;
  };
  HttpClient client(server_->port());
  EXPECT_EQ(client.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "r")).status, 200);
  while (!settled() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(settled());
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_EQ(RowCount(log_ / "LdxLogCurrent.db3"), 3);
  for (const auto& entry : fs::directory_iterator(log_ / "backup")) {
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  for (const fs::path& folder : {log_, log_ / "backup"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

TEST_F(HostileLoadTest, RecordsFasterThanTheWriterKeepMemoryBoundedAndDropsAreReported) {
  // Freed memory is what this measures: keep the sanitizer from hoarding it.
  std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
  StartServer();
  if (asan.empty()) {
    unsetenv("ASAN_OPTIONS");
  } else {
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
  }
  HttpClient warm_up(server_->port());
  EXPECT_EQ(warm_up.Exchange(MakeRequest("POST", "/x", kLoggerAgent, "a")).status, 200);
  const long before = StatusKb(server_->pid(), "VmRSS");

  // The writer cannot write while another connection holds the file.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((log_ / "LdxLogCurrent.db3").c_str(), &holder), SQLITE_OK);
  sqlite3_busy_timeout(holder, 5000);  // the warm-up's records may be being written
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // 256 posts of 1 MiB: four times what the queue holds.
  const std::string request = MakeRequest("POST", "/x", kLoggerAgent, std::string(1 << 20, 'b'));
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      HttpClient client(server_->port(), 30000);
      for (int i = 0; i < 16; ++i) {
        if (client.Exchange(request).status == 200) ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const long peak = StatusKb(server_->pid(), "VmHWM");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_EQ(answered.load(), 256);
  // The bound (64 MiB) plus the connections' buffers and the requests in
  // flight; without the bound the records alone would be 256 MiB.
  EXPECT_LT(peak - before, 160 * 1024) << before << " kB before, peak " << peak << " kB";
  EXPECT_EQ(server_->Terminate(), 0);
  const std::string log = server_->Stderr();
  EXPECT_NE(log.find("records were dropped"), std::string::npos) << log;
}

}  // namespace
}  // namespace system_test
