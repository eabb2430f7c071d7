// The real host with the real base-unit plug-in killed with SIGKILL while
// base units post monitoring and recorded data, then started again on the
// same files: it starts without help, the database passes its integrity
// check, every sample or record of a post answered with 200 is stored
// exactly once, and no post is refused because the database was busy.
// The load runs twice: four clients
// each posting for a base unit of its own, and four clients taking turns on
// the same four base units, so that every unit is written from every client.
//
// A base unit posts one document after the other, never two at once: the
// clients keep that order per unit (a lock each). Each monitoring post
// carries its newest few samples again, which shows that a sample already
// stored is not stored twice, also after a post whose answer the kill
// swallowed.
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
using kestrel_testing::QszDocument;
using kestrel_testing::RecordedPost;
using kestrel_testing::Records;
using kestrel_testing::RecordingSpec;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::PipitA;
using settings_testing::SerialOf;

constexpr uint32_t kT0 = 1765000000;
constexpr int kClients = 4;
constexpr int kWindow = 4;  // samples a post carries
constexpr uint32_t kRecInterval = 60;

enum Kind { kMonitoring, kRecorded, kKinds };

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
    auto remote = PipitA(RemoteSerial(unit), "door" + std::to_string(unit));
    remote.edit = [](settings_testing::Bytes& b) { b[12] = 13; };  // records temperatures
    spec.groups = {{"G1", {remote}}};
    KestrelRequest request = SettingsPost(spec, 3, 5);
    request.serial = BaseSerial(unit);
    const HttpResponse reply = Send(request);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Monitoring posts resend the samples before their newest; recorded-data
  // posts carry new records only.
  static int Step(Kind kind) { return kind == kRecorded ? kWindow : 1; }

  // The post of `kind` of unit `unit` whose newest sample has data number `n`.
  static std::string Post(Kind kind, int unit, int n) {
    const int count = std::min(n, kWindow);
    if (kind == kRecorded) {
      QszDocument document;
      document.channels = {Records(kT0 + static_cast<uint32_t>(n - count + 1) * kRecInterval,
                                   static_cast<uint32_t>(n), static_cast<uint32_t>(count),
                                   kRecInterval)};
      document.channels[0].serial = RemoteSerial(unit);
      document.channels[0].name = "door" + std::to_string(unit);
      KestrelRequest request = RecordedPost(
          kestrel_testing::Replace(document.xml(), Serial(BaseSerial(0)), Serial(BaseSerial(unit))),
          3, 5);
      request.serial = BaseSerial(unit);
      return request.http();
    }
    MoniRemote remote;
    remote.serial = RemoteSerial(unit);
    remote.channels = {Recorded(kT0 + static_cast<uint32_t>(n) * 600, n, count)};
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
    std::array<std::array<int, kKinds>, kClients> last{};  // newest data number posted
    std::set<std::tuple<int, int, int>> answered;          // (kind, unit, data number)
    int refused = 0;
    int acknowledged = 0;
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
              const Kind kind = i % 2 == 0 ? kMonitoring : kRecorded;
              const int n = last[static_cast<size_t>(unit)][kind] += Step(kind);
              const HttpResponse reply = connection.Exchange(Post(kind, unit, n));
              std::lock_guard<std::mutex> lock(mu);
              if (reply.status == 200) {
                ++acknowledged;
                for (int k = std::max(1, n - kWindow + 1); k <= n; ++k) {
                  answered.emplace(kind, unit, k);
                }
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
      for (Kind kind : {kMonitoring, kRecorded}) {
        const int n = last[static_cast<size_t>(probe)][kind] += Step(kind);
        const HttpResponse after = client_->Exchange(Post(kind, probe, n));
        EXPECT_EQ(after.status, 200) << after.body << server_->Stderr();
        if (after.status == 200) {
          for (int k = std::max(1, n - kWindow + 1); k <= n; ++k) answered.emplace(kind, probe, k);
        }
      }
      EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
      EXPECT_EQ(server_->Stderr().find("log store not loaded"), std::string::npos)
          << server_->Stderr();
      Check(answered);
      Restart();
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(answered.size(), 100u);
    std::printf("answered posts: %d; their samples and records checked: %zu\n", acknowledged,
                answered.size());
  }

  void Check(const std::set<std::tuple<int, int, int>>& answered) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Dump("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Dump("SELECT count(*) FROM (SELECT device_id, data_id FROM t_current "
                   "GROUP BY device_id, data_id HAVING count(*) > 1)"),
              "0\n");
    // A monitoring sample is a row; a record lies inside a block of records
    // numbered up to last_data_id, kRecInterval seconds apart.
    const char* const sql[kKinds] = {
        "SELECT count(*) FROM t_current c JOIN t_device d ON d.id = c.device_id "
        "WHERE d.serial = ?1 AND c.data_id = ?2 AND c.first_data_time = ?3",
        "SELECT count(*) FROM t_recdata r JOIN t_recdata_index i ON i.id = r.index_id "
        "JOIN t_device d ON d.id = i.device_id WHERE d.serial = ?1 AND r.ch = 1 "
        "AND ?2 BETWEEN r.last_data_id - r.count + 1 AND r.last_data_id "
        "AND r.last_data_time - (r.last_data_id - ?2) * 60 = ?3"};
    const int64_t spacing[kKinds] = {600, kRecInterval};
    size_t missing = 0;
    for (int kind : {kMonitoring, kRecorded}) {
      sqlite3_stmt* find = nullptr;
      if (sqlite3_prepare_v2(db, sql[kind], -1, &find, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        break;
      }
      for (const auto& [k, unit, n] : answered) {
        if (k != kind) continue;
        sqlite3_reset(find);
        const std::string serial = Serial(RemoteSerial(unit));
        sqlite3_bind_text(find, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(find, 2, n);
        sqlite3_bind_int64(find, 3, kT0 + static_cast<int64_t>(n) * spacing[kind]);
        if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int(find, 0) != 1) {
          if (++missing <= 5) ADD_FAILURE() << "kind " << kind << " unit " << unit << " " << n;
        }
      }
      sqlite3_finalize(find);
    }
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
