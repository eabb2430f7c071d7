// The real host killed with SIGKILL in the middle of a write load, then
// started again on the same files: it starts without help (lock file,
// runtime folder, log store files), the database passes its integrity check,
// and every write it had answered with 200 is there exactly once. Four
// clients write at once, so the test also shows that no writer is refused
// with SQLITE_BUSY.
//
// The writes come from the test plug-in's /insert path, one transaction on
// the connection the host lends, as the device plug-ins write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/database.h"
#include "ldx/core/host_paths.h"
#include "tests/query_text.h"
#include "tests/server_process.h"
#include "testing/temp_dir.h"

namespace system_test {
namespace {

using httplodes_test::HttpClient;
using httplodes_test::MakeRequest;
namespace fs = std::filesystem;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path();
    plugins_ = root_ / "plugins";
    data_ = root_ / "data";
    log_ = root_ / "log";
    fs::create_directories(plugins_);
    fs::create_directories(data_ / "Database");
    fs::copy_file(fs::path(HOST_TEST_PLUGIN_DIR) / "ProbeSwitchyard.so", plugins_ / "Switchyard.so");
    fs::copy_file(fs::path(BinDir()) / "Journalix.so", plugins_ / "Journalix.so");
    std::ofstream(data_ / "PluginSettings.txt")
        << "Journalix-Save=Yes\nJournalix-MaxCount=500\n"
        << "Journalix-Dir=" << log_.string() << "\n"
        << "Journalix-BackupDir=" << (log_ / "backup").string() << "\n"
        << "Journalix-CompressBackup=No\nJournalix-SaveTags=ALL\n";
    // A database of the current version; the test plug-in makes its table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ldx::DatabasePath(data_.string()).c_str(), &db), SQLITE_OK);
    const std::string version =
        "PRAGMA user_version = " + std::to_string(ldx::Database::kSchemaVersion);
    ASSERT_EQ(sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  void StartServer() {
    fs::remove(root_ / "port");  // the killed host's port file would be read as the new one
    server_ = std::make_unique<ServerProcess>(
        root_.string(), std::vector<std::string>{"--plugin-dir", plugins_.string(), "--data-dir",
                                                 data_.string(), "--texts",
                                                 (root_ / "none.txt").string()});
  }

  testing_support::TempHome home_;
  fs::path root_, plugins_, data_, log_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CrashTest, KilledHostLosesNoAnsweredWriteAndStartsAgain) {
  constexpr int kClients = 4;
  std::set<std::pair<int, int>> answered;  // (client, n) answered with 200
  int refused = 0;
  size_t checked = 0;
  // Killed after a number of answered writes, not after a time: a slow
  // machine answers fewer in the same time.
  for (int kill_after : {10, 60, 200}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " answered writes");
    StartServer();
    std::mutex mu;
    std::condition_variable more;
    int round_answered = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      const int client = kill_after * 10 + c;
      clients.emplace_back([&, client] {
        try {
          HttpClient connection(server_->port());
          for (int n = 0;; ++n) {
            const int status =
                connection
                    .Exchange(MakeRequest("POST", "/insert/" + std::to_string(client) + "/" +
                                                      std::to_string(n), "", "x"))
                    .status;
            std::lock_guard<std::mutex> lock(mu);
            if (status == 200) {
              answered.emplace(client, n);
              ++round_answered;
              more.notify_all();
            } else {
              ++refused;
            }
          }
        } catch (const std::exception&) {
          // The host is gone: the last write was not answered.
        }
      });
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      EXPECT_TRUE(more.wait_for(lock, std::chrono::minutes(2),
                                [&] { return round_answered >= kill_after; }))
          << round_answered << " writes answered";
    }
    server_->Kill();
    for (std::thread& client : clients) client.join();

    // It starts again on the same lock, runtime folder, database and log files.
    StartServer();
    HttpClient after(server_->port());
    EXPECT_EQ(
        after.Exchange(MakeRequest("POST", "/insert/1/" + std::to_string(kill_after), "", "x"))
            .status,
        200)
        << server_->Stderr();
    EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
    EXPECT_EQ(server_->Stderr().find("log store not loaded"), std::string::npos)
        << server_->Stderr();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ldx::DatabasePath(data_.string()).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryText(db,
                        "SELECT count(*) FROM (SELECT client, n FROM probe_rows "
                        "GROUP BY client, n HAVING count(*) > 1)"),
              "0");
    sqlite3_stmt* find = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM probe_rows WHERE client = ? AND n = ?",
                                 -1, &find, nullptr),
              SQLITE_OK);
    size_t missing = 0;
    for (const auto& [client, n] : answered) {
      sqlite3_reset(find);
      sqlite3_bind_int(find, 1, client);
      sqlite3_bind_int(find, 2, n);
      if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int(find, 0) != 1) ++missing;
    }
    sqlite3_finalize(find);
    sqlite3_close(db);
    EXPECT_EQ(missing, 0u);
    checked = answered.size();

    sqlite3* log = nullptr;
    ASSERT_EQ(sqlite3_open((log_ / "LdxLogCurrent.db3").c_str(), &log), SQLITE_OK);
    EXPECT_EQ(QueryText(log, "PRAGMA integrity_check"), "ok");
    sqlite3_close(log);
  }
  EXPECT_EQ(refused, 0);  // no writer was turned away (SQLITE_BUSY) under the load
  EXPECT_GT(checked, 100u);
  std::printf("answered writes checked after the kills: %zu\n", checked);
}

}  // namespace
}  // namespace system_test
