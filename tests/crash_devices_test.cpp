// The real host with the real base-unit plug-in killed with SIGKILL while
// base units post monitoring data, then started again on the same files:
// it starts without help, the database passes its integrity check, every
// sample of a post answered with 200 is stored exactly once, and no post is
// refused because the database was busy. The load runs twice: four clients
// each posting for a base unit of its own, and four clients taking turns on
// the same four base units, so that every unit is written from every client.
//
// A base unit posts one document after the other, never two at once, and
// each post carries its newest few samples again: the clients keep that
// order per unit (a lock each), and the resent samples show that a sample
// already stored is not stored twice, also after a post whose answer the
// kill swallowed.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using kestrel_testing::MoniDocument;
using kestrel_testing::MoniGroup;
using kestrel_testing::MoniRemote;
using kestrel_testing::MonitoringPost;
using kestrel_testing::Recorded;
using kestrel_testing::RecordingSpec;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::PipitA;
using settings_testing::SerialOf;

constexpr uint32_t kT0 = 1765000000;
constexpr int kClients = 4;
constexpr int kWindow = 4;  // samples a post carries

uint32_t BaseSerial(int unit) { return SerialOf(44, 0x01 + static_cast<uint32_t>(unit)); }
uint32_t RemoteSerial(int unit) { return SerialOf(64, 0x21 + static_cast<uint32_t>(unit)); }

class CrashDevicesTest : public KestrelDataTest {
 protected:
  // The log store runs too: its files must survive the kills as well.
  void SetUp() override {
    KestrelDataTest::SetUp();
    fs::copy_file(fs::path(BinDir()) / "Journalix.so", plugins_ / "Journalix.so");
    const fs::path log = root_ / "log";
    extraSettings_ = "Journalix-Save=Yes\nJournalix-MaxCount=500\nJournalix-Dir=" + log.string() +
                     "\nJournalix-BackupDir=" + (log / "backup").string() +
                     "\nJournalix-CompressBackup=No\nJournalix-SaveTags=ALL\n";
  }

  void Register(int unit) {
    SettingsSpec spec = RecordingSpec();
    spec.groups = {{"G1", {PipitA(RemoteSerial(unit), "door" + std::to_string(unit))}}};
    KestrelRequest request = SettingsPost(spec, 3, 5);
    request.serial = BaseSerial(unit);
    const HttpResponse reply = Send(request);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The post of unit `unit` whose newest sample has data number `n`.
  static std::string Post(int unit, int n) {
    MoniRemote remote;
    remote.serial = RemoteSerial(unit);
    remote.channels = {Recorded(kT0 + static_cast<uint32_t>(n) * 600, n, std::min(n, kWindow))};
    MoniDocument document;
    document.baseSerial = BaseSerial(unit);
    document.groups = {MoniGroup{1, "G1", {remote}}};
    KestrelRequest request = MonitoringPost(document, 3, 5);
    request.serial = BaseSerial(unit);
    return request.http();
  }

  void Restart() {
    fs::remove(root_ / "port");  // the killed host's port file would be read as the new one
    StartServer();
  }

  // Runs kClients clients, client c posting its i-th post for unit
  // unitOf(c, i), until the host is killed after each of the kill points;
  // after each restart checks the files and every answered sample.
  template <typename UnitOf>
  void RunKills(UnitOf unitOf) {
    std::array<std::mutex, kClients> unitLocks;  // one post of a unit at a time
    std::array<int, kClients> last{};            // newest data number posted, per unit
    std::set<std::tuple<int, int>> answered;     // (unit, data number)
    int refused = 0;
    for (int kill_ms : {200, 700, 1500}) {
      SCOPED_TRACE("killed after " + std::to_string(kill_ms) + " ms");
      std::mutex mu;
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          try {
            httplodes_test::HttpClient connection(server_->port());
            for (int i = 0; i < 5000; ++i) {
              const int unit = unitOf(c, i);
              std::lock_guard<std::mutex> turn(unitLocks[static_cast<size_t>(unit)]);
              const int n = ++last[static_cast<size_t>(unit)];
              const HttpResponse reply = connection.Exchange(Post(unit, n));
              std::lock_guard<std::mutex> lock(mu);
              if (reply.status == 200) {
                for (int k = std::max(1, n - kWindow + 1); k <= n; ++k) answered.emplace(unit, k);
              } else {
                ++refused;
                ADD_FAILURE() << reply.status << " " << reply.body;
              }
            }
          } catch (const std::exception&) {
            // The host is gone: the last post was not answered.
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
      server_->Kill();
      for (std::thread& client : clients) client.join();

      Restart();
      const int probe = unitOf(0, 0);
      const int n = ++last[static_cast<size_t>(probe)];
      const HttpResponse after = client_->Exchange(Post(probe, n));
      EXPECT_EQ(after.status, 200) << after.body << server_->Stderr();
      if (after.status == 200) {
        for (int k = std::max(1, n - kWindow + 1); k <= n; ++k) answered.emplace(probe, k);
      }
      EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
      EXPECT_EQ(server_->Stderr().find("log store not loaded"), std::string::npos)
          << server_->Stderr();
      Check(answered);
      Restart();
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(answered.size(), 100u);
    std::printf("answered samples checked after the kills: %zu\n", answered.size());
  }

  void Check(const std::set<std::tuple<int, int>>& answered) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Dump("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Dump("SELECT count(*) FROM (SELECT device_id, data_id FROM t_current "
                   "GROUP BY device_id, data_id HAVING count(*) > 1)"),
              "0\n");
    sqlite3_stmt* find = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM t_current c JOIN t_device d "
                                 "ON d.id = c.device_id WHERE d.serial = ? AND c.data_id = ? "
                                 "AND c.first_data_time = ?",
                                 -1, &find, nullptr),
              SQLITE_OK);
    size_t missing = 0;
    for (const auto& [unit, n] : answered) {
      sqlite3_reset(find);
      const std::string serial = Serial(RemoteSerial(unit));
      sqlite3_bind_text(find, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(find, 2, n);
      sqlite3_bind_int64(find, 3, kT0 + static_cast<int64_t>(n) * 600);
      if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int(find, 0) != 1) {
        if (++missing <= 5) ADD_FAILURE() << "unit " << unit << " sample " << n;
      }
    }
    sqlite3_finalize(find);
    sqlite3_close(db);
    EXPECT_EQ(missing, 0u);

    sqlite3* log = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "log" / "LdxLogCurrent.db3").c_str(), &log), SQLITE_OK);
    EXPECT_EQ(testing_support::DumpLines(log, "PRAGMA integrity_check"), "ok\n");
    sqlite3_close(log);
  }
};

TEST_F(CrashDevicesTest, BaseUnitsOfTheirOwnLoseNoAnsweredSample) {
  StartServer();
  for (int unit = 0; unit < kClients; ++unit) Register(unit);
  RunKills([](int client, int) { return client; });
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(CrashDevicesTest, ClientsSharingBaseUnitsLoseNoAnsweredSample) {
  StartServer();
  for (int unit = 0; unit < kClients; ++unit) Register(unit);
  RunKills([](int client, int i) { return (client + i) % kClients; });
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
