// The backup schedule with the real server host and log monitor under the
// supervisor, on clocks the test moves.
#include "HttpLodesMng/core/backup_scheduler.h"
#include "HttpLodesMng/core/discovery.h"
#include "HttpLodesMng/core/manager_services.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "HttpLodesMng/core/initialisation.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/server_settings.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/version8_database.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

class QuietEvents : public ManagerEvents {
 public:
  void ShowMessage(int, const std::string&) override {}
  void Activated() override {}
};

class BackupSchedulerTest : public ::testing::Test {
 protected:
  BackupSchedulerTest() {
    testing_support::CreateVersion8Database(ldx::DatabasePath(DataFolder()));
    LayOutDataFolder(DataFolder(), getenv("LODESTAR_BIN_DIR"));
    BackupSettingsRecord record;
    record.enabled = 1;
    record.folder = backup_folder();
    record.generations = 5;
    record.weekdays = 0x7F;
    record.timeout = 300;
    EXPECT_EQ(SaveBackupSettings(DataFolder() + "/" + kBackupSettingsFile, record), 0);

    supervisor_ = std::make_unique<Supervisor>(getenv("LODESTAR_BIN_DIR"), &settings_, &texts_,
                                               &events_);
    supervisor_->OpenSlot();
    supervisor_->address_field = "127.0.0.1";
    supervisor_->port_field = std::to_string(testing_support::FreeLoopbackPort());
    Clocks clocks{[this] { return now_.load(); },
                  [this] { return Clocks::System().ticks() + tick_offset_.load(); }};
    services_ = std::make_unique<BackupScheduler>(
        DataFolder(), supervisor_.get(), &texts_, [this](bool paused) { mail_paused_ = paused; },
        std::move(clocks));
  }

  std::string backup_folder() const { return home_.path().string() + "/backup"; }

  // Polls until `done` or `limit_ms` have passed; the limits are generous,
  // for a loaded machine.
  bool Until(const std::function<bool()>& done, int limit_ms = 120000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < limit) {
      supervisor_->Poll();
      services_->Poll();
      supervisor_->ReadProcToMng();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool LogShows(const std::string& text) {
    return Until([&] {
      return ldx::ReadWholeFile(DataFolder() + "/Log/Logwarden.log", nullptr)
                 .value_or("")
                 .find(text) != std::string::npos;
    }, 60000);
  }

  pid_t StartHost() {
    supervisor_->StartServices();
    EXPECT_TRUE(supervisor_->state(Supervisor::kServer).supervised);
    return supervisor_->child_pid(Supervisor::kServer);
  }

  // Makes the backup due and lets the watchdog timer see it.
  void MakeDue() {
    ASSERT_NE(services_->next_backup(), 0);
    now_ = services_->next_backup() + 1;
    const int64_t stepped = time(nullptr);
    supervisor_->WatchdogStep();  // the supervisor's own step first, as the timer does
    // The clock jumped past the log monitor's last report, so the step starts
    // it again; the backup's records are lost unless it reads them: wait for
    // its first report.
    ASSERT_TRUE(Until([&] {
      const auto& monitor = supervisor_->state(Supervisor::kLogMonitor);
      return !monitor.supervised || monitor.record_time > stepped;
    }));
    services_->CheckDue();
    ASSERT_TRUE(services_->running());
    EXPECT_TRUE(mail_paused_);
  }

  std::vector<std::string> Copies() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backup_folder(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  testing_support::TempHome home_;
  ManagerTexts texts_;
  QuietEvents events_;
  ServerSettings settings_{DataFolder(), &texts_, &events_};
  std::atomic<int64_t> now_{time(nullptr)};
  std::atomic<uint64_t> tick_offset_{0};
  std::unique_ptr<Supervisor> supervisor_;
  bool mail_paused_ = false;
  std::unique_ptr<BackupScheduler> services_;
};

TEST_F(BackupSchedulerTest, DueBackupStopsTheHostCopiesAndRestartsIt) {
  const pid_t before = StartHost();
  ASSERT_GT(before, 0);
  // The copy's lines are lost while the log monitor has no slot yet.
  ASSERT_TRUE(Until([&] { return supervisor_->state(Supervisor::kLogMonitor).record_time != 0; }));
  const int64_t due = services_->next_backup();
  MakeDue();
  // The backup starts the host again itself: nobody else may meanwhile.
  EXPECT_FALSE(supervisor_->controls().start);
  EXPECT_FALSE(supervisor_->controls().stop);
  EXPECT_FALSE(supervisor_->controls().restarting_settings);
  ASSERT_TRUE(Until([&] { return !supervisor_->state(Supervisor::kServer).stopping; }));
  supervisor_->OnStart();
  EXPECT_EQ(supervisor_->child_pid(Supervisor::kServer), -1);
  ASSERT_TRUE(Until([&] { return !services_->running(); }));
  EXPECT_TRUE(supervisor_->controls().restarting_settings);
  EXPECT_FALSE(mail_paused_);
  EXPECT_GT(services_->next_backup(), due);  // moved on to the following day
  EXPECT_TRUE(supervisor_->state(Supervisor::kServer).supervised);
  const pid_t after = supervisor_->child_pid(Supervisor::kServer);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);  // stopped for the copy, started again
  EXPECT_TRUE(LogShows("データベースファイルのバックアップ開始。"));
  EXPECT_TRUE(LogShows("バックアップが完了しました(0m"));

  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  ldx::Database::Handle copy(
      platform::Utf8ToUtf16(backup_folder() + "/" + copies[0] + "/Lodestar.db3").c_str());
  ldx::Database::Handle source(platform::Utf8ToUtf16(ldx::DatabasePath(DataFolder())).c_str());
  const char* tables = "SELECT name FROM sqlite_master ORDER BY name";
  EXPECT_EQ(testing_support::DumpRows(copy.get(), tables),
            testing_support::DumpRows(source.get(), tables));
  EXPECT_EQ(testing_support::DumpRows(copy.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(BackupSchedulerTest, CopyOverItsTimeoutIsCancelledAndTheHostRestarted) {
  const pid_t before = StartHost();
  // A connection that keeps the database locked: the copy never gets a page.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(ldx::DatabasePath(DataFolder()).c_str(), &locker), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> close_locker(locker, sqlite3_close);
  sqlite3_busy_timeout(locker, 20000);  // the starting host may read it a moment
  ASSERT_EQ(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const int64_t due = services_->next_backup();
  MakeDue();
  ASSERT_TRUE(Until([&] { return !supervisor_->state(Supervisor::kServer).supervised; }));
  // The copy has started (the due time moves on as it starts) and waits for the lock.
  ASSERT_TRUE(Until([&] { return services_->next_backup() != due; }));
  EXPECT_TRUE(services_->running());
  EXPECT_EQ(services_->Label(), "バックアップ中(0%)");

  tick_offset_ += 301 * 1000;
  ASSERT_TRUE(Until([&] { return !services_->running(); }));
  close_locker.reset();
  EXPECT_TRUE(supervisor_->state(Supervisor::kServer).supervised);
  EXPECT_NE(supervisor_->child_pid(Supervisor::kServer), before);
  EXPECT_TRUE(LogShows("バックアップに失敗しました。"));
  EXPECT_TRUE(LogShows("バックアップ タイムアウト"));
  EXPECT_TRUE(Copies().empty());  // no partial copy, no stamp folder
}

TEST_F(BackupSchedulerTest, BackupWithTheHostStoppedLeavesItStopped) {
  MakeDue();
  ASSERT_TRUE(Until([&] { return !services_->running(); }));
  EXPECT_FALSE(supervisor_->state(Supervisor::kServer).supervised);
  EXPECT_EQ(supervisor_->child_pid(Supervisor::kServer), -1);
  EXPECT_EQ(Copies().size(), 1u);
}

// The same through the manager's services on the supervisor's own watchdog
// timer.
TEST_F(BackupSchedulerTest, WatchdogTimerOfTheSupervisorRunsTheDueBackup) {
  std::atomic<int64_t> services_now{time(nullptr)};
  Clocks clocks{[&] { return services_now.load(); },
                [this] { return Clocks::System().ticks() + tick_offset_.load(); }};
  auto services = std::make_unique<ManagerServices>(
      ManagerServices::Options{DataFolder(), getenv("LODESTAR_BIN_DIR"), testing_support::FreeLoopbackPort(true),
                               testing_support::FreeLoopbackPort(true)},
      supervisor_.get(), &settings_, &texts_, std::move(clocks));
  ManagerServices* attached = services.get();
  supervisor_->AttachServices(std::move(services));
  const pid_t before = StartHost();
  services_now = attached->backup().next_backup() + 1;
  tick_offset_ += 31000;  // the watchdog timer is due
  ASSERT_TRUE(Until([&] { return Copies().size() == 1 && !attached->backup().running(); }));
  EXPECT_TRUE(supervisor_->state(Supervisor::kServer).supervised);
  EXPECT_NE(supervisor_->child_pid(Supervisor::kServer), before);
  EXPECT_TRUE(LogShows("バックアップが完了しました("));
}

// The discovery answer's debug dump, through the real log monitor into its
// file (it shares this fixture's supervised programs).
TEST_F(BackupSchedulerTest, DiscoveryDebugDumpReachesTheMonitorLogFile) {
  StartHost();
  // Lines sent before the log monitor reads its slot would be lost.
  ASSERT_TRUE(Until([&] { return supervisor_->state(Supervisor::kLogMonitor).record_time != 0; }));
  ASSERT_TRUE(SetRegistryDword(kServerProgram, "debug", 1));
  const int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(client, reinterpret_cast<sockaddr*>(&address), &size);
  const uint16_t reply_port = ntohs(address.sin_port);

  DiscoveryResponder::Options options;
  options.address = "127.0.0.1";
  options.receive_port = testing_support::FreeLoopbackPort(true);
  options.reply_port = reply_port;
  options.program_folder = getenv("LODESTAR_BIN_DIR");
  options.http_port = [] { return 80; };
  options.debug = [] { return GetRegistryDword(kServerProgram, "debug", 0) != 0; };
  DiscoveryResponder responder(options, texts_);  // logs through WriteMonitorLog
  ASSERT_TRUE(responder.Start());
  uint8_t request[64] = {0x8b, 0x0d, 0, 0, 1};
  address.sin_port = htons(options.receive_port);
  ASSERT_EQ(sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
            64);
  uint8_t reply[128];
  EXPECT_EQ(recv(client, reply, sizeof reply, 0), 64);
  close(client);
  EXPECT_TRUE(LogShows("8b 0d 00 00 01 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_TRUE(LogShows("To 127.0.0.1(" + std::to_string(reply_port) + ") size=64"));
  EXPECT_TRUE(LogShows("8b 0d 00 00 02 00 00 00 00 00 00 00 7f 00 00 01"));
}

TEST_F(BackupSchedulerTest, TheLabelShowsTheNextBackupByTheClockUnderDaylightSaving) {
  const std::string old_tz = getenv("TZ") != nullptr ? getenv("TZ") : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  BackupSettingsRecord record;
  ASSERT_EQ(LoadBackupSettings(DataFolder() + "/" + kBackupSettingsFile, record), 0);
  record.start = 2 * 3600;  // 02:00 standard time, 03:00 by the summer clock
  ASSERT_EQ(SaveBackupSettings(DataFolder() + "/" + kBackupSettingsFile, record), 0);
  now_ = 1719792000;  // 2024-07-01 00:00 UTC, 02:00 summer time
  services_->ReloadSettings();
  const std::string label = services_->Label();
  if (old_tz.empty()) unsetenv("TZ");
  else setenv("TZ", old_tz.c_str(), 1);
  tzset();
  EXPECT_EQ(label, "次回バックアップ時刻 2024/07/01 03:00'00");
}

}  // namespace
}  // namespace lodesmng
