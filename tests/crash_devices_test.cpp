// The real host with every plug-in the devices need (the base-unit plug-in,
// the router with the network-logger plug-in, the log store) killed with
// SIGKILL while base units post monitoring and recorded data and network
// loggers upload recorded data, then started again on the same files: it
// starts without help, the database passes its integrity check, every sample
// or record of a post answered with success is stored exactly once, and no
// post is refused because the database was busy. The load runs twice: four
// clients each posting for a base unit and a logger of their own, and four
// clients taking turns on the same four base units and loggers, so that every
// device is written from every client.
//
// A device posts one document after the other, never two at once: the
// clients keep that order per device (a lock each). Each monitoring post
// carries its newest few samples again, and each logger upload the second
// half of the previous one, as a logger does whose answer went missing: a
// sample already stored is not stored twice, also after a post whose answer
// the kill swallowed.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "LdxFinchw/tests/finchw_test_support.h"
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

// Base-unit monitoring and recorded data, network-logger uploads (C3).
enum Kind { kMonitoring, kRecorded, kLogger, kKinds };

uint32_t BaseSerial(int unit) { return SerialOf(44, 0x01 + static_cast<uint32_t>(unit)); }
uint32_t RemoteSerial(int unit) { return SerialOf(64, 0x21 + static_cast<uint32_t>(unit)); }
uint32_t LoggerSerial(int unit) { return 0x50180001 + static_cast<uint32_t>(unit); }

// The device whose samples a post of `kind` carries.
uint32_t SampleSerial(int kind, int unit) {
  return kind == kLogger ? LoggerSerial(unit) : RemoteSerial(unit);
}

class CrashDevicesTest : public KestrelDataTest {
 protected:
  // The router with the network-logger plug-in and the log store run too:
  // uploads are dumped to the log store, saved as files and stored as blocks.
  void SetUp() override {
    KestrelDataTest::SetUp();
    for (const char* module :
         {"Journalix.so", "Switchyard.so", "LdxFinchw.so", "LdxBrowser.so", "LdxComApi.so"}) {
      fs::copy_file(fs::path(BinDir()) / module, plugins_ / module);
    }
    const fs::path log = root_ / "log";
    extraSettings_ = "Journalix-Save=Yes\nJournalix-MaxCount=500\nJournalix-Dir=" + log.string() +
                     "\nJournalix-BackupDir=" + (log / "backup").string() +
                     "\nJournalix-CompressBackup=No\nJournalix-SaveTags=ALL\n"
                     "LdxFinchw-C3SaveDB=Yes\nLdxFinchw-C3SaveQsz=Yes\n"
                     "LdxFinchw-C3QszSeparateSerial=Yes\nLdxFinchw-C3SaveFileName=*n(*s)-*d\n"
                     "LdxFinchw-C3QszDir=" +
                     (root_ / "qsz").string() + "\n";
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

  // Monitoring posts resend the samples before their newest, logger uploads
  // the newer half of the previous upload; base-unit recorded-data posts
  // carry new records only.
  static int Step(Kind kind) {
    switch (kind) {
      case kRecorded:
        return kWindow;
      case kLogger:
        return kWindow / 2;
      default:
        return 1;
    }
  }

  // The post of `kind` of unit `unit` whose newest sample has data number `n`.
  static std::string Post(Kind kind, int unit, int n) {
    const int count = std::min(n, kWindow);
    if (kind == kLogger) {
      finchw_test::C3Doc document;
      document.serial = Serial(LoggerSerial(unit));
      document.name = "Room" + std::to_string(unit);
      document.first = kT0 + static_cast<int64_t>(n - count + 1) * kRecInterval;
      document.interval = kRecInterval;
      document.dataId = n;
      document.ch1.clear();
      document.ch2.clear();
      for (int k = n - count + 1; k <= n; ++k) {
        document.ch1.push_back(static_cast<uint16_t>(k));
        document.ch2.push_back(static_cast<uint16_t>(k + 1000));
      }
      return finchw_test::Request(
          "POST",
          finchw_test::Part(finchw_test::Content(3, LoggerSerial(unit)) + document.Xml()));
    }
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
    // Sample k carries the value 200 + k in every post that carries it.
    remote.channels = {Recorded(kT0 + static_cast<uint32_t>(n) * 600, n, count, 600,
                                static_cast<uint16_t>(200 + n - count + 1))};
    MoniDocument document;
    document.baseSerial = BaseSerial(unit);
    document.groups = {MoniGroup{1, "G1", {remote}}};
    KestrelRequest request = MonitoringPost(document, 3, 5);
    request.serial = BaseSerial(unit);
    return request.http();
  }

  // A logger's upload succeeded only when its answer says so.
  static bool Acknowledged(Kind kind, const HttpResponse& reply) {
    return reply.status == 200 && (kind != kLogger || reply.body == "R=3,0\r\n");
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
    std::array<int, kKinds> acknowledged{};
    // Killed after a number of answered posts, not after a time: a slow
    // machine answers fewer in the same time.
    for (int kill_after : {6, 24, 60}) {
      SCOPED_TRACE("killed after " + std::to_string(kill_after) + " answered posts");
      std::mutex mu;
      std::condition_variable more;
      int round_answered = 0;
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          try {
            httplodes_test::HttpClient connection(server_->port());
            for (int i = 0; i < 5000; ++i) {
              const int unit = unitOf(c, i);
              std::lock_guard<std::mutex> turn(unitLocks[static_cast<size_t>(unit)]);
              const Kind kind = static_cast<Kind>(i % kKinds);
              const int n = last[static_cast<size_t>(unit)][kind] += Step(kind);
              const HttpResponse reply = connection.Exchange(Post(kind, unit, n));
              std::lock_guard<std::mutex> lock(mu);
              if (Acknowledged(kind, reply)) {
                ++acknowledged[kind];
                ++round_answered;
                more.notify_all();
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
      {
        std::unique_lock<std::mutex> lock(mu);
        EXPECT_TRUE(more.wait_for(lock, std::chrono::minutes(2),
                                  [&] { return round_answered >= kill_after; }))
            << round_answered << " posts answered";
      }
      server_->Kill();
      for (std::thread& client : clients) client.join();

      Restart();
      const int probe = unitOf(0, 0);
      for (Kind kind : {kMonitoring, kRecorded, kLogger}) {
        const int n = last[static_cast<size_t>(probe)][kind] += Step(kind);
        const HttpResponse after = client_->Exchange(Post(kind, probe, n));
        EXPECT_TRUE(Acknowledged(kind, after))
            << after.status << " " << after.body << server_->Stderr();
        if (Acknowledged(kind, after)) {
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
    for (int count : acknowledged) EXPECT_GT(count, 10);
    std::printf(
        "answered posts: %d monitoring, %d recorded, %d logger uploads; their samples and "
        "records checked: %zu\n",
        acknowledged[kMonitoring], acknowledged[kRecorded], acknowledged[kLogger],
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
    // of its channel numbered up to last_data_id, kRecInterval seconds apart.
    const char* const kMonitoringSql =
        "SELECT count(*) FROM t_current c JOIN t_device d ON d.id = c.device_id "
        "WHERE d.serial = ?1 AND c.data_id = ?2 AND c.first_data_time = ?3";
    const char* const kRecordSql =
        "SELECT count(*) FROM t_recdata r JOIN t_recdata_index i ON i.id = r.index_id "
        "JOIN t_device d ON d.id = i.device_id WHERE d.serial = ?1 AND r.ch = ?4 "
        "AND ?2 BETWEEN r.last_data_id - r.count + 1 AND r.last_data_id "
        "AND r.last_data_time - (r.last_data_id - ?2) * 60 = ?3";
    const char* const sql[kKinds] = {kMonitoringSql, kRecordSql, kRecordSql};
    const int64_t spacing[kKinds] = {600, kRecInterval, kRecInterval};
    // A logger records two channels, each of its samples is in both.
    const std::vector<int> channels[kKinds] = {{0}, {1}, {1, 2}};
    size_t missing = 0;
    for (int kind : {kMonitoring, kRecorded, kLogger}) {
      sqlite3_stmt* find = nullptr;
      if (sqlite3_prepare_v2(db, sql[kind], -1, &find, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        break;
      }
      for (const auto& [k, unit, n] : answered) {
        if (k != kind) continue;
        for (int ch : channels[kind]) {
          sqlite3_reset(find);
          const std::string serial = Serial(SampleSerial(kind, unit));
          sqlite3_bind_text(find, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(find, 2, n);
          sqlite3_bind_int64(find, 3, kT0 + static_cast<int64_t>(n) * spacing[kind]);
          if (sqlite3_bind_parameter_count(find) >= 4) sqlite3_bind_int(find, 4, ch);
          if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int(find, 0) != 1) {
            if (++missing <= 5) {
              ADD_FAILURE() << "kind " << kind << " unit " << unit << " ch " << ch << " " << n;
            }
          }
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

TEST_F(CrashDevicesTest, DevicesOfTheirOwnLoseNoAnsweredSample) {
  StartServer();
  for (int unit = 0; unit < kClients; ++unit) Register(unit);
  RunKills([](int client, int) { return client; });
  EXPECT_EQ(server_->Terminate(), 0);
}

TEST_F(CrashDevicesTest, ClientsSharingDevicesLoseNoAnsweredSample) {
  StartServer();
  for (int unit = 0; unit < kClients; ++unit) Register(unit);
  RunKills([](int client, int i) { return (client + i) % kClients; });
  EXPECT_EQ(server_->Terminate(), 0);
}

}  // namespace
}  // namespace system_test
