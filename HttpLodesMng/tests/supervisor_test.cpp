// The supervision with the real server host and log monitor as children, on
// a clock the test moves.
#include "HttpLodesMng/core/supervisor.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpLodesMng/core/initialisation.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_services.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "platform/datagram.h"
#include "platform/lock_file.h"
#include "platform/runtime_dir.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

// Folder of the built programs, taken from LODESTAR_BIN_DIR.
std::string BinDir() { return getenv("LODESTAR_BIN_DIR"); }

// Signal 0 only checks that the process exists. The pid > 0 guard matters because kill with 0 or
// -1 would address process groups rather than one process.
bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Records message ids and explained lines; on_change lets a test watch each state change as it
// happens.
class QuietEvents : public ManagerEvents {
 public:
  void ShowMessage(int id, const std::string&) override { messages.push_back(id); }
  void Activated() override {}
  void StateChanged() override {
    if (on_change) on_change();
  }
  void Explain(const std::string& line) override { explained.push_back(line); }
  std::vector<int> messages;
  std::vector<std::string> explained;
  std::function<void()> on_change;
};

class SupervisorTest : public ::testing::Test {
 protected:
  // Each test gets a version 8 database and a laid-out data folder before any supervisor starts
  // programs against them.
  SupervisorTest() {
    testing_support::CreateVersion8Database(ldx::DatabasePath(DataFolder()));
    LayOutDataFolder(DataFolder(), BinDir());
  }

  // A supervisor on the test's clocks; programs from `program_folder`.
  std::unique_ptr<Supervisor> Make(const std::string& program_folder) {
    // Wall time comes from now_ alone, while ticks follow the real tick clock plus tick_offset_.
    // Tests can therefore jump the time of day freely and push timers forward without waiting.
    Clocks clocks{[this] { return now_.load(); },
                  [this] { return Clocks::System().ticks() + tick_offset_.load(); }};
    auto supervisor = std::make_unique<Supervisor>(program_folder, &settings_, &texts_, &events_,
                                                   std::move(clocks));
    supervisor->OpenSlot();
    supervisor->address_field = "127.0.0.1";
    // Each supervisor gets an unused loopback port, so a host it starts can listen there.
    supervisor->port_field = std::to_string(testing_support::FreeLoopbackPort());
    return supervisor;
  }

  // A program folder whose host is the shell script `script` beside the
  // real log monitor.
  std::string FakeHostFolder(const std::string& script) {
    const fs::path folder = home_.path() / "program";
    fs::create_directories(folder);
    { std::ofstream(folder / "HttpLodes") << "#!/bin/sh\n" << script << "\n"; }
    fs::permissions(folder / "HttpLodes", fs::perms::owner_all);
    // The real log monitor is linked in, so only the host is fake.
    fs::create_symlink(BinDir() + "/Logwarden", folder / "Logwarden");
    return folder.string();
  }

  // Polls (and reads the slot) until `done` holds, at most 30 s.
  bool Until(Supervisor& supervisor, const std::function<bool()>& done) {
    // 3000 rounds of 10 ms give the 30 s. Each round polls, then drains the slot so that status
    // records arrive.
    for (int i = 0; i < 3000; ++i) {
      supervisor.Poll();
      supervisor.ReadProcToMng();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for fresh status records of both programs, on the test's clock.
  void FreshRecords(Supervisor& supervisor) {
    // The records come from the child programs, which do not use the test's clock, so now_ is
    // reset to real time first. since allows one second back, so a record written just before
    // still counts.
    now_ = time(nullptr);
    const int64_t since = now_ - 1;
    ASSERT_TRUE(Until(supervisor, [&] {
      return supervisor.state(Supervisor::kServer).record_time >= since &&
             supervisor.state(Supervisor::kLogMonitor).record_time >= since;
    }));
  }

  std::string MonitorLog() const {
    return ldx::ReadWholeFile(DataFolder() + "/Log/Logwarden.log", nullptr).value_or("");
  }
  // The messages of the monitor log one after the other, so that a line sent
  // in several records reads whole.
  std::string LogMessages() const {
    std::string messages;
    std::istringstream lines(MonitorLog());
    for (std::string line; std::getline(lines, line);) {
      // If a line has no tab, rfind returns npos and npos + 1 wraps to 0, so the whole line is
      // kept.
      messages += line.substr(line.rfind('\t') + 1) + ' ';
    }
    return messages;
  }
  bool LogShows(Supervisor& supervisor, const std::string& text) const {
    // 500 rounds of 10 ms, about 5 s.
    for (int i = 0; i < 500; ++i) {
      supervisor.Poll();  // sends the lines that waited for the log monitor
      if (LogMessages().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing_support::TempHome home_;
  ManagerTexts texts_;
  QuietEvents events_;
  ServerSettings settings_{DataFolder(), &texts_, &events_};
  // Starts at real time; tests move it forward to age records and to reach retry times.
  std::atomic<int64_t> now_{time(nullptr)};
  std::atomic<uint64_t> tick_offset_{0};
};

TEST_F(SupervisorTest, ASilentHostIsRestartedAfterTheGraceTheLogMonitorAtOnce) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  const int64_t started = now_;
  supervisor->StartServices();
  ASSERT_TRUE(supervisor->state(Supervisor::kServer).supervised) << events_.messages.size();
  EXPECT_FALSE(supervisor->controls().start);
  EXPECT_TRUE(supervisor->controls().stop);
  // Starting swaps the controls and arms the watchdog timer.
  EXPECT_TRUE(supervisor->timer_armed(kTimerWatchdog));
  FreshRecords(*supervisor);
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->state(Supervisor::kServer).status, kStatusRunning);
  EXPECT_EQ(supervisor->state(Supervisor::kLogMonitor).status, kStatusRunning);

  const pid_t host = supervisor->child_pid(Supervisor::kServer);
  const pid_t monitor = supervisor->child_pid(Supervisor::kLogMonitor);
  // SIGSTOP keeps both children alive but silent, so their records only age.
  kill(host, SIGSTOP);
  kill(monitor, SIGSTOP);
  // Records exactly 60 s old still count; then inside the host's grace only
  // the log monitor is restarted.
  now_ = std::min(supervisor->state(Supervisor::kServer).record_time,
                  supervisor->state(Supervisor::kLogMonitor).record_time) +
         60;
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->child_pid(Supervisor::kLogMonitor), monitor);
  // Both records are now at least 61 s old. The assert below keeps the time within 120 s of the
  // start, inside the host's grace, so only the log monitor is replaced.
  now_ = std::max(supervisor->state(Supervisor::kServer).record_time,
                  supervisor->state(Supervisor::kLogMonitor).record_time) +
         61;
  ASSERT_LE(now_, started + 120);
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->child_pid(Supervisor::kServer), host);
  EXPECT_NE(supervisor->child_pid(Supervisor::kLogMonitor), monitor);
  EXPECT_FALSE(Alive(monitor));
  EXPECT_TRUE(LogShows(*supervisor, texts_.Text(2115)));  // waited for the new monitor

  // After a clock change the watchdog pauses, then the host is restarted.
  now_ = started + 121;
  supervisor->ClockChanged();
  EXPECT_TRUE(LogShows(*supervisor, texts_.Text(2149)));
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->child_pid(Supervisor::kServer), host);
  // This is 61 s after the clock change. The first tick ends the pause, and the second finds the
  // host still silent and restarts it; a restart for silence leaves retry_count at 0.
  now_ = started + 182;
  supervisor->WatchdogStep();  // the pause ends with this tick
  supervisor->WatchdogStep();
  EXPECT_NE(supervisor->child_pid(Supervisor::kServer), host);
  EXPECT_FALSE(Alive(host));
  EXPECT_TRUE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_EQ(supervisor->state(Supervisor::kServer).status, kStatusRestarting);
  EXPECT_EQ(supervisor->state(Supervisor::kServer).retry_count, 0);
}

TEST_F(SupervisorTest, AKilledHostIsShownStoppedAndStartedAgainAtOnce) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  std::vector<int> shown;
  // Records each distinct status in order and skips repeats, so the list shows the transitions.
  events_.on_change = [&] {
    const int status = supervisor->state(Supervisor::kServer).status;
    if (shown.empty() || shown.back() != status) shown.push_back(status);
  };
  supervisor->StartServices();
  FreshRecords(*supervisor);
  supervisor->WatchdogStep();
  ASSERT_EQ(supervisor->state(Supervisor::kServer).status, kStatusRunning);

  // Well inside the manager's first 120 s, and without a watchdog tick.
  const pid_t host = supervisor->child_pid(Supervisor::kServer);
  shown.clear();
  // Poll alone notices the killed host's exit; it is shown as abnormal and then restarting.
  kill(host, SIGKILL);
  ASSERT_TRUE(Until(*supervisor, [&] {
    const pid_t now = supervisor->child_pid(Supervisor::kServer);
    return now > 0 && now != host;
  }));
  EXPECT_EQ(shown, (std::vector<int>{kStatusAbnormal, kStatusRestarting}));
  EXPECT_TRUE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_TRUE(LogShows(*supervisor, texts_.Text(2114)));
  FreshRecords(*supervisor);
  // The new host reports, and the watchdog marks it as running again.
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->state(Supervisor::kServer).status, kStatusRunning);
  events_.on_change = nullptr;
  supervisor.reset();

  // A host that ends before it ever reported is a failed start: tried again
  // only 600 s later, by the watchdog.
  const std::string folder = FakeHostFolder("exit 3");
  std::unique_ptr<Supervisor> failing = Make(folder);
  failing->StartServices();
  // A script that exits at once never reports. retry_count becomes 1, the status becomes abnormal,
  // there is no pid, and next_retry is the current test time plus 600.
  ASSERT_TRUE(Until(*failing, [&] { return failing->state(Supervisor::kServer).retry_count == 1; }));
  EXPECT_EQ(failing->state(Supervisor::kServer).status, kStatusAbnormal);
  EXPECT_EQ(failing->state(Supervisor::kServer).next_retry, now_ + 600);
  EXPECT_EQ(failing->child_pid(Supervisor::kServer), -1);
  // At the same time the watchdog leaves the host alone. 601 s later it starts the host again, and
  // the second quick exit makes retry_count 2.
  failing->WatchdogStep();
  EXPECT_EQ(failing->child_pid(Supervisor::kServer), -1);
  now_ += 601;
  failing->WatchdogStep();
  EXPECT_EQ(failing->state(Supervisor::kServer).status, kStatusRestarting);
  ASSERT_TRUE(Until(*failing, [&] { return failing->state(Supervisor::kServer).retry_count == 2; }));
}

TEST_F(SupervisorTest, DiscoveryAnswersTheAddressAndPortOfTheLastStart) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  const auto receive_port = testing_support::FreeLoopbackPort(true);
  // The client binds to loopback with port 0, so the kernel picks a port; getsockname reads it
  // back, and it goes in as the options' fourth value.
  const int client = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t length = sizeof any;
  getsockname(client, reinterpret_cast<sockaddr*>(&any), &length);
  ManagerServices::Options options{DataFolder(), BinDir(), receive_port, ntohs(any.sin_port)};
  supervisor->AttachServices(
      std::make_unique<ManagerServices>(options, supervisor.get(), &settings_, &texts_));
  // The HTTP port of a reply to one request; 0 without a reply.
  const auto ask = [&] {
    uint8_t request[64] = {0x8b, 0x0d, 0, 0, 1};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(receive_port);
    sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t reply[64] = {};
    timeval wait{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (recv(client, reply, sizeof reply, 0) != 64) return 0;
    return reply[20] | reply[21] << 8;
  };

  const int first = std::stoi(supervisor->port_field);
  supervisor->OnStart();
  // Moving the ticks 5000 ms ahead lets the discovery timer fire on a coming poll; the wait ends
  // once the timer is no longer armed.
  tick_offset_ += 5000;  // the discovery timer's 5 s
  ASSERT_TRUE(Until(*supervisor, [&] { return !supervisor->timer_armed(kTimerDiscovery); }));
  EXPECT_EQ(ask(), first);

  supervisor->OnStop();
  ASSERT_TRUE(Until(*supervisor, [&] { return !supervisor->state(Supervisor::kServer).stopping; }));
  const int second = testing_support::FreeLoopbackPort();
  supervisor->port_field = std::to_string(second);
  // While stopped, the answer stays the port of the last start, not the changed field.
  EXPECT_EQ(ask(), first);  // stopped: still what the host last listened on
  supervisor->OnStart();
  ASSERT_TRUE(supervisor->state(Supervisor::kServer).supervised);
  int answered = 0;
  // The answer switches to the new port only once discovery catches up after the restart, hence
  // the polling.
  ASSERT_TRUE(Until(*supervisor, [&] { return (answered = ask()) == second; }));
  close(client);
}

TEST_F(SupervisorTest, DiscoveryListensWhereTheLastStartedHostIsReached) {
  // A host that only runs: what it would listen on does not matter here.
  const std::string folder = FakeHostFolder("exec sleep 1000");
  std::unique_ptr<Supervisor> supervisor = Make(folder);
  auto services = std::make_unique<ManagerServices>(
      ManagerServices::Options{DataFolder(), BinDir(), testing_support::FreeLoopbackPort(true),
                               testing_support::FreeLoopbackPort(true)},
      supervisor.get(), &settings_, &texts_);
  const ManagerServices* attached = services.get();
  supervisor->AttachServices(std::move(services));
  // Returns an empty string while discovery does not exist yet.
  const auto bound = [&] {
    return attached->discovery() ? attached->discovery()->BoundAddress() : std::string();
  };

  const struct {
    const char* server;
    const char* bound;
  } starts[] = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"127.0.0.1", "127.0.0.1"}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.server);
    supervisor->address_field = start.server;
    supervisor->OnStart();
    ASSERT_TRUE(supervisor->state(Supervisor::kServer).supervised);
    tick_offset_ += 5000;  // the discovery timer's 5 s, for the first start
    EXPECT_TRUE(Until(*supervisor, [&] { return bound() == start.bound; })) << bound();
    supervisor->OnStop();
    ASSERT_TRUE(
        Until(*supervisor, [&] { return !supervisor->state(Supervisor::kServer).stopping; }));
  }
}

TEST_F(SupervisorTest, AMissingHostFailsSevenTimesSixHundredSecondsApartThenIsAbnormal) {
  // A host that runs until it is killed, then is gone for good.
  const std::string folder = FakeHostFolder("exec sleep 1000");
  std::unique_ptr<Supervisor> supervisor = Make(folder);
  const int64_t started = now_;
  supervisor->StartServices();
  ASSERT_TRUE(supervisor->state(Supervisor::kServer).supervised);
  // The script is removed after the start, so every restart fails to run it.
  fs::remove(folder + "/HttpLodes");

  now_ = started + 120;  // still in the grace after the start
  supervisor->WatchdogStep();
  EXPECT_EQ(supervisor->state(Supervisor::kServer).retry_count, 0);
  now_ = started + 121;
  // Each step past next_retry adds one failure. next_retry is the first failure's time plus 600
  // per failure, so after failure 1 it is started + 721.
  for (int failure = 1; failure <= 7; ++failure) {
    supervisor->WatchdogStep();
    ASSERT_EQ(supervisor->state(Supervisor::kServer).retry_count, failure);
    if (failure == 7) break;
    const int64_t next = supervisor->state(Supervisor::kServer).next_retry;
    EXPECT_EQ(next, started + 121 + 600 * failure);
    now_ = next;  // not later than the next-retry time: left alone
    supervisor->WatchdogStep();
    EXPECT_EQ(supervisor->state(Supervisor::kServer).retry_count, failure);
    now_ = next + 1;
  }
  // After the seventh failure supervision gives up: the status is abnormal and the host is no
  // longer supervised.
  EXPECT_EQ(supervisor->state(Supervisor::kServer).status, kStatusAbnormal);
  EXPECT_FALSE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_TRUE(events_.messages.empty());  // restarts fail silently
}

TEST_F(SupervisorTest, StopKillsAHostThatIgnoresHaltAndSparesOtherProcessesOfItsName) {
  // Another process named HttpLodes that this manager did not start.
  const fs::path other_folder = home_.path() / "other";
  fs::create_directories(other_folder);
  fs::copy_file("/bin/sleep", other_folder / "HttpLodes");
  platform::Process other = platform::Process::Start((other_folder / "HttpLodes").string(), {"60"});

  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  supervisor->StartServices();
  FreshRecords(*supervisor);
  // The host reads its slot: "halt" reaches it (its status may come first).
  ASSERT_TRUE(Until(*supervisor, [] { return fs::exists(platform::RuntimePath(kSlotMngToSrv)); }));
  const pid_t host = supervisor->child_pid(Supervisor::kServer);
  // A stopped host cannot act on "halt", so the supervisor must fall back to killing it.
  kill(host, SIGSTOP);
  supervisor->OnStop();
  EXPECT_TRUE(supervisor->state(Supervisor::kServer).stopping);
  supervisor->Poll();
  EXPECT_TRUE(Alive(host));  // waits for "halt" first
  // 10200 ms passes the 10.1 s (10100 ms) wait named in the message below, so the following polls
  // kill the host.
  tick_offset_ = 10200;      // about 10 s later
  ASSERT_TRUE(Until(*supervisor, [&] { return !supervisor->state(Supervisor::kServer).stopping; }));
  EXPECT_FALSE(Alive(host));
  EXPECT_EQ(supervisor->state(Supervisor::kServer).status, kStatusStopped);
  EXPECT_FALSE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_TRUE(supervisor->controls().start);
  EXPECT_TRUE(supervisor->controls().fields);
  EXPECT_TRUE(LogShows(*supervisor, texts_.Format(2111, std::u16string(u"SRV"))));
  // Said in words on the console (what the host had not written is gone
  // with it) and in the log, in one record that a search finds whole.
  EXPECT_EQ(events_.explained,
            std::vector<std::string>{
                "the server (HttpLodes) did not end within the 10.1 s the manager waits after "
                "\"halt\" and was killed; what it had not written is lost"});
  const std::string logged =
      "the server (HttpLodes) did not end 10.1 s after \"halt\" and was killed";
  EXPECT_TRUE(LogShows(*supervisor, logged));
  // The tab before the sentence and the line end after it prove that the sentence is one whole
  // message in a single log record.
  EXPECT_NE(MonitorLog().find('\t' + logged + '\n'), std::string::npos) << MonitorLog();
  EXPECT_TRUE(supervisor->state(Supervisor::kLogMonitor).supervised);  // keeps running

  // A stop request from the host: stopped, shown as abnormal.
  supervisor->StartServices();
  ASSERT_TRUE(supervisor->state(Supervisor::kServer).supervised);
  const uint8_t stop_request[4] = {105, 0, 0, 0};
  // Posting the host's stop request to the slot ends supervision with the status abnormal.
  ASSERT_TRUE(platform::PostDatagram(kSlotProcToMng, stop_request));
  ASSERT_TRUE(Until(*supervisor, [&] {
    return supervisor->state(Supervisor::kServer).status == kStatusAbnormal;
  }));
  EXPECT_FALSE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_EQ(supervisor->child_pid(Supervisor::kServer), -1);
  // The other process is still running, and Wait(0) confirms it has not ended.
  EXPECT_TRUE(other.running());
  EXPECT_FALSE(other.Wait(0));
}

TEST_F(SupervisorTest, ChangedPluginSettingsLogAndRestartOnlyARunningHost) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  supervisor->StartServices();
  FreshRecords(*supervisor);
  supervisor->OnStop();
  ASSERT_TRUE(Until(*supervisor, [&] { return !supervisor->state(Supervisor::kServer).stopping; }));
  // While the host is stopped, a settings change is only logged and nothing starts.
  supervisor->OnPluginSettingsChanged("mail settings changed while stopped");
  EXPECT_TRUE(LogShows(*supervisor, "mail settings changed while stopped"));
  EXPECT_FALSE(supervisor->state(Supervisor::kServer).supervised);
  EXPECT_EQ(supervisor->child_pid(Supervisor::kServer), -1);

  supervisor->OnStart();
  ASSERT_TRUE(Until(*supervisor, [&] { return supervisor->child_pid(Supervisor::kServer) > 0; }));
  const pid_t host = supervisor->child_pid(Supervisor::kServer);
  // While the host is running, the change restarts it: a new pid appears under supervision and the
  // old process is gone.
  supervisor->OnPluginSettingsChanged("mail settings changed while running");
  ASSERT_TRUE(Until(*supervisor, [&] {
    const pid_t now = supervisor->child_pid(Supervisor::kServer);
    return now > 0 && now != host && supervisor->state(Supervisor::kServer).supervised;
  }));
  EXPECT_FALSE(Alive(host));
  EXPECT_TRUE(LogShows(*supervisor, "mail settings changed while running"));
}

TEST_F(SupervisorTest, SlotMessagesAreTakenOnlyInTheirSizes) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  // Status records one byte longer or one byte shorter than exact are dropped, so record_time
  // stays 0.
  std::vector<uint8_t> status = ldx::EncodeStatusRecord(1234, u"short", ldx::kServerStatusKind);
  std::vector<uint8_t> longer = status;
  longer.push_back(0);
  std::vector<uint8_t> list = ldx::EncodePluginList({"A.so Ver.1", "B.so Ver.2"});
  list.pop_back();  // no terminator: read up to the message's end
  std::vector<uint8_t> last_list = ldx::EncodePluginList({"C.so Ver.3"});
  // The stop message padded to 8 bytes is dropped too, so stopping stays false.
  const uint8_t padded_stop[8] = {105, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& message : {longer, std::vector<uint8_t>(status.begin(), status.end() - 1), list,
                              std::vector<uint8_t>(padded_stop, padded_stop + 8)}) {
    ASSERT_TRUE(platform::PostDatagram(kSlotProcToMng, message));
  }
  EXPECT_EQ(supervisor->ReadProcToMng(), 0);
  EXPECT_EQ(supervisor->state(Supervisor::kServer).record_time, 0);
  // The list without its terminator is still read, with its entries joined by CR LF.
  EXPECT_EQ(supervisor->plugin_list(), "A.so Ver.1\r\nB.so Ver.2");
  EXPECT_FALSE(supervisor->state(Supervisor::kServer).stopping);
  ASSERT_TRUE(platform::PostDatagram(kSlotProcToMng, status));
  // A later exact-size status record and list are both taken, and the new list replaces the
  // earlier one.
  ASSERT_TRUE(platform::PostDatagram(kSlotProcToMng, last_list));
  EXPECT_EQ(supervisor->ReadProcToMng(), 0);
  EXPECT_EQ(supervisor->state(Supervisor::kServer).record_time, 1234);
  EXPECT_EQ(supervisor->state(Supervisor::kServer).record_text, u"short");
  EXPECT_EQ(supervisor->plugin_list(), "C.so Ver.3");
}

TEST_F(SupervisorTest, TheChordShowsDebugStartOnlyWhileStopped) {
  std::unique_ptr<Supervisor> supervisor = Make(BinDir());
  // While stopped, OnKey(true) shows the debug start control and OnKey(false) hides it again.
  supervisor->OnKey(true);
  EXPECT_TRUE(supervisor->controls().debug_visible);
  supervisor->OnKey(false);
  EXPECT_FALSE(supervisor->controls().debug_visible);
  supervisor->StartServices();
  supervisor->OnKey(true);  // running: the chord asks the host for request logging
  EXPECT_FALSE(supervisor->controls().debug_visible);
}

}  // namespace
}  // namespace lodesmng
