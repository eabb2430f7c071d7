// The manager's start-up as real processes: the real HttpLodesMng and the
// real updater in a temporary home.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "HttpLodesMng/core/discovery.h"
#include "HttpLodesMng/core/startup.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/server_settings_record.h"
#include "platform/lock_file.h"
#include "platform/runtime_dir.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/user_version.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::UserVersion;

constexpr int kStartupMs = 60000;  // the real updater creates a database meanwhile
constexpr char kCaption[] = "[Korvex Lodestar 管理画面]";

std::string BinDir() { return getenv("LODESTAR_BIN_DIR"); }

void WriteExecutable(const fs::path& path, const std::string& content) {
  std::ofstream(path) << content;
  fs::permissions(path, fs::perms::owner_all);
}

// True when an HTTP request to 127.0.0.1:`port` gets an HTTP reply within 20 s.
bool AnswersHttp(uint16_t port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const char request[] = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      (void)!write(fd, request, sizeof request - 1);
      char reply[16] = {};
      const ssize_t got = read(fd, reply, sizeof reply - 1);
      close(fd);
      return got > 0 && std::string(reply).starts_with("HTTP/1.1 ");
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class ManagerProcessTest : public ::testing::Test {
 protected:
  std::string Database() const { return ldx::DatabasePath(ldx::DefaultDataFolder()); }
  std::string Manager() const { return BinDir() + "/HttpLodesMng"; }

  // A program folder of its own holding a copy of the manager (its program
  // folder is where its file lies).
  fs::path OwnProgramFolder() {
    const fs::path folder = home_.path() / "program";
    fs::create_directories(folder);
    fs::copy_file(Manager(), folder / "HttpLodesMng");
    return folder;
  }

  // HttpSrvSettings.dat naming 127.0.0.1 and `port`, and the data folder
  // with its default settings file.
  void WriteRecord(uint16_t port) {
    ldx::HttpSrvSettingsRecord record;
    record.address = "127.0.0.1";
    record.port = port;
    fs::create_directories(ldx::DefaultDataFolder());
    const auto bytes = record.Encode();
    std::ofstream(ldx::HttpSrvSettingsPath(ldx::DefaultDataFolder()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  testing_support::TempHome home_;
};

TEST_F(ManagerProcessTest, FirstStartCreatesTheDatabaseASecondStartOnlyActivatesTheFirst) {
  // The real updater behind a wrapper that counts its runs.
  const fs::path program = OwnProgramFolder();
  const fs::path runs = home_.path() / "updater-runs";
  WriteExecutable(program / "UpdateLdDb", "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec '" +
                                              BinDir() + "/UpdateLdDb'\n");
  ASSERT_FALSE(fs::exists(Database()));

  ChildProcess first((program / "HttpLodesMng").string(), {}, home_.path(), "first");
  ASSERT_TRUE(first.WaitForStderr("the database is current", kStartupMs)) << first.Stderr();
  EXPECT_EQ(UserVersion(Database()), 8);

  ChildProcess second((program / "HttpLodesMng").string(), {}, home_.path(), "second");
  EXPECT_EQ(second.Wait(10000), 0) << second.Stderr();
  EXPECT_TRUE(first.WaitForStderr("activated by a second start", 5000)) << first.Stderr();
  EXPECT_EQ(ldx::ReadWholeFile(runs.string(), nullptr), "run\n");  // the second never ran it
  EXPECT_EQ(first.Terminate(), 0);
}

// A host that runs: the updater refuses, so no second host starts. One
// started with another runtime folder holds only its data folder's lock.
TEST_F(ManagerProcessTest, UpdaterRefusalEndsWithOneAndNoMessage) {
  fs::create_directories(ldx::DefaultDataFolder());
  for (const bool in_data_folder : {false, true}) {
    SCOPED_TRACE(in_data_folder ? "the data folder's lock" : "the runtime folder's lock");
    std::optional<platform::LockFile> host =
        in_data_folder
            ? platform::LockFile::TryAcquireAt(ldx::DataFolderLockPath(ldx::DefaultDataFolder()))
            : platform::LockFile::TryAcquire(platform::kHostLockName);
    ASSERT_TRUE(host);
    ChildProcess manager(Manager(), {}, home_.path(), "manager");
    EXPECT_EQ(manager.Wait(kStartupMs), 1);
    EXPECT_EQ(manager.Stderr().find(kCaption), std::string::npos) << manager.Stderr();
    EXPECT_FALSE(fs::exists(Database()));
  }
}

TEST_F(ManagerProcessTest, WithoutAnUpdaterBesideItMessage2150ReadsMinus10) {
  const fs::path program = OwnProgramFolder();
  ChildProcess manager((program / "HttpLodesMng").string(), {}, home_.path(), "manager");
  EXPECT_EQ(manager.Wait(10000), 1);
  EXPECT_NE(manager.Stderr().find(std::string(kCaption) +
                                  " 2150: データベースの確認に失敗しました(-10)。"),
            std::string::npos)
      << manager.Stderr();
  // Beside it, in English, the program and why.
  EXPECT_NE(
      manager.Stderr().find("HttpLodesMng: cannot start " + (program / "UpdateLdDb").string() +
                            ": No such file or directory\n"),
      std::string::npos)
      << manager.Stderr();
}

// A program it starts that is missing, or there but not runnable: message
// 2000 in the manager's texts, and beside it one English line with the path
// and the reason.
TEST_F(ManagerProcessTest, AProgramItCannotStartIsNamedWithItsPathAndReason) {
  WriteRecord(testing_support::FreeLoopbackPort());
  const struct {
    const char* name;
    const char* host;  // the HttpLodes script; null: none
    bool monitor_runnable;
    const char* program;
    const char* reason;
  } cases[] = {
      {"no host", nullptr, true, "HttpLodes", "No such file or directory"},
      {"a log monitor without the right to run", "exec sleep 600", false, "Logwarden",
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = home_.path() / c.name;
    fs::create_directories(program);
    fs::copy_file(Manager(), program / "HttpLodesMng");
    WriteExecutable(program / "UpdateLdDb", "#!/bin/sh\nexit 0\n");
    // The host's settings the manager lays out and writes before a start.
    fs::create_directories(program / "plugin");
    fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt",
                  program / "plugin" / "PluginSettings.txt");
    if (c.host != nullptr)
      WriteExecutable(program / "HttpLodes", std::string("#!/bin/sh\n") + c.host);
    WriteExecutable(program / "Logwarden", "#!/bin/sh\nexec sleep 600\n");
    if (!c.monitor_runnable) fs::permissions(program / "Logwarden", fs::perms::owner_read);

    ChildProcess manager((program / "HttpLodesMng").string(), {"--headless"}, home_.path(),
                         "manager");
    const std::string line =
        "HttpLodesMng: cannot start " + (program / c.program).string() + ": " + c.reason + "\n";
    EXPECT_TRUE(manager.WaitForStderr(line, kStartupMs)) << manager.Stderr();
    EXPECT_NE(manager.Stderr().find(std::string(kCaption) + " 2000: " + c.program + " 起動エラー"),
              std::string::npos)
        << manager.Stderr();
    EXPECT_EQ(manager.Terminate(30000), 0) << manager.Stderr();
  }
}

// The very first start without a window and without --server: no address
// is saved, so nothing starts, and the manager says what it waits for.
TEST_F(ManagerProcessTest, AFirstHeadlessStartWithoutServerSaysItWaitsForServer) {
  ChildProcess manager(Manager(), {"--headless"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("the database is current", kStartupMs)) << manager.Stderr();
  EXPECT_TRUE(manager.WaitForStderr(
      "HttpLodesMng: no server address is saved yet (a first start), so nothing starts by itself "
      "and the manager waits for --server: end it (Ctrl-C) and start it with --server "
      "ADDRESS:PORT, which is saved for the next starts\n",
      10000))
      << manager.Stderr();
  EXPECT_FALSE(platform::IsLockHeld(platform::kHostLockName));
  EXPECT_EQ(manager.Terminate(), 0);

  // Once an address is saved, the line is gone.
  WriteRecord(testing_support::FreeLoopbackPort());
  ChildProcess again(Manager(), {"--headless"}, home_.path(), "again");
  ASSERT_TRUE(again.WaitForStderr("Lodestar: 確認中", kStartupMs)) << again.Stderr();
  EXPECT_EQ(again.Stderr().find("waits for --server"), std::string::npos) << again.Stderr();
  EXPECT_EQ(again.Terminate(30000), 0);
}

TEST_F(ManagerProcessTest, AFailedUpdateGoesOnButStartsNothing) {
  // Version-8 tables under a stored version 7: the upgrade steps collide.
  testing_support::CreateVersion8Database(Database());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  WriteRecord(testing_support::FreeLoopbackPort());

  ChildProcess manager(Manager(), {"--headless"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("nothing is started by itself", kStartupMs))
      << manager.Stderr();
  EXPECT_NE(manager.Stderr().find("the database is not current (updater code 3)"),
            std::string::npos);
  EXPECT_EQ(UserVersion(Database()), 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(platform::IsLockHeld(platform::kHostLockName));
  EXPECT_FALSE(platform::IsLockHeld("Logwarden.lock"));
  EXPECT_EQ(manager.Terminate(), 0);
}

TEST_F(ManagerProcessTest, HeadlessRunsBothProgramsAndEndsThemOnSigterm) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  WriteRecord(port);
  ChildProcess manager(Manager(), {"--headless"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  EXPECT_TRUE(AnswersHttp(port)) << manager.Stderr();
  // The first watchdog tick, 30 s after the start.
  ASSERT_TRUE(manager.WaitForStderr(
      "Lodestar: 動作中 [127.0.0.1:" + std::to_string(port) + "]; ログモニタ: 動作中 [Ver.",
      kStartupMs))
      << manager.Stderr();
  EXPECT_TRUE(platform::IsLockHeld(platform::kHostLockName));
  EXPECT_TRUE(platform::IsLockHeld("Logwarden.lock"));

  EXPECT_EQ(manager.Terminate(30000), 0);
  EXPECT_NE(manager.Stderr().find("halt from the manager"), std::string::npos);
  EXPECT_FALSE(platform::IsLockHeld(platform::kHostLockName));
  EXPECT_FALSE(platform::IsLockHeld("Logwarden.lock"));
  const std::string log =
      ldx::ReadWholeFile(ldx::DefaultDataFolder() + "/Log/Logwarden.log", nullptr).value_or("");
  EXPECT_NE(log.find("Korvex Lodestar システムを終了"), std::string::npos) << log;
}

TEST_F(ManagerProcessTest, AManagerKilledOutrightLeavesNoChildRunning) {
  WriteRecord(testing_support::FreeLoopbackPort());
  ChildProcess manager(Manager(), {"--headless"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    started =
        platform::IsLockHeld(platform::kHostLockName) && platform::IsLockHeld("Logwarden.lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started);
  kill(manager.pid(), SIGKILL);
  EXPECT_EQ(manager.Wait(10000), -1000 - SIGKILL);
  bool held = true;
  for (int i = 0; i < 500 && held; ++i) {
    held = platform::IsLockHeld(platform::kHostLockName) || platform::IsLockHeld("Logwarden.lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(held);
}

// The pid of the manager's child running `name`, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
      if (comm == name) return child;
    }
  }
  return -1;
}

// The local address ("0100007F" style, as /proc/net/udp writes it) of the
// UDP socket bound to `port`; "" when none is.
std::string UdpLocalAddress(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 8 && local.substr(8) == wanted) return local.substr(0, 8);
  }
  return "";
}

// A headless manager in a fresh home of its own, as an operator first runs
// it: what it leaves in the data folder is the owner's alone, its discovery
// answer is not heard beyond a loopback server's machine, and a host that
// answered and then crashed is running again at once, not after the ten
// minutes that follow a failed start.
TEST_F(ManagerProcessTest, AFreshHeadlessStartIsPrivateAndRestartsACrashedHostAtOnce) {
  const mode_t umask_before = umask(022);  // what the files would get unasked
  const uint16_t port = testing_support::FreeLoopbackPort();
  ChildProcess manager(Manager(), {"--headless", "--server", "127.0.0.1:" + std::to_string(port)},
                       home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  ASSERT_TRUE(AnswersHttp(port)) << manager.Stderr();
  // The manager shows the host's own status text once it has read a report:
  // from then on the host has got through its start, however the machine
  // scheduled its first report against its first answer.
  const std::string reported = "[127.0.0.1:" + std::to_string(port) + "]";
  ASSERT_TRUE(manager.WaitForStderr(reported, kStartupMs)) << manager.Stderr();
  const pid_t host = ChildNamed(manager.pid(), "HttpLodes");
  ASSERT_GT(host, 0);
  kill(host, SIGKILL);

  const std::string data = ldx::DefaultDataFolder();
  for (const char* name : {"HttpSrvSettings.dat", "BackupSettings.dat", "Log", "Database/Backup",
                           "Database/Backup/AutoBackup"}) {
    EXPECT_TRUE(fs::exists(data + "/" + name)) << name;
  }
  // The host and the log monitor write on meanwhile: what goes during the
  // walk is skipped.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    // The host's lock file holds nothing, and every user of the folder
    // looks at it.
    const mode_t expected = S_ISDIR(info.st_mode)                       ? 0700
                            : it->path().filename() == "HttpLodes.lock" ? 0644
                                                                        : 0600;
    EXPECT_EQ(info.st_mode & 07777, expected) << it->path();
  }
  umask(umask_before);

  // Another host answers on the same port well before the back-off's 600 s.
  pid_t again = -1;
  for (int i = 0; i < 1200 && again <= 0; ++i) {
    const pid_t now = ChildNamed(manager.pid(), "HttpLodes");
    if (now > 0 && now != host) again = now;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(again, 0) << manager.Stderr();
  EXPECT_TRUE(AnswersHttp(port)) << manager.Stderr();
  EXPECT_NE(manager.Stderr().find("Lodestar: 異常停止"), std::string::npos);

  // In a network of its own the fixed discovery port is ours to look at.
  if (getenv("LODESTAR_OWN_NETWORK") != nullptr) {
    std::string bound;
    for (int i = 0; i < 3000 && bound.empty(); ++i) {
      bound = UdpLocalAddress(kDiscoveryReceivePort);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(bound, "0100007F");  // 127.0.0.1, not every interface
  }
  EXPECT_EQ(manager.Terminate(30000), 0);
}

// A connection to 127.0.0.1:`port` that has sent `request`; -1 when none
// could be made.
int Send(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Ctrl-C in the manager's terminal: SIGINT reaches the manager and the host
// at once, as one process group; the log monitor, in a group of its own,
// ends last on the manager's "halt". The host takes its grace over a request
// that waits for another program's write lock; the manager, stopping all
// that while, starts nothing again and ends as for SIGTERM.
TEST_F(ManagerProcessTest, ASigintToItsProcessGroupEndsAllAndStartsNothingAgain) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  WriteRecord(port);
  // A process group of its own, as a terminal's foreground job: setsid runs
  // the manager in its own process, so the group is the manager's pid.
  ChildProcess manager("/usr/bin/setsid", {Manager(), "--headless"}, home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  ASSERT_TRUE(AnswersHttp(port)) << manager.Stderr();
  pid_t monitor = -1;
  for (int i = 0; i < 2000 && monitor <= 0; ++i) {
    monitor = ChildNamed(manager.pid(), "Logwarden");
    if (monitor <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(monitor, 0) << manager.Stderr();

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::ifstream file(fs::path(LODESTAR_SOURCE_DIR) / "data/examples/logger-c4-settings.bin",
                     std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(body.empty());
  const int waiting = Send(port,
                           "POST /finchw HTTP/1.1\r\nHost: x\r\n"
                           "User-Agent: Korvex device (FINCH-W)\r\n"
                           "Content-Type: multipart/form-data; boundary=LoggerBoundary\r\n"
                           "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_GE(waiting, 0);
  // An answer on a connection opened after it: the host has the upload.
  ASSERT_TRUE(AnswersHttp(port)) << manager.Stderr();
  const size_t before = manager.Stderr().size();

  ASSERT_EQ(kill(-manager.pid(), SIGINT), 0);
  EXPECT_EQ(manager.Wait(60000), 0) << manager.Stderr();
  const std::string after = manager.Stderr().substr(before);
  EXPECT_NE(after.find("SIGINT: stopping"), std::string::npos) << after;
  EXPECT_EQ(after.find("ログモニタ: 異常停止"), std::string::npos) << after;
  EXPECT_EQ(after.find("ログモニタ: 再起動中"), std::string::npos) << after;
  EXPECT_FALSE(platform::IsLockHeld(platform::kHostLockName));
  EXPECT_FALSE(platform::IsLockHeld("Logwarden.lock"));
  close(waiting);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// A host that cannot end within the manager's wait after "halt" (stopped
// here) is killed at its end, and the manager says so on its console and in
// the log, in words; `stop` ends the manager. This waits the manager's whole
// 10.1 s.
void KillsAHostThatDoesNotEnd(const std::string& manager_path, const fs::path& home,
                              const std::function<int(pid_t manager)>& stop) {
  // A process group of its own, as a terminal's foreground job: setsid runs
  // the manager in its own process, so the group is the manager's pid.
  ChildProcess manager("/usr/bin/setsid", {manager_path, "--headless"}, home, "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  // Both read their slots: the host gets "halt", the log monitor the lines.
  pid_t host = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupMs);
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(platform::RuntimePath(kSlotMngToSrv)) ||
          !fs::exists(platform::RuntimePath(kSlotProcToLog)) ||
          (host = ChildNamed(manager.pid(), "HttpLodes")) <= 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(host, 0) << manager.Stderr();
  ASSERT_EQ(kill(host, SIGSTOP), 0);

  ASSERT_EQ(stop(manager.pid()), 0);
  EXPECT_EQ(manager.Wait(60000), 0) << manager.Stderr();
  EXPECT_NE(manager.Stderr().find(
                "HttpLodesMng: the server (HttpLodes) did not end within the 10.1 s the manager "
                "waits after \"halt\" and was killed; what it had not written is lost\n"),
            std::string::npos)
      << manager.Stderr();
  EXPECT_NE(kill(host, 0), 0);
  // In the log in one record of its own, which a search for the kill finds
  // whole, and the manager's exit line after it: the log monitor ended last.
  const std::string log =
      ldx::ReadWholeFile(ldx::DefaultDataFolder() + "/Log/Logwarden.log", nullptr).value_or("");
  const size_t killed =
      log.find("\tthe server (HttpLodes) did not end 10.1 s after \"halt\" and was killed\n");
  EXPECT_NE(killed, std::string::npos) << log;
  EXPECT_NE(log.find("Korvex Lodestar システムを終了", killed), std::string::npos) << log;
}

TEST_F(ManagerProcessTest, AHostKilledAfterTheWaitIsSaidOnTheConsoleAndInTheLog) {
  WriteRecord(testing_support::FreeLoopbackPort());
  KillsAHostThatDoesNotEnd(Manager(), home_.path(),
                           [](pid_t manager) { return kill(manager, SIGTERM); });
}

// Ctrl-C in the manager's terminal: the SIGINT reaches the manager and the
// host, and the log monitor still takes what the manager says of the kill.
TEST_F(ManagerProcessTest, AHostKilledAfterACtrlCIsSaidInTheLogAsWell) {
  WriteRecord(testing_support::FreeLoopbackPort());
  KillsAHostThatDoesNotEnd(Manager(), home_.path(),
                           [](pid_t manager) { return kill(-manager, SIGINT); });
}

// True when /proc says that process `pid` ignores `signal_number`.
bool Ignores(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0;
    }
  }
  return false;
}

// The manager started under nohup, in a terminal that then closes: the
// hang-up reaches the whole job, the manager and the host (the log monitor
// has a group of its own).
// The programs it started keep SIGHUP ignored as it does, and serve on.
TEST_F(ManagerProcessTest, UnderNohupAHangUpEndsNoneOfTheProgramsItStarted) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  WriteRecord(port);
  // A process group of its own, as a terminal's job: setsid and sh each
  // exec the next, so the group is the manager's pid.
  ChildProcess manager("/usr/bin/setsid",
                       {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" --headless", Manager()},
                       home_.path(), "manager");
  ASSERT_TRUE(manager.WaitForStderr("Lodestar: 確認中", kStartupMs)) << manager.Stderr();
  ASSERT_TRUE(AnswersHttp(port)) << manager.Stderr();
  pid_t host = -1, monitor = -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupMs);
  while ((host <= 0 || monitor <= 0) && std::chrono::steady_clock::now() < deadline) {
    host = ChildNamed(manager.pid(), "HttpLodes");
    monitor = ChildNamed(manager.pid(), "Logwarden");
    if (host <= 0 || monitor <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(host, 0) << manager.Stderr();
  ASSERT_GT(monitor, 0) << manager.Stderr();
  EXPECT_TRUE(Ignores(host, SIGHUP));
  EXPECT_TRUE(Ignores(monitor, SIGHUP));

  ASSERT_EQ(kill(-manager.pid(), SIGHUP), 0);
  EXPECT_TRUE(AnswersHttp(port)) << manager.Stderr();
  EXPECT_EQ(ChildNamed(manager.pid(), "HttpLodes"), host);
  EXPECT_EQ(ChildNamed(manager.pid(), "Logwarden"), monitor);
  EXPECT_EQ(manager.Terminate(30000), 0) << manager.Stderr();
  EXPECT_EQ(manager.Stderr().find("異常停止"), std::string::npos) << manager.Stderr();
}

TEST(RunDatabaseUpdaterTest, ExitCodesAndOwnCodes) {
  testing_support::TempDir dir;
  struct Case {
    const char* script;  // null: no updater
    int code;
  } cases[] = {
      {nullptr, kUpdaterNotStarted},
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 254", -2},  // the updater's -2 as the system hands it over
      {"exit 255", -1},
      {"kill -KILL $$", kUpdaterNoExitCode},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / kUpdaterName);
    if (c.script != nullptr) {
      WriteExecutable(dir.path() / kUpdaterName, std::string("#!/bin/sh\n") + c.script + "\n");
    }
    EXPECT_EQ(RunDatabaseUpdater(dir.path().string()), c.code) << (c.script ? c.script : "none");
  }
}

}  // namespace
}  // namespace lodesmng
